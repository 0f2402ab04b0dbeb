// The end-to-end harness: a private Xvfb, the real program on it, and what a user has there:
// the window's properties, the screen's pixels (read back and matched against the 24 embedded
// pictures), the keyboard and the pointer (both through XTest).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace carousel_e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr int kFrameCount = 24;
inline constexpr int kAreaWidth = 1024;  // the program's client area, in pixels
inline constexpr int kAreaHeight = 768;

// The shortest signed way from picture `from` to picture `to` round the cycle: -11 … 12.
int cycle_step(int from, int to);
// `index` taken round the cycle into 0 … 23.
int wrap(int index);

// A process started with fork/exec. Its stdout and stderr go into memory; it is killed with
// SIGKILL and reaped when this object goes, and also when the test process dies.
class ChildProcess {
public:
    // `env` entries "NAME=value" are set, entries "NAME" are removed, the rest is inherited.
    // `inherit_fd`, if not -1, stays open in the child under the same number.
    // `start_stopped`: the process is stopped (SIGSTOP) before it executes the command, until
    // run_slice or resume lets it go on.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 int inherit_fd = -1, bool start_stopped = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The wait status once the process has ended, or nothing if it still runs after `timeout`.
    std::optional<int> wait_for_exit(Clock::duration timeout);
    bool running();
    // Let a stopped process run for about `slice`, then stop it again; false if it ended.
    bool run_slice(Clock::duration slice);
    // Stop the process (SIGSTOP) until resume or run_slice; false if it ended.
    bool pause();
    // Let a stopped process go on for good.
    void resume();
    // Ask the process to end (SIGTERM); kill it if it still runs after `grace`.
    void terminate(Clock::duration grace);
    // Everything the process wrote to stderr so far.
    std::string stderr_text() const;

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    int stdout_fd_ = -1, stderr_fd_ = -1;  // memory files that hold the child's output
};

// Xvfb on a display number it picks itself (-displayfd), one screen 24 bits deep.
class VirtualScreen {
public:
    // The screen is larger than the program's window, so the pointer can rest off the window.
    explicit VirtualScreen(int width = 1280, int height = 1024);
    ~VirtualScreen();  // ends the server cleanly, so it removes its socket and lock file
    const std::string& display() const { return display_; }  // ":N"
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_, height_;
    std::string display_;
    std::unique_ptr<ChildProcess> server_;
};

// Pixels read back from a 1024 × 768 area of the screen (its top-left one unless said), as
// 0xRRGGBB.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb;
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y * width + x)]; }
};

// The 24 pictures decoded from the JPEG files the program embeds, to tell which one is shown.
class ReferenceFrames {
public:
    struct Match {
        int frame;         // the nearest picture
        double distance;   // its mean absolute difference per colour channel, 0 … 255
        double runner_up;  // the same for the second nearest
    };
    static const ReferenceFrames& get();  // decoded once per test process
    // Rows above `first_row` are left out of the comparison (covered by a panel, say).
    Match nearest(const Screenshot& shot, int first_row = 0) const;
    // The picture on `shot`, if it matches one of the 24 closely; nothing otherwise.
    std::optional<int> identify(const Screenshot& shot, int first_row = 0) const;
    // The largest distance still taken as a match.
    double tolerance() const { return tolerance_; }

private:
    ReferenceFrames();
    std::vector<std::vector<std::uint32_t>> samples_;  // per picture, its pixels on the grid
    double tolerance_ = 0;
};

// A client connection to the X server: window lookup and properties, screen capture, input.
class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // The viewable top-level window of process `pid`, looked up afresh (the program may
    // replace its window): by _NET_WM_PID, else the only viewable top-level window there is.
    // With `viewable_only` false: any top-level window marked with `pid`, mapped or not.
    std::optional<unsigned long> find_window(pid_t pid, bool viewable_only = true);
    struct Geometry {
        int x, y;           // client area's top-left corner on the screen
        int width, height;  // client area
        int border;         // X border width
    };
    Geometry geometry(unsigned long window);
    // A text property (WM_NAME, _NET_WM_NAME, …) as raw bytes, if set.
    std::optional<std::string> text_property(unsigned long window, const char* name);
    // The atom names listed in an ATOM-list property (_NET_WM_STATE, …).
    std::vector<std::string> atom_list_property(unsigned long window, const char* name);
    // The window that holds the keyboard focus (0 for None, 1 for PointerRoot).
    unsigned long focus();
    // Give `window` the keyboard focus, as a window manager would on a click.
    void set_focus(unsigned long window);
    // Whether `window` is `ancestor` or lies inside it.
    bool is_inside(unsigned long window, unsigned long ancestor);

    // The 1024 × 768 pixels whose top-left corner is at (left, top) on the screen.
    Screenshot capture(int left = 0, int top = 0);

    // Type one character as a user would: its key, with Shift held if the keymap needs it.
    void type(char c);
    // Press and release the key of `keysym` (an X keysym value), with Shift if needed.
    void press_key(unsigned long keysym);
    void move_pointer(int x, int y);
    // One piece of a burst of input: the character `key` typed, or with `key` 0 the pointer
    // moved to (x, y) on the screen.
    struct Input {
        char key = 0;
        int x = 0, y = 0;
    };
    // Sends the inputs of `burst` in order and only then waits for the server, which has then
    // delivered all of them.
    void send_together(const std::vector<Input>& burst);
    std::pair<int, int> pointer();
    // Press and release a button.
    void click(int button = 1);
    // Send the window manager's close request (WM_PROTOCOLS / WM_DELETE_WINDOW).
    void request_close(unsigned long window);
    void sync();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One reading of the screen during a run: when, and which picture was shown.
