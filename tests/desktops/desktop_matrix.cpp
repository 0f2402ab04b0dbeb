// The program on Debian's own desktops, one row per environment: bare Xvfb, window managers
// (GNOME's and KDE's among them), a window manager with a top panel, a high-density screen, and
// Wayland compositors with no X display for the program. Each row checks what a user sees there,
// with nobody clicking or focusing for the program: the window appears with a 1024 × 768 client
// area (at the screen's top-left corner where the environment allows), the exact title, the
// keyboard focus, "/" stops the pictures and "+" runs them (read from the screen), Escape ends the
// program with status 0, nothing is written to stderr, and no process the program started is alive
// after it ends. On a high-density screen the pictures are shown pixel for pixel. Further tests: a
// window manager started after the program, a compositor's death and its close request.
//
// Each environment runs on its own Xvfb (1280 × 1024; 2048 × 1536 for a compositor at scale 2)
// with a fresh home folder; the packages come from scripts/test-desktops.sh.
// gtest first: Xlib's macros (None, Bool, ...) would break its headers.
#include <gtest/gtest.h>
// (keep this order)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "harness.h"

namespace carousel_e2e {
namespace {

constexpr char kTitle[] = "         Use: SpaceBar + - / * mouse , .      ESC to Quit";
constexpr int kPanelHeight = 28;  // the top panel of the panel rows, in pixels

// How the program reaches the screen in a row.
enum class Windowing {
    kX11,      // an X client of the Xvfb, under the row's window manager (if any)
    kWayland,  // a Wayland client of a compositor whose output is a window on the Xvfb
};

// Where the client area must be in a row.
enum class Placement {
    kTopLeft,         // (0, 0)
    kBelowTopPanel,   // (0, kPanelHeight): the window manager keeps windows off the panel
    kUnderTopPanel,   // (0, 0), under the panel: the window manager lets windows cover it
    kCompositorsOwn,  // wherever the compositor puts it: Wayland gives clients no say
};

// One row of the matrix.
struct Environment {
    const char* name;                  // the row's name, as the test is called
    Windowing windowing;               // how the program draws
    std::vector<std::string> command;  // starts the window manager or compositor; empty: none
    bool top_panel;                    // a panel with a 28-px strut along the top is shown first
    bool other_window_focused;         // another window is shown and has the focus first
    Placement placement;               // where the client area must be
    // The screen's density: 2 is a high-density screen (Xft.dpi 192 on X; output scale 2 for a
    // Wayland compositor, whose output is then 2048 × 1536 pixels on a screen of that size).
    int scale = 1;
    // Wayland rows: where the compositor puts the client area on the Xvfb's screen.
    std::pair<int, int> wayland_origin = {0, 0};
    // Wayland rows: what the compositor reads from its environment, "NAME=value".
    std::vector<std::string> compositor_environment = {};
};

// For gtest's messages: the row's name.
[[maybe_unused]] void PrintTo(const Environment& e, std::ostream* out) { *out << e.name; }

// The Wayland compositor's socket, in the row's runtime folder.
constexpr char kWaylandSocket[] = "carousel-test";

const std::vector<Environment>& environments() {
    static const std::vector<Environment> rows{
        {"BareXvfb", Windowing::kX11, {}, false, false, Placement::kTopLeft},
        {"Openbox", Windowing::kX11, {"openbox"}, false, false, Placement::kTopLeft},
        {"Fluxbox", Windowing::kX11, {"fluxbox"}, false, false, Placement::kTopLeft},
        {"Xfwm4",
         Windowing::kX11,
         {"xfwm4", "--compositor=off"},
         false,
         false,
         Placement::kTopLeft},
        {"Icewm", Windowing::kX11, {"icewm"}, false, false, Placement::kTopLeft},
        {"OpenboxWithTopPanel",
         Windowing::kX11,
         {"openbox"},
         true,
         false,
         Placement::kBelowTopPanel},
        {"FluxboxWithTopPanel",
         Windowing::kX11,
         {"fluxbox"},
         true,
         false,
         Placement::kUnderTopPanel},
        {"OpenboxAfterAnotherWindow",
         Windowing::kX11,
         {"openbox"},
         false,
         true,
         Placement::kTopLeft},
        {"FluxboxAfterAnotherWindow",
         Windowing::kX11,
         {"fluxbox"},
         false,
         true,
         Placement::kTopLeft},
        // Maps its frame 2.5 s after the client, longer than the program waits for it: the
        // program's focus request is refused, and the program plays on.
        {"LateFrameWindowManager",
         Windowing::kX11,
         {LATE_FRAME_WM_EXE, "2500"},
         false,
         false,
         Placement::kTopLeft},
        {"Xfwm4AfterAnotherWindow",
         Windowing::kX11,
         {"xfwm4", "--compositor=off"},
         false,
         true,
         Placement::kTopLeft},
        // GNOME's and KDE's window managers on X, started while another window has the focus,
        // and with a panel along the top.
        {"MutterAfterAnotherWindow",
         Windowing::kX11,
         {"mutter", "--x11", "--replace"},
         false,
         true,
         Placement::kTopLeft},
        {"KwinAfterAnotherWindow",
         Windowing::kX11,
         {"kwin_x11", "--replace"},
         false,
         true,
         Placement::kTopLeft},
        {"MutterWithTopPanel",
         Windowing::kX11,
         {"mutter", "--x11", "--replace"},
         true,
         false,
         Placement::kBelowTopPanel},
        {"KwinWithTopPanel",
         Windowing::kX11,
         {"kwin_x11", "--replace"},
         true,
         false,
         Placement::kBelowTopPanel},
        // A high-density screen as X desktops announce it (Xft.dpi 192, which GNOME and KDE
        // set at 200 %): the pictures stay pixel for pixel.
        {"OpenboxAtXftDpi192", Windowing::kX11, {"openbox"}, false, false, Placement::kTopLeft, 2},
        // The output is exactly the program's size, so the compositor, which places new
        // windows anywhere they fit, has one place left: the output's top-left corner, which is
        // the Xvfb's. Its background is blue: a window smaller than 1024 × 768 would show it,
        // and no picture would be recognised. The debug protocol lets the test read the title
        // the program sets.
        {"WestonWaylandNoX",
         Windowing::kWayland,
         {"weston", "--backend=x11-backend.so", "--use-pixman", "--width=1024", "--height=768",
          "--debug", std::string("--socket=") + kWaylandSocket},
         false,
         false,
         Placement::kCompositorsOwn},
        // GNOME's and KDE's compositors, nested: their output is a window on the Xvfb, here
        // exactly the program's size (the window fills it: mutter maximizes a window that
        // large, at the size it has already).
        {"MutterWaylandNoX",
         Windowing::kWayland,
         {"mutter", "--nested", "--wayland", "--no-x11",
          std::string("--wayland-display=") + kWaylandSocket},
         false,
         false,
         Placement::kCompositorsOwn,
         1,
         {0, 0},
         {"MUTTER_DEBUG_DUMMY_MODE_SPECS=1024x768"}},
        {"KwinWaylandNoX",
         Windowing::kWayland,
         {"kwin_wayland", "--x11-display", "", "--socket", kWaylandSocket, "--width", "1024",
          "--height", "768", "--no-lockscreen"},
         false,
         false,
         Placement::kCompositorsOwn},
        // At output scale 2 (a 2048 × 1536 output, 1024 × 768 of the desktop's units): the
        // program's window is 512 × 384 units, its 1024 × 768 pixels the screen's own. mutter
        // puts a new window in the middle of the output's width, a third of the free height
        // down; kwin in the middle of the output.
        {"MutterWaylandScale2",
         Windowing::kWayland,
         {"mutter", "--nested", "--wayland", "--no-x11",
          std::string("--wayland-display=") + kWaylandSocket},
         false,
         false,
         Placement::kCompositorsOwn,
         2,
         {511, 255},
         {"MUTTER_DEBUG_DUMMY_MODE_SPECS=2048x1536", "MUTTER_DEBUG_DUMMY_MONITOR_SCALES=2"}},
        {"KwinWaylandScale2",
         Windowing::kWayland,
         {"kwin_wayland", "--x11-display", "", "--socket", kWaylandSocket, "--width", "1024",
          "--height", "768", "--scale", "2", "--no-lockscreen"},
         false,
         false,
         Placement::kCompositorsOwn,
         2,
         {512, 384}},
    };
    return rows;
}

// ---------------------------------------------------------------------------------------------
// A desktop: Xvfb, a fresh home folder, and the row's window manager or compositor.

std::string make_temporary_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "carousel-desktop-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Reads a 32-bit property of `window` as longs (empty if unset).
std::vector<long> long_property(Display* display, Window window, const char* name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, type,
                           &actual, &format, &count, &after, &data) == Success &&
        format == 32 && data != nullptr) {
        const long* items = reinterpret_cast<const long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

// The processes whose parent is `parent`.
std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // Read through the stream buffer's operator<<, which turns a read error into a failed
        // stream: a process may end between the listing and the read (the read then fails with
        // ESRCH), and the istreambuf_iterator way throws on that.
        std::ifstream in(entry.path() / "stat");
        std::ostringstream text;
        text << in.rdbuf();
        const std::string stat = text.str();
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// Xlib calls this for refused requests of the test's own connection: windows may go away
// between a lookup and the next request.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class Desktop {
public:
    explicit Desktop(const Environment& row)
        : row_(row),
          screen_(row.windowing == Windowing::kWayland && row.scale == 2 ? 2048 : 1280,
                  row.windowing == Windowing::kWayland && row.scale == 2 ? 1536 : 1024),
          home_(make_temporary_folder()) {
        std::filesystem::create_directories(runtime_folder());
        std::filesystem::permissions(runtime_folder(), std::filesystem::perms::owner_all);
        XSetErrorHandler(ignore_x_error);
        display_ = XOpenDisplay(screen_.display().c_str());
        if (display_ == nullptr) throw std::runtime_error("cannot open " + screen_.display());
        if (row.windowing == Windowing::kX11 && row.scale == 2) {
            // What xrdb -merge leaves on the root for the desktop's programs to read.
            const std::string resources = "Xft.dpi:\t192\n";
            XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING,
                            8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(resources.data()),
                            static_cast<int>(resources.size()));
            XSync(display_, False);
        }
        if (!row.command.empty()) start_environment(row.command);
        x_ = std::make_unique<XClient>(screen_.display());
        // Off the program's window, so it does not appear under the pointer.
        x_->move_pointer(screen_.width() - 8, screen_.height() - 8);
        if (row.top_panel) show_top_panel();
        if (row.other_window_focused) show_focused_window();
    }

