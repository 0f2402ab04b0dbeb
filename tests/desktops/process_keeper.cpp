// Runs a program and tells which processes it left behind.
// Usage: process_keeper REPORT PROGRAM [ARGUMENTS...]
// The keeper adopts every process the program starts and leaves running (it is their "child
// subreaper", however they detach). Once the program ends, it writes one line per such process
// into the file REPORT ("PID NAME: COMMAND LINE"; empty when none is left), ends them and exits
// as the program did. SIGTERM and SIGINT are passed on to the program.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

pid_t program = -1;

void pass_on(int signal_number) {
    if (program > 0) kill(program, signal_number);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processes whose parent is this one, with their name and command line.
std::vector<std::pair<pid_t, std::string>> children() {
    std::vector<std::pair<pid_t, std::string>> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        // stat: "pid (name) state ppid ..."; the name may hold blanks and parentheses.
        const std::string stat = read_file(dir + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != getpid()) continue;
        const std::size_t open = stat.find('(');
        std::string line = stat.substr(open + 1, close - open - 1) + ":";
        std::string command = read_file(dir + "/cmdline");
        for (char& c : command) {
            if (c == '\0') c = ' ';
        }
        found.emplace_back(pid, line + " " + command + (state == "Z" ? "(ended, not reaped)" : ""));
    }
    closedir(proc);
    return found;
}

void reap_ended() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: process_keeper REPORT PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("process_keeper: prctl");
        return 2;
    }
    const pid_t keeper = getpid();
    program = fork();
    if (program < 0) {
        std::perror("process_keeper: fork");
        return 2;
    }
    if (program == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != keeper) _exit(127);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    struct sigaction action {};
    action.sa_handler = pass_on;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    int status = 0;
    while (waitpid(program, &status, 0) < 0) {
        if (errno != EINTR) return 2;
    }
    // What the program started and already ended is no leftover: reap it first.
    reap_ended();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reap_ended();

    // Ending a leftover may leave its own children to the keeper in turn (a bus daemon and the
    // services it started): end those too, until none is left (for 2 s at most).
    std::ofstream report(argv[1], std::ios::trunc);
    for (int round = 0; round < 200; ++round) {
        const auto left = children();
        if (left.empty()) break;
        for (const auto& [pid, text] : left) {
            if (round == 0) report << pid << " " << text << "\n";
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        reap_ended();
    }
    report.close();

    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    return 2;
}
