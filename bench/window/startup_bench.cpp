// The program as a user meets it, on a private Xvfb:
//   1. exec -> picture 0 on the screen, beside feh (Debian's image viewer) showing the same
//      picture 0 at the same size: fork/exec each on a fresh Xvfb and read the screen back with
//      XGetImage until a band across the middle shows one of the pictures; the two take turns,
//      run after run, once with a session bus (a private dbus-daemon) and once without one
//      (no DBUS_SESSION_BUS_ADDRESS, no XDG_RUNTIME_DIR). The ratio of the medians is printed.
//      Without a bus, a run also checks that the program started no bus on the display (the
//      autolaunch selection, dbus-launch or dbus-daemon processes that carry its DISPLAY).
//      Picture 0 stays up only while the frame table fills, then picture 1 follows; a poll can
//      fall between the two, so a run that first sees picture 1 counts that moment, an upper
//      bound for picture 0 by the length of the loading;
//   2. peak resident memory while playing: VmHWM from /proc/PID/status after a few seconds;
//   3. the X server going away under the running program: how long it takes to end, its exit
//      status and what it says.
// Usage: startup_bench [program [runs]]; the program defaults to the one built beside it.
// Without feh on the PATH, part 1 times the program alone.
// Prints figures; asserts nothing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "embedded_frames.h"
#include "frame_decoder.h"
#include "playback_state.h"
#include "private_xvfb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidthPx = 1024;
constexpr int kHeightPx = 768;
// The band read back on every poll: full width, 64 rows through the middle, where the object
// turns (the corners of the pictures are black ground).
constexpr int kBandTopPx = 352;
constexpr int kBandRowsPx = 64;
// Largest mean difference per colour channel still taken as the same picture (the program
// copies the decoded pixels exactly, so a match is near 0).
constexpr double kMatchTolerance = 4.0;
// Rest between two screen polls (the resolution of the timings is this plus one poll).
constexpr auto kPollGap = std::chrono::milliseconds(1);

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The band of picture `frame`, decoded by the program's decoder, as B, G, R, X bytes.
std::vector<unsigned char> reference_band(int frame) {
    carousel::DecodeJob job;
    job.jpeg = carousel::embedded_frame(frame);
    if (const std::string why = carousel::read_jpeg_size(job.jpeg, job.size); !why.empty()) {
        std::fprintf(stderr, "startup_bench: %s\n", why.c_str());
        std::exit(1);
    }
    std::vector<unsigned char> full(static_cast<std::size_t>(job.size.width_px) *
                                    static_cast<std::size_t>(job.size.height_px) * 4);
    job.pixels = full.data();
    job.pitch_bytes = job.size.width_px * 4;
    if (const std::string why = carousel::decode_jpeg(job, TJPF_BGRX); !why.empty()) {
        std::fprintf(stderr, "startup_bench: %s\n", why.c_str());
        std::exit(1);
    }
    const auto begin = full.begin() + static_cast<std::ptrdiff_t>(kBandTopPx) * kWidthPx * 4;
    return {begin, begin + static_cast<std::ptrdiff_t>(kBandRowsPx) * kWidthPx * 4};
}

// Mean absolute difference per colour channel between two bands.
double distance(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c)
            sum += static_cast<std::uint64_t>(std::abs(a[i + c] - b[i + c]));
    }
    return static_cast<double>(sum) / static_cast<double>(a.size() / 4 * 3);
}

// The band as the screen shows it now, as B, G, R, X bytes.
std::vector<unsigned char> read_band(Display* display) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, kBandTopPx, kWidthPx,
                              kBandRowsPx, AllPlanes, ZPixmap);
    std::vector<unsigned char> band(static_cast<std::size_t>(kWidthPx) * kBandRowsPx * 4);
    for (int y = 0; y < kBandRowsPx; ++y) {
        for (int x = 0; x < kWidthPx; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned char* out = &band[(static_cast<std::size_t>(y) * kWidthPx + x) * 4];
            out[0] = static_cast<unsigned char>(pixel & 0xFF);
            out[1] = static_cast<unsigned char>((pixel >> 8) & 0xFF);
            out[2] = static_cast<unsigned char>((pixel >> 16) & 0xFF);
            out[3] = 0xFF;
        }
    }
    XDestroyImage(image);
    return band;
}

