// The display's work while the program plays: the X server's CPU time (utime + stime from
// /proc/<Xvfb pid>/stat, one core = 100 %) while the real program runs on a private Xvfb of
// 1280 x 1024, in four states reached through XTest as a user reaches them:
//   start pace       the pointer rests off the window (bottom-right of the screen)
//   fastest, running the pointer at the window's top-left corner (pace 0)
//   fastest, stopped then "/" typed: every pass shows the same picture again
//   scrub, resting   then a click (scrub mode) and a short move down, then nothing
// Each state is held for a while and measured over kSampleSeconds; a fresh program and server
// per round. Usage: display_load_bench [program [rounds]]. Prints figures; asserts nothing.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "private_xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kScreenWidthPx = 1280;
constexpr int kScreenHeightPx = 1024;
constexpr auto kSettle = 500ms;       // after an input, before measuring
constexpr double kSampleSeconds = 3;  // each state is measured over this long

constexpr std::array<const char*, 4> kStates = {"start pace", "fastest, running",
                                                "fastest, stopped", "scrub, resting"};
constexpr std::array<double, 4> kGoalsPercent = {-1, 15, 2, 2};  // -1: unchanged, no bound

// CPU seconds (user + system) the process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    // The command name may hold blanks: the fields after it start behind the last ')'.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    // Fields 14 and 15 of the line (utime, stime) are the 12th and 13th after the name.
    if (fields.size() < 13) return 0;
    const double ticks =
        std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Percent of one core the process used over the next kSampleSeconds.
double cpu_percent_over_sample(pid_t pid) {
    const double cpu_before = cpu_seconds(pid);
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(kSampleSeconds));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    return 100.0 * (cpu_seconds(pid) - cpu_before) / wall;
}

pid_t launch(const std::string& program, const std::string& display) {
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

void type_key(Display* display, KeySym keysym) {
    const KeyCode code = XKeysymToKeycode(display, keysym);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void move_pointer(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
}

// One round: a fresh server and program through the four states; X server CPU % per state.
std::array<double, 4> one_round(const std::string& program) {
    carousel_bench::PrivateXvfb server(kScreenWidthPx, kScreenHeightPx);
    Display* display = XOpenDisplay(server.display().c_str());
    if (display == nullptr) {
        std::fprintf(stderr, "display_load_bench: cannot open %s\n", server.display().c_str());
        std::exit(2);
    }
    // Off the window, so the program keeps its start pace.
    move_pointer(display, kScreenWidthPx - 1, kScreenHeightPx - 1);
    const pid_t program_pid = launch(program, server.display());
    std::this_thread::sleep_for(1500ms);  // started, pictures loaded, playing

    std::array<double, 4> percent{};
    percent[0] = cpu_percent_over_sample(server.pid());
    move_pointer(display, 0, 0);
    std::this_thread::sleep_for(kSettle);
    percent[1] = cpu_percent_over_sample(server.pid());
    type_key(display, XK_slash);
    std::this_thread::sleep_for(kSettle);
    percent[2] = cpu_percent_over_sample(server.pid());
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(100ms);
    for (int y = 1; y <= 8; y += 1) move_pointer(display, 0, y * 4);
    std::this_thread::sleep_for(kSettle);
    percent[3] = cpu_percent_over_sample(server.pid());

    ::kill(program_pid, SIGTERM);
    waitpid(program_pid, nullptr, 0);
    XCloseDisplay(display);
    return percent;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : CAROUSEL_EXE;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::array<std::vector<double>, 4> readings;
    for (int round = 0; round < rounds; ++round) {
        const std::array<double, 4> percent = one_round(program);
        for (std::size_t s = 0; s < kStates.size(); ++s) readings[s].push_back(percent[s]);
    }
    std::printf(
        "X server CPU while the program plays (%% of one core, %d rounds of %.0f s "
        "each):\n",
        rounds, kSampleSeconds);
    for (std::size_t s = 0; s < kStates.size(); ++s) {
        std::vector<double>& r = readings[s];
        std::sort(r.begin(), r.end());
        std::printf("  %-17s min %5.1f %%  median %5.1f %%  max %5.1f %%", kStates[s], r.front(),
                    r[r.size() / 2], r.back());
        if (kGoalsPercent[s] >= 0) std::printf("   goal <= %.0f %%", kGoalsPercent[s]);
        std::printf("\n");
    }
    return 0;
}
