// The Linux desktops: X11, and Wayland where a compositor is announced. What only one of the
// two needs lives in x11.cpp and wayland.cpp.
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "frame_decoder.h"
#include "linux_parts.h"
#include "platform.h"

namespace carousel::platform {

namespace {

// True when a session bus is there to be found without starting one: its address is in the
// environment, or the user's bus listens at $XDG_RUNTIME_DIR/bus (where libdbus looks next).
bool session_bus_present() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address != 0) {
        return true;
    }
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir == nullptr || *runtime_dir == 0) return false;
    struct stat socket_stat {};
    return stat((std::string(runtime_dir) + "/bus").c_str(), &socket_stat) == 0 &&
           S_ISSOCK(socket_stat.st_mode);
}

}  // namespace

void settle_process() {
    // SDL_Init connects to the session bus (for the screen saver and the IBus and Fcitx input
    // methods). Where there is none, libdbus would start one on the X display: a dbus-launch
    // and a dbus-daemon that outlive the program, and tens of milliseconds before the first
    // picture. An address of a kind libdbus does not know makes it give up at once, with no
    // process started. Input methods still reach the window through X (XIM); where a session
    // bus runs, nothing changes. libdbus offers no other way to say so.
    if (!session_bus_present()) setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // SDL opens an X input method at start, and Xlib's own (used unless an input-method server
    // is named in XMODIFIERS) parses the locale's whole Compose table first: half a megabyte of
    // text, the largest single cost before the first picture. The program takes only the
    // characters + - , / * . and space, which no compose sequence makes, so it gets an empty
    // table. An input-method server, where one runs, is asked as before. Not for Wayland:
    // xkbcommon reads the same variable there, and says on stderr that /dev/null is no file.
    if (!wayland::driver_ahead()) setenv("XCOMPOSEFILE", "/dev/null", 1);
}

void before_video_init() {
    // Only window systems: with no display SDL would fall back to its offscreen driver and play
    // to nobody. Wayland is asked only when a compositor is announced, because libwayland
    // prints its own complaint to stderr when it finds none. An SDL_VIDEODRIVER set by the user
    // still wins over this hint.
    std::string drivers = "x11";
    if (wayland::compositor_announced()) {
        drivers += ",wayland";
        wayland::before_video_init();
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

void after_video_init(const char* driver) {
    if (driver == nullptr) return;
    if (std::string_view(driver) == "x11") x11::install_error_handlers();
    if (std::string_view(driver) == "wayland") wayland::after_video_init();
}

std::string display_failure() {
    const std::string_view name = XDisplayName(nullptr);
    std::string why =
        name.empty() ? "DISPLAY is not set" : "no X server answers at " + std::string(name);
    why += " (SDL: ";
    why += SDL_GetError();
    why += ")";
    return why;
}

void before_window_shown(SDL_Window* window) {
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11") x11::forbid_decoration(window);
}

void after_window_mapped(SDL_Window* window) {
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "wayland") {
        wayland::match_output_scale(window);
    }
}

int pointer_scale() { return wayland::pointer_scale(); }

void check_display_connection(SDL_Window* window) {
    // A lost X connection ends the program in Xlib's handler already (x11.cpp).
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "wayland") {
        wayland::check_connection(window);
    }
}

void after_window_shown(SDL_Window* window) {
    // Keys must work without a click. On Wayland the compositor gives the focus to a new window
    // by itself, and a client may not take it.
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11") x11::take_focus(window);
}

bool put_first_picture(SDL_Window* window, const SDL_Surface* picture) {
    // On Wayland the compositor takes only whole buffers: the surface it is.
    return std::string_view(SDL_GetCurrentVideoDriver()) == "x11" &&
           x11::put_picture(window, picture);
}

// SDL's X11 framebuffer waits for the server after each present (XSync): on screen already.
void after_present(SDL_Window* /*window*/) {}

// SDL's X11 and Wayland pumps read until the connection has nothing more: nothing to add.
void before_pump() {}

unsigned decode_thread_count() { return hardware_thread_count(); }

// A desktop program's stderr goes to the terminal that started it, or to the session's log.
void report_failure(const std::string& /*line*/) {}

}  // namespace carousel::platform