struct Launched {
    pid_t pid = -1;
    int stderr_fd = -1;  // read end of the program's stderr
};

// Where the session bus is for the programs started: an address, or none ("").
std::string g_session_bus_address;

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Starts `argv` on `display` with the session bus g_session_bus_address (or none); its stderr
// goes to a pipe.
Launched launch(const std::vector<std::string>& argv_text, const std::string& display) {
    std::vector<std::string> env_text{"DISPLAY=" + display};
    if (!g_session_bus_address.empty())
        env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + g_session_bus_address);
    for (char** e = environ; *e != nullptr; ++e) {
        if (starts_with(*e, "DISPLAY=") || starts_with(*e, "DBUS_SESSION_BUS_ADDRESS=")) continue;
        // libdbus also finds a bus at $XDG_RUNTIME_DIR/bus.
        if (g_session_bus_address.empty() && starts_with(*e, "XDG_RUNTIME_DIR=")) continue;
        env_text.emplace_back(*e);
    }
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    Launched launched;
    launched.pid = fork();
    if (launched.pid == 0) {
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execvpe: feh is found on the PATH.
        execvpe(argv[0], argv.data(), env.data());
        _exit(127);
    }
    close(fds[1]);
    launched.stderr_fd = fds[0];
    return launched;
}