    ~Desktop() {
        if (environment_) environment_->terminate(3s);
        environment_.reset();
        if (display_ != nullptr) XCloseDisplay(display_);
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    // Starts the window manager or compositor `command` and waits until it is ready.
    void start_environment(std::vector<std::string> command) {
        const std::string name = std::filesystem::path(command[0]).filename();
        std::vector<std::string> env = base_environment();
        if (name == "weston") {
            std::ofstream(home_ + "/weston.ini") << "[core]\nidle-time=0\n"
                                                 << "[shell]\npanel-position=none\n"
                                                 << "background-color=0xff3060c0\n";
            command.push_back("--config=" + home_ + "/weston.ini");
        }
        if (name == "fluxbox") {
            // fluxbox has its style's wallpaper set by fbsetbg, which, where it finds a setter
            // (ImageMagick's display) that then fails, as it may on a busy machine, says so in an
            // xmessage window over the program's, with the focus. A desktop user has a wallpaper
            // that works; the test wants none.
            std::filesystem::create_directories(home_ + "/.fluxbox");
            std::ofstream(home_ + "/.fluxbox/overlay") << "background: none\n";
        }
        command[0] = find_in_path(command[0]);
        if (name == "kwin_wayland") {
            // Debian's kwin_wayland carries a file capability (to raise its resource limits),
            // with which a process that is not a session's cannot start it. A copy of its own,
            // under the same name (kwin finds its plugins by that name), runs without.
            const std::string copy = home_ + "/bin/kwin_wayland";
            std::filesystem::create_directories(home_ + "/bin");
            std::filesystem::copy_file(command[0], copy);
            command[0] = copy;
            // Its output is a window on this X display.
            for (std::size_t i = 1; i < command.size(); ++i) {
                if (command[i - 1] == "--x11-display") command[i] = screen_.display();
            }
        }
        env.insert(env.end(), row_.compositor_environment.begin(),
                   row_.compositor_environment.end());
        // Through the keeper, which ends what the environment leaves behind when it ends:
        // xfwm4 starts a session bus, and through it a settings daemon.
        command.insert(command.begin(), {PROCESS_KEEPER_EXE, home_ + "/environment-leftovers"});
        environment_ = std::make_unique<ChildProcess>(command, env);
        wait_until_ready();
    }

    // Kills the compositor or window manager at once (SIGKILL), as a crash would end it.
    void kill_environment() {
        ASSERT_TRUE(environment_);
        for (const pid_t pid : children_of(environment_->pid())) kill(pid, SIGKILL);
    }

    XClient& x() { return *x_; }
    Display* display() { return display_; }
    const Environment& row() const { return row_; }
    // What the window manager or compositor wrote to stderr so far.
    std::string environment_stderr() const {
        return environment_ ? environment_->stderr_text() : std::string();
    }

    // The environment the program starts with: the row's display (X, or Wayland without any X
    // display), the desktop's home, and no session bus, as on a bare X session.
    std::vector<std::string> program_environment() const {
        std::vector<std::string> env = base_environment();
        env.push_back("SDL_VIDEODRIVER");
        env.push_back("DBUS_SESSION_BUS_ADDRESS");
        if (row_.windowing == Windowing::kWayland) {
            env.push_back("DISPLAY");
            env.push_back(std::string("WAYLAND_DISPLAY=") + kWaylandSocket);
        } else {
            env.push_back("WAYLAND_DISPLAY");
        }
        return env;
    }

    // Starts the compositor's protocol log (Wayland rows): the requests of every client.
    std::unique_ptr<ChildProcess> start_protocol_log() const {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{find_in_path("weston-debug"), "-o", protocol_log_file(),
                                     "proto"},
            std::vector<std::string>{"DISPLAY", "XDG_RUNTIME_DIR=" + runtime_folder(),
                                     std::string("WAYLAND_DISPLAY=") + kWaylandSocket});
    }

