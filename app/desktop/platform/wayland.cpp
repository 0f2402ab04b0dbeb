// What only Wayland needs: a look at the compositor before SDL's driver starts, quiet hints for
// that driver, and the presentation path it offers.
#include <SDL.h>
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fail.h"
#include "linux_parts.h"

namespace carousel::platform::wayland {

namespace {

// Called for each global the compositor announces; notes whether a seat is among them.
void on_global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0) *static_cast<bool*>(data) = true;
}

// Globals that go away do not matter here.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}

// SDL's Wayland driver takes a seat (keyboard and pointer) for granted and crashes in
// SDL_Init without one, as on a headless compositor: ends the program with one line then.
void require_a_seat() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) return;  // SDL will say why it cannot connect
    bool has_seat = false;
    wl_registry* registry = wl_display_get_registry(display);
    static const wl_registry_listener listener{on_global, on_global_remove};
    wl_registry_add_listener(registry, &listener, &has_seat);
    const int answered = wl_display_roundtrip(display);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    if (answered >= 0 && !has_seat) {
        fail("cannot use the Wayland compositor",
             "it offers no seat, so no keyboard or pointer could reach the window");
    }
}

}  // namespace

bool compositor_announced() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr && *name != 0;
}

bool driver_ahead() {
    if (!compositor_announced()) return false;
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked != nullptr && std::string_view(asked) == "wayland") return true;
    const char* x_display = std::getenv("DISPLAY");
    return x_display == nullptr || *x_display == 0;
}

void before_video_init() {
    // Decorations come from libdecor's plugins, which print their own lines when none is
    // installed; a borderless window needs none, and plain xdg-shell serves it.
    SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
    if (driver_ahead()) require_a_seat();
}

void after_video_init() {
    // Wayland offers SDL no plain window surface: the window's pixels go through a streaming
    // texture of SDL's renderer instead (EGL, in software where there is no GPU). Drawing
    // stays the same: a copy into the window surface, then an update.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
}

}  // namespace carousel::platform::wayland