std::string drain(int fd) {
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

struct Seen {
    double ms;  // time from the start
    int frame;  // the picture seen
};

// Polls the screen until the band shows one of `references`; when and which, or nothing.
std::optional<Seen> wait_for_picture(Display* display,
                                     const std::vector<std::vector<unsigned char>>& references,
                                     Clock::time_point start, Clock::duration timeout) {
    while (Clock::now() - start < timeout) {
        const std::vector<unsigned char> band = read_band(display);
        for (std::size_t frame = 0; frame < references.size(); ++frame) {
            if (distance(band, references[frame]) <= kMatchTolerance) {
                return Seen{ms_since(start), static_cast<int>(frame)};
            }
        }
        // Each poll is a request the X server serves between the viewer's own: back to back
        // they would slow most the viewer that makes the most requests.
        std::this_thread::sleep_for(kPollGap);
    }
    return std::nullopt;
}

long status_kib(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

std::string describe(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Ends the program with SIGTERM (which it takes as a close request) and reaps it.
// A viewer that has not ended 3 s after SIGTERM (feh, caught by it early in its start, now and
// then goes on) is killed.
int stop(const Launched& launched) {
    ::kill(launched.pid, SIGTERM);
    int status = 0;
    const Clock::time_point deadline = Clock::now() + 3s;
    while (waitpid(launched.pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(launched.pid, SIGKILL);
            waitpid(launched.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    drain(launched.stderr_fd);
    return status;
}

// Prints min, median and max of `ms` after `what`; the median, or nothing when empty.
std::optional<double> print_spread(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%s: no run showed a picture\n", what);
        return std::nullopt;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("%s, %zu runs: min %.1f ms  median %.1f ms  max %.1f ms\n", what, ms.size(),
                ms.front(), median, ms.back());
    return median;
}

// A session bus of our own: dbus-daemon --session, ended with the object.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        int fds[2];
        if (pipe(fds) != 0) std::exit(2);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            // Quiet: it warns that it cannot raise its file limit when not run by the system.
            if (const int null_fd = open("/dev/null", O_WRONLY); null_fd >= 0)
                dup2(null_fd, STDERR_FILENO);
            const std::string print_address = "--print-address=" + std::to_string(fds[1]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
                   print_address.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(fds[0]);
        if (address_.empty()) {
            std::fprintf(stderr, "startup_bench: dbus-daemon --session did not start\n");
            std::exit(2);
        }
    }
    ~PrivateSessionBus() {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }  // DBUS_SESSION_BUS_ADDRESS

private:
    pid_t pid_ = -1;
    std::string address_;
};

std::string read_text(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// True when a session bus was started for `display_name`: libdbus's autolaunch owns its
// selection on the display, or a dbus-launch or dbus-daemon with that DISPLAY runs. Such
// processes are ended, so the next run starts clean.
bool bus_started_on(Display* display, const std::string& display_name) {
    bool started = false;
    std::string machine_id = read_text("/etc/machine-id");
    if (machine_id.empty()) machine_id = read_text("/var/lib/dbus/machine-id");
    while (!machine_id.empty() && machine_id.back() == '\n') machine_id.pop_back();
    const passwd* user = getpwuid(getuid());
    if (user != nullptr) {
        const std::string selection =
            "_DBUS_SESSION_BUS_SELECTION_" + std::string(user->pw_name) + "_" + machine_id;
        const Atom atom = XInternAtom(display, selection.c_str(), True);
        if (atom != None && XGetSelectionOwner(display, atom) != None) started = true;
    }
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return started;
    const std::string wanted = "DISPLAY=" + display_name;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string dir = "/proc/" + std::string(entry->d_name);
        const std::string comm = read_text(dir + "/comm");
        if (comm != "dbus-launch\n" && comm != "dbus-daemon\n") continue;
        const std::string env = read_text(dir + "/environ");
        std::size_t at = 0;
        while (at < env.size()) {
            const std::size_t end = env.find('\0', at);
            if (env.compare(at, end - at, wanted) == 0) {
                started = true;
                ::kill(pid, SIGTERM);
                break;
            }
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    closedir(proc);
    return started;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : CAROUSEL_EXE;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;

    std::vector<std::vector<unsigned char>> references;
    for (int frame = 0; frame < carousel::kFrameCount; ++frame)
        references.push_back(reference_band(frame));
    const std::vector<unsigned char>& picture0 = references[0];
    double nearest_other = 1e9;
    for (int frame = 1; frame < carousel::kFrameCount; ++frame) {
        nearest_other = std::min(nearest_other,
                                 distance(picture0, references[static_cast<std::size_t>(frame)]));
    }
    const std::vector<unsigned char> black(picture0.size(), 0);
    std::printf("program: %s\n", program.c_str());
    std::printf(
        "band rows %d..%d: picture 0 differs from black by %.1f and from the nearest "
        "other picture by %.1f (match tolerance %.1f)\n",
        kBandTopPx, kBandTopPx + kBandRowsPx - 1, distance(picture0, black), nearest_other,
        kMatchTolerance);

    // 1. exec -> picture 0, beside feh, with a session bus and without one.
    const bool with_feh = std::system("command -v feh >/dev/null 2>&1") == 0;
    if (!with_feh) std::printf("feh is not installed: the program is timed alone\n");
    const std::vector<std::string> program_argv{program};
    const std::vector<std::string> feh_argv{"feh", "--geometry", "+0+0",
                                            std::string(CAROUSEL_FRAMES_DIR) + "/Image1.jpg"};
    for (const bool bus : {true, false}) {
        std::optional<PrivateSessionBus> session_bus;
        if (bus) session_bus.emplace();
        g_session_bus_address = bus ? session_bus->address() : "";
        std::printf("-- %s\n", bus ? "with a session bus" : "without a session bus");
        std::vector<double> program_ms, feh_ms;
        std::vector<int> first_frames;
        double poll_ms = 0;
        int buses_started = 0;
        for (int run = 0; run < runs; ++run) {
            for (const bool is_feh : {false, true}) {
                if (is_feh && !with_feh) continue;
                carousel_bench::PrivateXvfb server(kWidthPx, kHeightPx);
                Display* display = XOpenDisplay(server.display().c_str());
                if (display == nullptr) {
                    std::fprintf(stderr, "startup_bench: cannot open %s\n",
                                 server.display().c_str());
                    return 2;
                }
                if (poll_ms == 0) {
                    const Clock::time_point poll_start = Clock::now();
                    for (int i = 0; i < 20; ++i) read_band(display);
                    poll_ms = ms_since(poll_start) / 20;
                }
                const Clock::time_point start = Clock::now();
                const Launched launched =
                    launch(is_feh ? feh_argv : program_argv, server.display());
                const std::optional<Seen> seen = wait_for_picture(display, references, start, 10s);
                const int status = stop(launched);
                if (!bus && !is_feh && bus_started_on(display, server.display())) ++buses_started;
                XCloseDisplay(display);
                if (!seen) {
                    std::printf("run %d of %s: no picture appeared (%s)\n", run + 1,
                                is_feh ? "feh" : "the program", describe(status).c_str());
                    continue;
                }
                (is_feh ? feh_ms : program_ms).push_back(seen->ms);
                if (!is_feh) first_frames.push_back(seen->frame);
            }
        }
        std::printf("  exec -> first picture seen, each run in order (ms, picture):");
        for (std::size_t i = 0; i < program_ms.size(); ++i)
            std::printf(" %.0f/%d", program_ms[i], first_frames[i]);
        std::printf("\n");
        const std::optional<double> program_median =
            print_spread("  exec -> picture 0 on the screen, the program", program_ms);
        const std::optional<double> feh_median =
            print_spread("  exec -> picture 0 on the screen, feh        ", feh_ms);
        if (program_median && feh_median) {
            std::printf("  ratio of the medians, program / feh: %.2f (goal <= 0.70)\n",
                        *program_median / *feh_median);
        }
        std::printf("  one screen poll takes %.2f ms\n", poll_ms);
        if (!bus) {
            std::printf("  runs after which a session bus was left on the display: %d of %zu\n",
                        buses_started, program_ms.size());
        }
    }
    g_session_bus_address.clear();

    // 2. Peak memory while playing.
    {
        carousel_bench::PrivateXvfb server(kWidthPx, kHeightPx);
        Display* display = XOpenDisplay(server.display().c_str());
        const Clock::time_point start = Clock::now();
        const Launched launched = launch({program}, server.display());
        if (wait_for_picture(display, references, start, 10s)) {
            std::this_thread::sleep_for(4s);
            const long hwm = status_kib(launched.pid, "VmHWM");
            const long rss = status_kib(launched.pid, "VmRSS");
            std::printf(
                "memory after 4 s of play: peak resident (VmHWM) %.1f MiB, resident now "
                "(VmRSS) %.1f MiB; goal: peak <= 72 + 40 = 112 MiB\n",
                static_cast<double>(hwm) / 1024.0, static_cast<double>(rss) / 1024.0);
        } else {
            std::printf("memory: picture 0 never appeared\n");
        }
        const int status = stop(launched);
        std::printf("SIGTERM while playing: %s\n", describe(status).c_str());
        XCloseDisplay(display);
    }

    // 3. The X server goes away under the running program.
    {
        carousel_bench::PrivateXvfb server(kWidthPx, kHeightPx);
        Display* display = XOpenDisplay(server.display().c_str());
        const Clock::time_point start = Clock::now();
        const Launched launched = launch({program}, server.display());
        const bool shown = wait_for_picture(display, references, start, 10s).has_value();
        std::this_thread::sleep_for(500ms);
        XCloseDisplay(display);
        const Clock::time_point killed = Clock::now();
        server.kill_now();
        int status = 0;
        std::optional<double> ended_ms;
        while (ms_since(killed) < 10'000) {
            if (waitpid(launched.pid, &status, WNOHANG) == launched.pid) {
                ended_ms = ms_since(killed);
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        if (!ended_ms) {
            ::kill(launched.pid, SIGKILL);
            waitpid(launched.pid, &status, 0);
        }
        std::string text = drain(launched.stderr_fd);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        if (!shown) std::printf("X server killed before picture 0 appeared\n");
        if (ended_ms) {
            std::printf(
                "X server killed while playing: the program ended %.1f ms later, %s, "
                "stderr: \"%s\"\n",
                *ended_ms, describe(status).c_str(), text.c_str());
        } else {
            std::printf(
                "X server killed while playing: the program still ran 10 s later "
                "(killed it), stderr: \"%s\"\n",
                text.c_str());
        }
    }
    return 0;
}