    // What the compositor's protocol log holds so far.
    std::string protocol_log() const {
        std::ifstream in(protocol_log_file());
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // The viewable window of process `pid` (by _NET_WM_PID), anywhere in the window tree: a
    // window manager puts it into its frame.
    std::optional<Window> find_client(pid_t pid) {
        return find_client_below(DefaultRootWindow(display_), pid);
    }

private:
    static std::string find_in_path(const std::string& name) {
        if (name.starts_with('/')) return name;
        for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
            if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
        }
        throw std::runtime_error(name + " is not installed (scripts/test-desktops.sh installs it)");
    }

    std::string runtime_folder() const { return home_ + "/runtime"; }
    std::string protocol_log_file() const { return home_ + "/protocol.log"; }

    std::vector<std::string> base_environment() const {
        return {"DISPLAY=" + screen_.display(),
                "HOME=" + home_,
                "XDG_CONFIG_HOME=" + home_ + "/.config",
                "XDG_RUNTIME_DIR=" + runtime_folder(),
                "DBUS_SESSION_BUS_ADDRESS",
                "WAYLAND_DISPLAY"};
    }

    // Waits until the window manager says it manages the screen (EWMH's check window), or
    // until the compositor's socket accepts clients and its output is on the screen.
    void wait_until_ready() {
        const auto deadline = Clock::now() + 20s;
        for (;;) {
            if (!environment_->running()) {
                throw std::runtime_error(std::string(row_.name) +
                                         " ended at start: " + environment_->stderr_text());
            }
            if (row_.windowing == Windowing::kWayland) {
                struct stat st;
                const std::string socket = runtime_folder() + "/" + kWaylandSocket;
                if (const std::optional<Window> output = viewable_top_level();
                    output && stat(socket.c_str(), &st) == 0) {
                    // The compositor's output window is the user's whole desktop here; the X
                    // server gives it the keyboard as a desktop session would. Where the
                    // keys go inside it is the compositor's choice.
                    XSetInputFocus(display_, *output, RevertToPointerRoot, CurrentTime);
                    XSync(display_, False);
                    break;
                }
            } else {
                const std::vector<long> check = long_property(
                    display_, DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
                XWindowAttributes a;
                if (!check.empty() &&
                    XGetWindowAttributes(display_, static_cast<Window>(check[0]), &a) != 0) {
                    break;
                }
            }
            if (Clock::now() > deadline) {
                throw std::runtime_error(std::string(row_.name) + " did not get ready in 20 s");
            }
            std::this_thread::sleep_for(20ms);
        }
        // A moment more for the rest of its start-up (menus, toolbars, the output's first
        // frame), as a user starting a program would find it.
        std::this_thread::sleep_for(500ms);
    }

    std::optional<Window> viewable_top_level() {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        std::optional<Window> found;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                       &count) != 0) {
            for (unsigned int i = 0; i < count && !found; ++i) {
                XWindowAttributes a;
                if (XGetWindowAttributes(display_, children[i], &a) != 0 &&
                    a.map_state == IsViewable) {
                    found = children[i];
                }
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // A dock along the top edge that reserves its strip, as desktop panels do.
    void show_top_panel() {
        const int width = screen_.width();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0x404040;
        const Window panel = XCreateWindow(
            display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width), kPanelHeight,
            0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attributes);
        const Atom dock = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DOCK", False);
        XChangeProperty(display_, panel, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False),
                        XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&dock),
                        1);
        // left, right, top, bottom, then the start and end of each strip.
        const long strut[12] = {0, 0, kPanelHeight, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
        XChangeProperty(display_, panel, XInternAtom(display_, "_NET_WM_STRUT_PARTIAL", False),
                        XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(strut), 12);
        XChangeProperty(display_, panel, XInternAtom(display_, "_NET_WM_STRUT", False), XA_CARDINAL,
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 4);
        // Where the panel goes is its own choice, not the window manager's.
        XSizeHints* hints = XAllocSizeHints();
        hints->flags = USPosition | USSize;
        hints->x = 0;
        hints->y = 0;
        hints->width = width;
        hints->height = kPanelHeight;
        XSetWMNormalHints(display_, panel, hints);
        XFree(hints);
        XMapWindow(display_, panel);
        XSync(display_, False);
        std::this_thread::sleep_for(500ms);  // for the window manager to take in the strut
        int x = -1, y = -1;
        Window child;
        XTranslateCoordinates(display_, panel, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        if (x != 0 || y != 0) {
            throw std::runtime_error("the window manager put the panel at (" + std::to_string(x) +
                                     ", " + std::to_string(y) + "), not along the top");
        }
    }

    // Another program's window, which has the keyboard focus when the program starts (as a
    // terminal would that the program was started from).
    void show_focused_window() {
        const Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 900, 700,
                                                 300, 200, 0, 0, 0x808080);
        XStoreName(display_, other, "another program");
        XMapWindow(display_, other);
        XSync(display_, False);
        const auto deadline = Clock::now() + 5s;
        for (;;) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, other, &a) != 0 && a.map_state == IsViewable) {
                XSetInputFocus(display_, other, RevertToParent, CurrentTime);
                XSync(display_, False);
                Window focus = 0;
                int revert = 0;
                XGetInputFocus(display_, &focus, &revert);
                if (focus == other) break;
            }
            if (Clock::now() > deadline) {
                throw std::runtime_error("the other window did not take the focus");
            }
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(300ms);
    }

    std::optional<Window> find_client_below(Window window, pid_t pid) {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned int count = 0;
        std::optional<Window> found;
        if (XQueryTree(display_, window, &root_return, &parent, &children, &count) == 0) {
            return found;
        }
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display_, children[i], &a) == 0 || a.map_state != IsViewable) {
                continue;
            }
            const std::vector<long> owner =
                long_property(display_, children[i], "_NET_WM_PID", XA_CARDINAL);
            if (!owner.empty() && owner[0] == pid) {
                found = children[i];
            } else {
                found = find_client_below(children[i], pid);
            }
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    const Environment& row_;
    VirtualScreen screen_;
    std::string home_;  // the desktop's home folder, with its runtime folder inside
    Display* display_ = nullptr;
    std::unique_ptr<ChildProcess> environment_;  // the window manager or compositor
    std::unique_ptr<XClient> x_;
};

