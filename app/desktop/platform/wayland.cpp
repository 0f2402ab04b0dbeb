// What only Wayland needs: a look at the compositor before SDL's driver starts, quiet hints for
// that driver, and its display system: the presentation path the driver offers, the window's
// pixels on scaled outputs, and telling a lost compositor from a quit request.
#include <SDL.h>
#include <SDL_syswm.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fail.h"
#include "linux_parts.h"
#include "platform.h"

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

// The outputs' scale factors, as a registry of the program's own collects them.
struct OutputScales {
    std::vector<wl_output*> outputs;
    int largest = 1;
};

void on_output_geometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                        std::int32_t, const char*, const char*, std::int32_t) {}
void on_output_mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void on_output_done(void*, wl_output*) {}
void on_output_scale(void* data, wl_output*, std::int32_t factor) {
    int& largest = static_cast<OutputScales*>(data)->largest;
    largest = std::max(largest, static_cast<int>(factor));
}

void on_output_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                      std::uint32_t version) {
    // Version 3 is the first whose objects can be released: the compositor then forgets them.
    // An output object it still knew would be named in the window's enter events, which SDL
    // takes for one of its own.
    if (std::strcmp(interface, wl_output_interface.name) != 0 || version < 3) return;
    auto* scales = static_cast<OutputScales*>(data);
    auto* output =
        static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 3));
    static const wl_output_listener listener{on_output_geometry, on_output_mode, on_output_done,
                                             on_output_scale,    nullptr,        nullptr};
    wl_output_add_listener(output, &listener, scales);
    scales->outputs.push_back(output);
}

// The largest scale factor among the compositor's outputs (1 when none is scaled). Asked on a
// queue of its own, so that none of SDL's events are dispatched here.
int largest_output_scale(wl_display* display) {
    OutputScales scales;
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    static const wl_registry_listener listener{on_output_global, on_global_remove};
    wl_registry_add_listener(registry, &listener, &scales);
    // The globals, then what each output says of itself.
    wl_display_roundtrip_queue(display, queue);
    wl_display_roundtrip_queue(display, queue);
    for (wl_output* output : scales.outputs) wl_output_release(output);
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    wl_event_queue_destroy(queue);
    return scales.largest;
}

// The Wayland display and surface behind `window`, or nulls when SDL cannot say.
std::pair<wl_display*, wl_surface*> wayland_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WAYLAND) {
        return {nullptr, nullptr};
    }
    return {info.info.wl.display, info.info.wl.surface};
}

class WaylandDisplay final : public DisplaySystem {
public:
    WaylandDisplay() {
        // Wayland offers SDL no plain window surface: the window's pixels go through a
        // streaming texture of SDL's renderer instead (EGL, in software where there is no GPU).
        // Drawing stays the same: a copy into the window surface, then an update.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "1");
    }

    // On outputs scaled by an integer factor (2 on a high-density screen) has the compositor
    // take the window's buffer at that scale: its 1024 × 768 pixels are the screen's own, pixel
    // for pixel, instead of each being doubled. The pointer's positions (surface coordinates)
    // then come in units of that many pixels.
    int match_output_scale(SDL_Window* window) override {
        const auto [display, surface] = wayland_window_of(window);
        if (display == nullptr) return 1;
        const int scale = largest_output_scale(display);
        // A buffer must divide by its scale; at a scale that does not divide 1024 × 768 (3) the
        // compositor scales the window as it would any other.
        int width_px = 0, height_px = 0;
        SDL_GetWindowSize(window, &width_px, &height_px);
        if (scale <= 1 || width_px % scale != 0 || height_px % scale != 0 ||
            wl_proxy_get_version(reinterpret_cast<wl_proxy*>(surface)) <
                WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION) {
            return 1;
        }
        // SDL, told nothing of high density, sets scale 1 once, when it maps the window, and
        // keeps the buffer 1024 × 768: the window is then 1024 / scale × 768 / scale of the
        // desktop's units, and the pointer's positions come in those units.
        wl_surface_set_buffer_scale(surface, scale);
        return scale;
    }

    void check_connection(SDL_Window* window) override {
        const auto [display, surface] = wayland_window_of(window);
        if (display == nullptr) return;
        const int error = wl_display_get_error(display);
        if (error == 0) return;
        const char* name = std::getenv("WAYLAND_DISPLAY");
        fail("lost the connection to the Wayland compositor",
             std::string(name != nullptr ? name : "wayland-0") + " closed it or went away (" +
                 std::strerror(error) + ")");
    }
    // The compositor gives the focus to a new window by itself, and a client may not take it.
    // It takes only whole buffers: the window's surface is the way to the screen.
};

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

void prepare_driver() {
    // Decorations come from libdecor's plugins, which print their own lines when none is
    // installed; a borderless window needs none, and plain xdg-shell serves it.
    SDL_SetHint(SDL_HINT_VIDEO_WAYLAND_ALLOW_LIBDECOR, "0");
    if (driver_ahead()) require_a_seat();
}

std::unique_ptr<DisplaySystem> display_system() { return std::make_unique<WaylandDisplay>(); }

}  // namespace carousel::platform::wayland
