// The Linux desktops: X11, and Wayland where a compositor is announced. What only one of the
// two needs lives in x11.cpp and wayland.cpp.
#include <X11/Xlib.h>

#include <string>
#include <string_view>

#include "linux_parts.h"
#include "platform.h"

namespace carousel::platform {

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

void after_window_shown(SDL_Window* window) {
    // Keys must work without a click. On Wayland the compositor gives the focus to a new window
    // by itself, and a client may not take it.
    if (std::string_view(SDL_GetCurrentVideoDriver()) == "x11") x11::take_focus(window);
}

}  // namespace carousel::platform
