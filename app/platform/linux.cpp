// The Linux desktops: X11, and Wayland where a compositor is announced.
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "carousel_window.h"
#include "frame_decoder.h"
#include "platform.h"

namespace carousel::platform {

namespace {

// Xlib calls this when the connection to the X server breaks (the server ended or the socket
// closed). Xlib's own handler would print several lines and exit; we say it in one line. The
// display must not be touched again, which fail() does not.
int on_x_connection_lost(Display* display) {
    fail("lost the connection to the X server",
         std::string(DisplayString(display)) + " closed it or went away");
}

}  // namespace

void before_video_init() {
    // Only window systems: with no display SDL would fall back to its offscreen driver and play
    // to nobody. Wayland is asked only when a compositor is announced, because libwayland
    // prints its own complaint to stderr when it finds none. An SDL_VIDEODRIVER set by the user
    // still wins over this hint.
    std::string drivers = "x11";
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr && *wayland != 0) {
        drivers += ",wayland";
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

void after_video_init(const char* driver) {
    if (driver != nullptr && std::string_view(driver) == "x11") {
        XSetIOErrorHandler(on_x_connection_lost);
    }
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

void after_window_shown(SDL_Window* window) {
    SDL_RaiseWindow(window);
    // Keys must work without a click: ask for the keyboard focus once the window is mapped.
    SDL_SetWindowInputFocus(window);
}

void after_pump() {}

unsigned decode_thread_count() { return hardware_thread_count(); }

}  // namespace carousel::platform
