// batch_measure LABEL COMMAND [ARGS...]: runs the command and everything it starts, and prints
// one line: the wall time, the CPU time (user + system) of the command and of every process
// under it, also those left orphaned when it was killed (this process takes them in, as a
// subreaper, and waits for each), and the peak of their resident memory summed, sampled every
// 100 ms over the command's process group.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// The resident memory of the processes in the process group `group`, in bytes.
long long group_resident_bytes(pid_t group) {
    long long total = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    const long page_bytes = sysconf(_SC_PAGESIZE);
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: state, ppid, pgrp, ... rss is the 24th field.
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3 ||
            pgrp != group)
            continue;
        std::ifstream statm("/proc/" + std::string(entry->d_name) + "/statm");
        long long size = 0, resident = 0;
        if (statm >> size >> resident) total += resident * page_bytes;
    }
    closedir(proc);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: batch_measure LABEL COMMAND [ARGS...]\n");
        return 2;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        setpgid(0, 0);
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    setpgid(child, child);
    long long peak_bytes = 0;
    int child_status = 0;
    bool child_done = false;
    for (;;) {
        int status = 0;
        const pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid == child) {
            child_status = status;
            child_done = true;
        }
        if (pid < 0 && errno == ECHILD) break;
        if (pid > 0) continue;
        peak_bytes = std::max(peak_bytes, group_resident_bytes(child));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const bool killed = child_done && WIFSIGNALED(child_status);
    std::printf("%-40s %8.2f s wall %9.2f s CPU %8.1f MiB peak (all processes)%s\n", argv[1],
                wall_s, cpu_s, static_cast<double>(peak_bytes) / (1 << 20),
                killed ? "  (killed)" : "");
    return child_done && WIFEXITED(child_status) ? WEXITSTATUS(child_status) : 1;
}
