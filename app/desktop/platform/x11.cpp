// The X11 display system: error handling that tells optional requests from essential ones, the
// no-decoration hint, the keyboard focus, and the first picture's quick way to the screen.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>

#include "fail.h"
#include "linux_parts.h"
#include "platform.h"

namespace carousel::platform::x11 {

namespace {

// The requests whose refusal the program can live with, by X request code: the keyboard focus
// (a window not yet viewable refuses it with BadMatch: fluxbox maps its frame after the
// client), raising and moving (a window manager may object), asking the window manager
// (_NET_ACTIVE_WINDOW) and the hints and title. SDL sends them too, on its own.
constexpr std::array<unsigned char, 4> kOptionalRequests{X_SetInputFocus, X_ConfigureWindow,
                                                         X_SendEvent, X_ChangeProperty};

bool is_optional(const XErrorEvent& error) {
    for (const unsigned char code : kOptionalRequests) {
        if (error.request_code == code) return true;
    }
    return false;
}

// Xlib calls this for every refused request whose sender installed no handler of its own (SDL
// installs its own around the requests it expects to fail).
int on_x_error(Display* display, XErrorEvent* error) {
    if (is_optional(*error)) return 0;
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    fail("the X server refused a request", std::string(text) + " (request " +
                                               std::to_string(error->request_code) + "." +
                                               std::to_string(error->minor_code) + ")");
}

// Xlib calls this when the connection to the X server breaks (the server ended or the socket
// closed). The display must not be touched again, which fail() does not.
int on_x_connection_lost(Display* display) {
    fail("lost the connection to the X server",
         std::string(DisplayString(display)) + " closed it or went away");
}

// The X display and window behind `window`, or nulls when SDL cannot say.
std::pair<Display*, Window> x_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return {nullptr, 0};
    }
    return {info.info.x11.display, info.info.x11.window};
}

// Waits until `window` is viewable, at most `limit`. A window manager that reparents may
// report the client mapped before its own frame is, and until then the window cannot take
// the focus.
void wait_until_viewable(Display* display, Window window, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, window, &attributes) == 0) return;
        if (attributes.map_state == IsViewable) return;
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Puts the no-decoration hint (_MOTIF_WM_HINTS) on the window, before it is mapped. SDL sets it
// only where the atom exists already, that is where a window manager ran before the program: a
// manager started later would frame the window and move its client area off (0, 0).
void forbid_decoration(SDL_Window* window) {
    const auto [display, xwindow] = x_window_of(window);
    if (display == nullptr) return;
    // The Motif hints as window managers read them: flags, functions, decorations, input mode,
    // status; only the decorations are given (flag 2), and they are none.
    const std::array<long, 5> hints{2, 0, 0, 0, 0};
    const Atom atom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, xwindow, atom, atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints.data()),
                    static_cast<int>(hints.size()));
}

// Raises the window and takes the keyboard focus, once the window can take it (viewable).
void raise_and_focus(SDL_Window* window) {
    const auto [display, xwindow] = x_window_of(window);
    if (display == nullptr) return;
    wait_until_viewable(display, xwindow, std::chrono::milliseconds(2000));
    // Through the window manager first (_NET_ACTIVE_WINDOW where it has one), then directly:
    // keys must work without a click. Either may be refused (see kOptionalRequests).
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
}

// Sends `picture` to the window in a plain image request and waits until the X server has drawn
// it. False, with nothing sent, when the window's visual does not take the picture's pixels as
// they are or the picture does not cover the window.
bool put_picture(SDL_Window* window, const SDL_Surface* picture) {
    const auto [display, xwindow] = x_window_of(window);
    if (display == nullptr) return false;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, xwindow, &attributes) == 0) return false;
    // The pixels must be what the window's visual takes, word for word (SDL's surface sends
    // them the same way): a true- or direct-colour visual with the picture's masks, stored at
    // 32 bits a pixel.
    const Visual* visual = attributes.visual;
    const SDL_PixelFormat* format = picture->format;
    if (visual == nullptr || (visual->c_class != TrueColor && visual->c_class != DirectColor) ||
        format->BytesPerPixel != 4 || visual->red_mask != format->Rmask ||
        visual->green_mask != format->Gmask || visual->blue_mask != format->Bmask ||
        picture->w < attributes.width || picture->h < attributes.height) {
        return false;
    }
    int format_count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &format_count);
    bool stored_as_32 = false;
    for (int i = 0; i < format_count; ++i) {
        if (formats[i].depth == attributes.depth) stored_as_32 = formats[i].bits_per_pixel == 32;
    }
    if (formats != nullptr) XFree(formats);
    if (!stored_as_32) return false;

    XImage image{};
    image.width = picture->w;
    image.height = picture->h;
    image.format = ZPixmap;
    image.data = static_cast<char*>(picture->pixels);
    // 32-bit words in this machine's byte order; Xlib swaps them where the server's differs.
    image.byte_order = SDL_BYTEORDER == SDL_LIL_ENDIAN ? LSBFirst : MSBFirst;
    image.bitmap_unit = 32;
    image.bitmap_bit_order = image.byte_order;
    image.bitmap_pad = 32;
    image.depth = attributes.depth;
    image.bytes_per_line = picture->pitch;
    image.bits_per_pixel = 32;
    image.red_mask = visual->red_mask;
    image.green_mask = visual->green_mask;
    image.blue_mask = visual->blue_mask;
    if (XInitImage(&image) == 0) return false;

    // One request, which the server draws whole: no other client sees the picture half drawn.
    // (Xlib splits it only where the server takes no request that long.)
    GC gc = XCreateGC(display, xwindow, 0, nullptr);
    XPutImage(display, xwindow, gc, &image, 0, 0, 0, 0, static_cast<unsigned>(attributes.width),
              static_cast<unsigned>(attributes.height));
    XFreeGC(display, gc);
    XSync(display, False);
    return true;
}

class X11Display final : public DisplaySystem {
public:
    X11Display() {
        XSetErrorHandler(on_x_error);
        XSetIOErrorHandler(on_x_connection_lost);
    }
    void prepare_window(SDL_Window* window) override { forbid_decoration(window); }
    bool put_first_picture(SDL_Window* window, const SDL_Surface* picture) override {
        return put_picture(window, picture);
    }
    void take_focus(SDL_Window* window) override { raise_and_focus(window); }
    // A lost connection ends the program in Xlib's handler already (on_x_connection_lost);
    // SDL's X11 framebuffer waits for the server after each present (XSync), and its pump reads
    // until the connection has nothing more: the rest is SDL's.
};

}  // namespace

std::unique_ptr<DisplaySystem> display_system() { return std::make_unique<X11Display>(); }

}  // namespace carousel::platform::x11