struct Sample {
    Clock::time_point at;
    int frame;
};
// The pictures of `samples` with repeats collapsed: the sequence of distinct pictures seen.
std::vector<int> distinct_frames(const std::vector<Sample>& samples);
// The steps between consecutive distinct pictures (each -11 … 12).
std::vector<int> steps_between(const std::vector<int>& frames);
// Readable dumps for failure messages.
std::string describe(const std::vector<int>& values);

// The program under test, started on its own virtual screen with the pointer resting off its
// window; everything ends when this object goes.
class Carousel {
public:
    enum class Start {
        kFree,  // the program runs freely from the start
        // The program runs in short slices, stopped between them, from the moment its window
        // exists until the first picture is on the screen, so that a picture shown for only a
        // moment at start is still seen; then it runs freely.
        kSingleStepped,
        // As kSingleStepped, and the window gets the keyboard focus before the pictures have
        // loaded, as a window manager gives it when the window is mapped: for a program that
        // takes none itself on a server without a window manager (one under Wine).
        kSingleSteppedFocused,
    };
    // Starts the server and the program, and waits until the window shows one of the pictures
    // and then another: the pictures have loaded and the playback loop runs.
    explicit Carousel(Start start = Start::kFree);
    ~Carousel();

    XClient& x() { return *x_; }
    ChildProcess& process() { return *program_; }
    unsigned long window();  // looked up afresh; throws if the program has none

    // The picture on the screen now; throws if the screen shows none of the 24 (after a few
    // readings, so a repaint caught half-way does not count).
    int picture();
    // Read the screen as often as possible for `span`.
    std::vector<Sample> sample_for(Clock::duration span);
    // Read the screen until the picture has stayed the same for `quiet`; throws if it never
    // settles within `timeout`. The samples, from the first, are appended to `log` if given.
    int settle(Clock::duration quiet = 600ms, Clock::duration timeout = 8s,
               std::vector<Sample>* log = nullptr);
    // Read the screen until it shows a picture other than `from`; `from` if none within
    // `timeout`.
    int wait_for_change(int from, Clock::duration timeout = 3s, std::vector<Sample>* log = nullptr);
    // Type `c` and return the picture it leads to: the first change from `from`, once settled
    // (or `from` if nothing changed within a few seconds).
    int after_key(char c, int from);
    // Type "/" during the opening run and return where the pictures come to rest. The samples
    // from just before the key until rest are appended to `log`.
    int stop(std::vector<Sample>* log = nullptr);

    // The first of the 24 pictures seen on the screen after start.
    int first_frame() const { return first_frame_; }
    // Samples taken from the first picture seen until the constructor returned (the first
    // change at least, unless nothing changed within seconds).
    const std::vector<Sample>& opening_samples() const { return opening_; }

private:
    // Readings in a series are this far apart at least: often enough for a picture that
    // stays ~100 ms, and leaving the CPU to the program and the server in between.
    static constexpr Clock::duration kReadingInterval = 4ms;
    int next_reading();  // picture(), once kReadingInterval has passed since the last reading

    Clock::time_point last_reading_{};
    std::unique_ptr<VirtualScreen> screen_;
    std::unique_ptr<XClient> x_;
    std::unique_ptr<ChildProcess> program_;
    int first_frame_ = -1;
    std::vector<Sample> opening_;
};

// The program under test: its path in the build, or the environment's CAROUSEL_TEST_PROGRAM (a
// program carousel-frames made, whose pictures are in CAROUSEL_TEST_FRAMES_DIR, by default the
// folder "pictures" beside it).
std::string program_path();
// The command that starts it: the program itself, or a launcher given by the build (Wine for a
// Windows build) followed by the program.
std::vector<std::string> program_command();

// The reference picture `frame` at full size, decoded from its JPEG file.
Screenshot reference_picture(int frame);

// How a process ended, in words, for failure messages.
std::string describe_wait_status(int status);
// Whether the wait status is a normal exit with `code`.
bool exited_with(const std::optional<int>& status, int code);

}  // namespace carousel_e2e