// ---------------------------------------------------------------------------------------------
// The program on a desktop, started through the process keeper.

class Program {
public:
    explicit Program(Desktop& desktop)
        : desktop_(desktop), started_((ReferenceFrames::get(), Clock::now())) {
        report_ = desktop_home_file("leftovers");
        keeper_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{PROCESS_KEEPER_EXE, report_, program_path()},
            desktop.program_environment());
        const auto deadline = Clock::now() + 5s;
        while (pid_ <= 0) {
            const std::vector<pid_t> children = children_of(keeper_->pid());
            if (!children.empty()) pid_ = children.front();
            if (!keeper_->running() || Clock::now() > deadline) break;
            std::this_thread::sleep_for(1ms);
        }
    }

    ~Program() {
        keeper_.reset();  // ends the program and the keeper if they still run
        std::error_code ignored;
        std::filesystem::remove(report_, ignored);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    ChildProcess& process() { return *keeper_; }
    pid_t pid() const { return pid_; }
    // The processes the program left running when it ended (ended by the keeper since), one
    // per line; empty when none. Only once the program has ended.
    std::string leftovers() const {
        std::ifstream in(report_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Where the program's client area is, on the Xvfb's screen.
    std::pair<int, int> origin() const { return origin_; }
    void set_origin(std::pair<int, int> at) { origin_ = at; }
    // The client area's top `rows` are covered (by a panel): left out when reading pictures.
    void set_covered_rows(int rows) { covered_rows_ = rows; }

    // The picture on the screen now at the client area's place, if it is one of the 24.
    std::optional<int> picture() {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (auto frame = ReferenceFrames::get().identify(
                    desktop_.x().capture(origin_.first, origin_.second), covered_rows_)) {
                return frame;
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // Reads the screen until it shows one of the pictures, then until it shows another
    // (the playback loop runs); the pictures seen, or fewer when time ran out.
    std::vector<int> wait_for_running(Clock::duration timeout) {
        std::vector<int> seen;
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && seen.size() < 2 && keeper_->running()) {
            if (auto frame = picture(); frame && (seen.empty() || seen.back() != *frame)) {
                if (seen.empty()) first_picture_after_ = Clock::now() - started_;
                seen.push_back(*frame);
            }
            std::this_thread::sleep_for(4ms);
        }
        return seen;
    }

    // How long after its start the first picture was seen (by wait_for_running), in ms.
    long long first_picture_after_ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(first_picture_after_).count();
    }

    // Reads the screen until the picture has stayed the same for `quiet`: the picture at rest,
    // or nothing if it did not come to rest within `timeout`. The distinct readings go into
    // `seen` (-1 for a screen that showed none of the pictures).
    std::optional<int> settle(Clock::duration quiet, Clock::duration timeout,
                              std::vector<int>& seen) {
        const auto deadline = Clock::now() + timeout;
        std::optional<int> last = picture();
        seen.push_back(last.value_or(-1));
        auto since = Clock::now();
        while (Clock::now() < deadline) {
            std::this_thread::sleep_for(4ms);
            const std::optional<int> now = picture();
            if (now != last) {
                last = now;
                since = Clock::now();
                seen.push_back(now.value_or(-1));
            } else if (now && Clock::now() - since >= quiet) {
                return now;
            }
        }
        return std::nullopt;
    }

    // The distinct pictures seen during `span`.
    std::vector<int> watch(Clock::duration span) {
        std::vector<int> seen;
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            if (auto frame = picture(); frame && (seen.empty() || seen.back() != *frame)) {
                seen.push_back(*frame);
            }
            std::this_thread::sleep_for(4ms);
        }
        return seen;
    }

private:
    std::string desktop_home_file(const char* name) {
        static int count = 0;
        return std::filesystem::temp_directory_path() /
               ("carousel-keeper-" + std::to_string(getpid()) + "-" + std::to_string(++count) +
                "-" + name);
    }

    Desktop& desktop_;
    std::string report_;
    std::unique_ptr<ChildProcess> keeper_;
    pid_t pid_ = -1;
    Clock::time_point started_;
    Clock::duration first_picture_after_{};
    std::pair<int, int> origin_{0, 0};
    int covered_rows_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The rows.

class DesktopMatrix : public testing::TestWithParam<Environment> {};

// Waits up to `timeout` for the program's viewable window (X rows).
std::optional<Window> wait_for_window(Desktop& desktop, Program& program, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (program.process().running()) {
        if (auto w = desktop.find_client(program.pid())) return w;
        if (Clock::now() > deadline) break;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

std::string ended_text(Program& program) {
    const std::optional<int> status = program.process().wait_for_exit(0ms);
    if (!status) return "the program still runs";
    return "the program " + describe_wait_status(*status) + "; its stderr:\n" +
           program.process().stderr_text();
}

// Saves the 1024 × 768 area at `origin` as a PPM picture for failure messages: its path.
std::string save_screen(Desktop& desktop, std::pair<int, int> origin, const std::string& name) {
    const Screenshot shot = desktop.x().capture(origin.first, origin.second);
    const std::string path = (std::filesystem::temp_directory_path() / (name + ".ppm")).string();
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
    for (const std::uint32_t rgb : shot.rgb) {
        const char bytes[3] = {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8),
                               static_cast<char>(rgb)};
        out.write(bytes, 3);
    }
    return path;
}

// Where the program's window is now, for failure messages.
std::string where_now(Desktop& desktop, std::optional<Window> window) {
    if (!window) return "";
    const XClient::Geometry g = desktop.x().geometry(*window);
    return "; the window is at (" + std::to_string(g.x) + ", " + std::to_string(g.y) + ")";
}

TEST_P(DesktopMatrix, PlaysAndEndsCleanly) {
    const Environment& row = GetParam();
    Desktop desktop(row);
    // weston's debug protocol shows what the program asks of it; the others offer none.
    const bool weston = row.command.size() > 0 && row.command[0] == "weston";
    std::unique_ptr<ChildProcess> protocol_log;
    if (weston) {
        protocol_log = desktop.start_protocol_log();
        std::this_thread::sleep_for(300ms);  // bound before the program connects
    }
    Program program(desktop);
    ASSERT_GT(program.pid(), 0) << ended_text(program);

    // The window appears, its client area where the row says, with the exact title.
    std::optional<Window> window;  // X rows: the program's window
    if (row.windowing == Windowing::kX11) {
        window = wait_for_window(desktop, program, 15s);
        ASSERT_TRUE(window) << "no window within 15 s; " << ended_text(program);
        // Managers may still be placing the window just after mapping it: ask again until
        // the place holds, for up to 2 s.
        XClient::Geometry g = desktop.x().geometry(*window);
        for (auto deadline = Clock::now() + 2s; Clock::now() < deadline;) {
            std::this_thread::sleep_for(200ms);
            const XClient::Geometry again = desktop.x().geometry(*window);
            if (again.x == g.x && again.y == g.y) break;
            g = again;
        }
        EXPECT_EQ(g.width, kAreaWidth);
        EXPECT_EQ(g.height, kAreaHeight);
        const int expected_y = row.placement == Placement::kBelowTopPanel ? kPanelHeight : 0;
        EXPECT_EQ(g.x, 0) << "client area at (" << g.x << ", " << g.y << ")";
        EXPECT_EQ(g.y, expected_y) << "client area at (" << g.x << ", " << g.y << ")";
        program.set_origin({g.x, g.y});
        if (row.placement == Placement::kUnderTopPanel) program.set_covered_rows(kPanelHeight);
        EXPECT_EQ(desktop.x().text_property(*window, "WM_NAME"),
                  std::optional<std::string>(kTitle));
        EXPECT_EQ(desktop.x().text_property(*window, "_NET_WM_NAME"),
                  std::optional<std::string>(kTitle));

        // The keyboard focus, without a click.
        const auto deadline = Clock::now() + 5s;
        unsigned long focus = desktop.x().focus();
        while (!desktop.x().is_inside(focus, *window) && Clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            focus = desktop.x().focus();
        }
        EXPECT_TRUE(desktop.x().is_inside(focus, *window))
            << "focus is on window 0x" << std::hex << focus << ", the program's is 0x" << *window;
    }

    if (row.windowing == Windowing::kWayland) program.set_origin(row.wayland_origin);

    // The pictures play, in the whole client area.
    const std::vector<int> opening = program.wait_for_running(20s);
    ASSERT_EQ(opening.size(), 2u) << "the pictures did not start playing: saw " << describe(opening)
                                  << "; " << ended_text(program) << "\nenvironment's stderr:\n"
                                  << desktop.environment_stderr();
    // A figure, not a check: the machine may be busy.
    std::cout << row.name << ": first picture seen " << program.first_picture_after_ms()
              << " ms after start\n";

    if (weston) {
        // The title, as the compositor received it.
        const std::string log = desktop.protocol_log();
        EXPECT_NE(log.find(std::string("set_title(\"") + kTitle + "\")"), std::string::npos)
            << "the compositor saw no set_title with the exact title";
    }

    // Keys reach the program without a click: "/" stops, "+" runs.
    desktop.x().type('/');
    std::vector<int> seen;
    const std::optional<int> rest = program.settle(600ms, 8s, seen);
    EXPECT_TRUE(rest) << "\"/\" did not stop the pictures; seen " << describe(seen) << " at ("
                      << program.origin().first << ", " << program.origin().second
                      << "); the keyboard focus is on 0x" << std::hex << desktop.x().focus()
                      << std::dec << where_now(desktop, window) << "; the screen there is in "
                      << (rest ? std::string()
                               : save_screen(desktop, program.origin(),
                                             std::string("carousel-") + row.name + "-after-slash"));
    if (rest && row.scale != 1) {
        // Pixel for pixel: the picture at rest is the decoded picture itself, not a scaled
        // copy (which would still be told apart from the others).
        const double distance =
            ReferenceFrames::get()
                .nearest(desktop.x().capture(program.origin().first, program.origin().second))
                .distance;
        std::cout << row.name << ": picture at rest differs by " << distance
                  << " per colour channel on average\n";
        EXPECT_LT(distance, 0.5) << "the picture is not shown pixel for pixel; the screen is in "
                                 << save_screen(desktop, program.origin(),
                                                std::string("carousel-") + row.name + "-at-rest");
    }
    desktop.x().type('+');
    const std::vector<int> after_plus = program.watch(1500ms);
    EXPECT_GE(after_plus.size(), 3u)
        << "\"+\" did not run the pictures: saw " << describe(after_plus);

    // Escape ends it with status 0, leaving nothing behind.
    desktop.x().press_key(XK_Escape);
    const std::optional<int> status = program.process().wait_for_exit(10s);
    ASSERT_TRUE(status) << "the program still runs 10 s after Escape";
    EXPECT_TRUE(exited_with(status, 0)) << "the program " << describe_wait_status(*status);
    EXPECT_EQ(program.process().stderr_text(), "");
    EXPECT_EQ(program.leftovers(), "") << "processes the program left running";
}

INSTANTIATE_TEST_SUITE_P(Environments, DesktopMatrix, testing::ValuesIn(environments()),
                         [](const testing::TestParamInfo<Environment>& param_info) {
                             return std::string(param_info.param.name);
                         });

// The row of the matrix called `name`.
const Environment& row_named(const std::string& name) {
    const auto& rows = environments();
    const auto row = std::find_if(rows.begin(), rows.end(),
                                  [&](const Environment& e) { return e.name == name; });
    if (row == rows.end()) throw std::runtime_error("no row " + name);
    return *row;
}

// A window manager started after the program, on a bare X server: the window asked for no
// decoration before any manager ran, so the manager leaves its client area at (0, 0),
// unframed, and the program plays on and still ends on Escape.
TEST(LateWindowManager, LeavesTheWindowUndecoratedAtTheCorner) {
    Desktop desktop(row_named("BareXvfb"));
    Program program(desktop);
    const std::optional<Window> window = wait_for_window(desktop, program, 15s);
    ASSERT_TRUE(window) << "no window within 15 s; " << ended_text(program);
    ASSERT_EQ(program.wait_for_running(20s).size(), 2u) << ended_text(program);

    desktop.start_environment({"openbox"});
    // Until openbox has taken the window in (its frame, or none, is in place).
    std::vector<long> extents;
    for (auto deadline = Clock::now() + 5s; extents.empty() && Clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
        extents = long_property(desktop.display(), *window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    }
    EXPECT_EQ(extents, std::vector<long>({0, 0, 0, 0})) << "frame: left, right, top, bottom";
    const XClient::Geometry g = desktop.x().geometry(*window);
    EXPECT_EQ(g.x, 0) << "client area at (" << g.x << ", " << g.y << ")";
    EXPECT_EQ(g.y, 0) << "client area at (" << g.x << ", " << g.y << ")";
    EXPECT_EQ(g.width, kAreaWidth);
    EXPECT_EQ(g.height, kAreaHeight);
    EXPECT_GE(program.watch(1500ms).size(), 3u) << "the pictures stopped playing";

    // openbox takes the focus from every window at its start; the user clicks the window.
    desktop.x().set_focus(*window);
    desktop.x().press_key(XK_Escape);
    const std::optional<int> status = program.process().wait_for_exit(10s);
    ASSERT_TRUE(status) << "the program still runs 10 s after Escape";
    EXPECT_TRUE(exited_with(status, 0)) << "the program " << describe_wait_status(*status);
    EXPECT_EQ(program.process().stderr_text(), "");
}

// The Wayland compositors, as the program's display (unscaled rows).
std::vector<Environment> wayland_rows() {
    std::vector<Environment> rows;
    for (const Environment& e : environments()) {
        if (e.windowing == Windowing::kWayland && e.scale == 1) rows.push_back(e);
    }
    return rows;
}

class CompositorEnds : public testing::TestWithParam<Environment> {};

// The compositor dies while the pictures play: one line says the connection was lost, status
// 1, soon, and nothing the program started is left running. (SDL reports the lost connection
// as a quit request, which alone would end the program with status 0, as Escape does.)
TEST_P(CompositorEnds, DeathEndsTheProgramWithOneLine) {
    Desktop desktop(GetParam());
    Program program(desktop);
    ASSERT_GT(program.pid(), 0) << ended_text(program);
    ASSERT_EQ(program.wait_for_running(20s).size(), 2u) << ended_text(program);
    desktop.kill_environment();
    const std::optional<int> status = program.process().wait_for_exit(10s);
    ASSERT_TRUE(status) << "the program still runs 10 s after its compositor died";
    EXPECT_TRUE(exited_with(status, 1)) << "the program " << describe_wait_status(*status);
    const std::string text = program.process().stderr_text();
    EXPECT_EQ(text.rfind("carousel: lost the connection to the Wayland compositor: ", 0), 0u)
        << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(program.leftovers(), "") << "processes the program left running";
}

INSTANTIATE_TEST_SUITE_P(Compositors, CompositorEnds, testing::ValuesIn(wayland_rows()),
                         [](const testing::TestParamInfo<Environment>& param_info) {
                             return std::string(param_info.param.name);
                         });

class CompositorCloses : public testing::TestWithParam<Environment> {};

// The user closes the window through the compositor (Alt+F4 in GNOME and KDE; weston's shell
// has no such key): the program ends as on Escape, with status 0 and nothing on stderr.
TEST_P(CompositorCloses, CloseRequestEndsTheProgramLikeEscape) {
    const Environment& row = GetParam();
    Desktop desktop(row);
    Program program(desktop);
    ASSERT_GT(program.pid(), 0) << ended_text(program);
    ASSERT_EQ(program.wait_for_running(20s).size(), 2u) << ended_text(program);
    Display* display = desktop.display();
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    const KeyCode f4 = XKeysymToKeycode(display, XK_F4);
    XTestFakeKeyEvent(display, alt, True, CurrentTime);
    XTestFakeKeyEvent(display, f4, True, CurrentTime);
    XTestFakeKeyEvent(display, f4, False, CurrentTime);
    XTestFakeKeyEvent(display, alt, False, CurrentTime);
    XSync(display, False);
    const std::optional<int> status = program.process().wait_for_exit(10s);
    ASSERT_TRUE(status) << "the program still runs 10 s after Alt+F4";
    EXPECT_TRUE(exited_with(status, 0)) << "the program " << describe_wait_status(*status);
    EXPECT_EQ(program.process().stderr_text(), "");
    EXPECT_EQ(program.leftovers(), "") << "processes the program left running";
}

INSTANTIATE_TEST_SUITE_P(Compositors, CompositorCloses,
                         testing::Values(row_named("MutterWaylandNoX"),
                                         row_named("KwinWaylandNoX")),
                         [](const testing::TestParamInfo<Environment>& param_info) {
                             return std::string(param_info.param.name);
                         });

// fluxbox reports a window mapped before its frame is, a race that the program once lost in
// two runs of three. Many runs in a row under one fluxbox: each must start, take the focus
// without a click, play, and end on Escape with status 0 and an empty stderr.
TEST(FluxboxRepeated, StartsEveryTimeWithTheFocus) {
    const char* runs_text = std::getenv("CAROUSEL_FLUXBOX_RUNS");
    const int runs = runs_text != nullptr ? std::atoi(runs_text) : 20;
    const auto& rows = environments();
    const auto fluxbox = std::find_if(rows.begin(), rows.end(), [](const Environment& e) {
        return std::string(e.name) == "Fluxbox";
    });
    ASSERT_NE(fluxbox, rows.end());
    Desktop desktop(*fluxbox);
    int good = 0;
    for (int run = 1; run <= runs; ++run) {
        Program program(desktop);
        const std::optional<Window> window = wait_for_window(desktop, program, 15s);
        bool focused = false;
        if (window) {
            for (auto deadline = Clock::now() + 5s; !focused && Clock::now() < deadline;) {
                focused = desktop.x().is_inside(desktop.x().focus(), *window);
                if (!focused) std::this_thread::sleep_for(10ms);
            }
        }
        const bool playing = window && program.wait_for_running(10s).size() == 2;
        desktop.x().press_key(XK_Escape);
        const std::optional<int> status = program.process().wait_for_exit(10s);
        const bool clean = exited_with(status, 0) && program.process().stderr_text().empty();
        EXPECT_TRUE(window && focused && playing && clean)
            << "run " << run << ": window " << (window ? "shown" : "missing") << ", focus "
            << (focused ? "taken" : "not taken") << ", pictures "
            << (playing ? "playing" : "not playing") << ", "
            << (status ? describe_wait_status(*status) : std::string("still running"))
            << ", stderr: " << program.process().stderr_text();
        if (window && focused && playing && clean) ++good;
        // A user does not start the next run in the same instant either.
        std::this_thread::sleep_for(100ms);
    }
    std::cout << "fluxbox: " << good << " of " << runs << " runs good\n";
    EXPECT_EQ(good, runs);
}

// A storm of starts, as no user should be the first to meet a start that fails now and then:
// CAROUSEL_STORM_STARTS starts (default 100) spread over a bare Xvfb and fluxbox, each with and
// without a session bus. Each start must put a picture on the screen, then end on SIGTERM with
// status 0 and an empty stderr; none may die by a signal. Run by scripts/start-storm.sh, not
// with the matrix.
TEST(StartStorm, EveryStartShowsAPictureAndEndsCleanly) {
    const char* starts_text = std::getenv("CAROUSEL_STORM_STARTS");
    const int starts = starts_text != nullptr ? std::atoi(starts_text) : 100;
    ASSERT_GT(starts, 0);
    struct Kind {
        const char* environment;  // a row of the matrix
        bool session_bus;
    };
    const Kind kinds[] = {
        {"BareXvfb", false}, {"BareXvfb", true}, {"Fluxbox", false}, {"Fluxbox", true}};
    int signalled = 0;
    int failed = 0;
    int done = 0;
    for (std::size_t k = 0; k < std::size(kinds); ++k) {
        const Kind& kind = kinds[k];
        const auto& rows = environments();
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Environment& e) {
            return std::string(e.name) == kind.environment;
        });
        ASSERT_NE(row, rows.end());
        Desktop desktop(*row);
        // A root of one plain colour, none of the pictures: where a program's window was, the
        // screen then shows no picture once the window is gone, so the next start is judged by
        // its own picture.
        XSetWindowBackground(desktop.display(), DefaultRootWindow(desktop.display()), 0xff00ff);
        XClearWindow(desktop.display(), DefaultRootWindow(desktop.display()));
        XSync(desktop.display(), False);
        std::vector<std::string> env = desktop.program_environment();
        std::unique_ptr<ChildProcess> bus;
        const std::string bus_socket = make_temporary_folder() + "/bus";
        if (kind.session_bus) {
            bus = std::make_unique<ChildProcess>(
                std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork",
                                         "--address=unix:path=" + bus_socket},
                env);
            struct stat st;
            for (auto deadline = Clock::now() + 10s;
                 stat(bus_socket.c_str(), &st) != 0 && Clock::now() < deadline;) {
                std::this_thread::sleep_for(5ms);
            }
            ASSERT_EQ(stat(bus_socket.c_str(), &st), 0) << "no session bus: " << bus->stderr_text();
            env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus_socket);
        }
        const std::string label = std::string(kind.environment) +
                                  (kind.session_bus ? " with a session bus" : " without a bus");
        // The starts are shared out evenly, the first kinds taking one more where they do not
        // divide.
        const int share = starts / 4 + (static_cast<int>(k) < starts % 4 ? 1 : 0);
        for (int run = 1; run <= share; ++run, ++done) {
            ChildProcess program({program_path()}, env);
            bool shown = false;
            for (auto deadline = Clock::now() + 15s;
                 Clock::now() < deadline && program.running();) {
                if (desktop.find_client(program.pid()) &&
                    ReferenceFrames::get().identify(desktop.x().capture())) {
                    shown = true;
                    break;
                }
                std::this_thread::sleep_for(2ms);
            }
            if (shown) kill(program.pid(), SIGTERM);
            std::optional<int> status = program.wait_for_exit(10s);
            if (!status) {
                program.terminate(1s);
                status = program.wait_for_exit(5s);
            }
            const bool by_signal = status && WIFSIGNALED(*status);
            const bool clean = shown && exited_with(status, 0) && program.stderr_text().empty();
            if (by_signal) ++signalled;
            if (!clean) ++failed;
            EXPECT_TRUE(clean) << label << ", start " << run << ": "
                               << (shown ? "a picture shown" : "no picture on the screen") << ", "
                               << (status ? describe_wait_status(*status) : "still running")
                               << ", stderr: " << program.stderr_text();
        }
        if (bus) bus->terminate(3s);
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(bus_socket).parent_path(), ignored);
        std::cout << "start storm: " << label << ": " << share << " starts\n";
    }
    std::cout << "start storm: " << done << " starts, " << signalled << " died by a signal, "
              << failed << " failed in all\n";
    EXPECT_EQ(signalled, 0);
    EXPECT_EQ(failed, 0);
}

