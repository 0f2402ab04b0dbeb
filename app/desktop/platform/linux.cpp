// The Linux desktops: X11, and Wayland where a compositor is announced. What only one of the
// two needs lives in x11.cpp and wayland.cpp.
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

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

void prepare_for_sdl() {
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

    // Only window systems: with no display SDL would fall back to its offscreen driver and play
    // to nobody. Wayland is asked only when a compositor is announced, because libwayland
    // prints its own complaint to stderr when it finds none. An SDL_VIDEODRIVER set by the user
    // still wins over this hint.
    std::string drivers = "x11";
    if (wayland::compositor_announced()) {
        drivers += ",wayland";
        wayland::prepare_driver();
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

std::string why_no_display() {
    const std::string_view name = XDisplayName(nullptr);
    std::string why =
        name.empty() ? "DISPLAY is not set" : "no X server answers at " + std::string(name);
    why += " (SDL: ";
    why += SDL_GetError();
    why += ")";
    return why;
}

std::unique_ptr<DisplaySystem> display_system_for(std::string_view driver) {
    if (driver == "x11") return x11::display_system();
    if (driver == "wayland") return wayland::display_system();
    return std::make_unique<DisplaySystem>();  // a driver the user named: SDL alone
}

}  // namespace carousel::platform