// On Wayland the pointer reaches the program too: a double-click ends it with status 0.
TEST(WestonWayland, DoubleClickEndsTheProgram) {
    const auto& rows = environments();
    const auto weston = std::find_if(rows.begin(), rows.end(), [](const Environment& e) {
        return e.windowing == Windowing::kWayland;
    });
    ASSERT_NE(weston, rows.end());
    Desktop desktop(*weston);
    Program program(desktop);
    ASSERT_EQ(program.wait_for_running(20s).size(), 2u) << ended_text(program);
    desktop.x().move_pointer(500, 400);
    std::this_thread::sleep_for(200ms);
    desktop.x().click();
    std::this_thread::sleep_for(80ms);
    desktop.x().click();
    const std::optional<int> status = program.process().wait_for_exit(10s);
    ASSERT_TRUE(status) << "the program still runs 10 s after a double-click";
    EXPECT_TRUE(exited_with(status, 0)) << "the program " << describe_wait_status(*status);
    EXPECT_EQ(program.process().stderr_text(), "");
}

// A compositor with no seat (no keyboard, no pointer), such as headless weston: the program
// says so in one line and ends with status 1, and does not crash.
TEST(WestonHeadless, NoSeatEndsTheProgramWithOneLine) {
    const std::string home = make_temporary_folder();
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    const std::vector<std::string> env{"DISPLAY", "XDG_RUNTIME_DIR=" + home,
                                       std::string("WAYLAND_DISPLAY=") + kWaylandSocket,
                                       "SDL_VIDEODRIVER", "DBUS_SESSION_BUS_ADDRESS"};
    std::optional<int> status;
    std::string text;
    {
        ChildProcess weston({"/usr/bin/weston", "--backend=headless-backend.so", "--use-pixman",
                             "--no-config", std::string("--socket=") + kWaylandSocket},
                            env);
        const std::string socket = home + "/" + kWaylandSocket;
        struct stat st;
        for (auto deadline = Clock::now() + 20s;
             stat(socket.c_str(), &st) != 0 && Clock::now() < deadline && weston.running();) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_EQ(stat(socket.c_str(), &st), 0)
            << "headless weston did not start: " << weston.stderr_text();
        ChildProcess program({program_path()}, env);
        status = program.wait_for_exit(10s);
        text = program.stderr_text();
        weston.terminate(3s);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    ASSERT_TRUE(status) << "the program still runs 10 s later";
    EXPECT_TRUE(exited_with(status, 1)) << "the program " << describe_wait_status(*status);
    EXPECT_EQ(text.rfind("carousel: cannot use the Wayland compositor", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// Refused optional requests are forgiven, but a lost connection still ends the program, with
// one line on stderr and status 1.
TEST(XConnection, LostServerEndsTheProgramWithOneLine) {
    auto screen = std::make_unique<VirtualScreen>();
    ChildProcess program({program_path()}, {"DISPLAY=" + screen->display(), "WAYLAND_DISPLAY",
                                            "SDL_VIDEODRIVER", "DBUS_SESSION_BUS_ADDRESS"});
    {
        XClient x(screen->display());
        const auto deadline = Clock::now() + 20s;
        while (!ReferenceFrames::get().identify(x.capture()) && Clock::now() < deadline &&
               program.running()) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(ReferenceFrames::get().identify(x.capture()))
            << "no picture on the screen; stderr: " << program.stderr_text();
    }
    screen.reset();  // the server ends
    const std::optional<int> status = program.wait_for_exit(10s);
    ASSERT_TRUE(status) << "the program still runs 10 s after its X server ended";
    EXPECT_TRUE(exited_with(status, 1)) << "the program " << describe_wait_status(*status);
    const std::string text = program.stderr_text();
    EXPECT_EQ(text.rfind("carousel: lost the connection to the X server", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

}  // namespace
}  // namespace carousel_e2e
