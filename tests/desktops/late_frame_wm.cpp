// A minimal window manager that maps each client inside a frame it shows only `delay` ms
// later, as fluxbox does for a moment: the client is told it is mapped while it is not yet
// viewable, so a focus request made then is refused (BadMatch). When the frame appears, the
// manager gives the client the keyboard focus, as managers do with new windows.
// Usage: late_frame_wm DELAY_MS   (on $DISPLAY; runs until the server ends or SIGTERM)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct PendingFrame {
    Window frame;
    Window client;
    Clock::time_point show_at;
};

int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Says, the EWMH way, that a window manager runs: clients then ask it for the focus.
void announce(Display* display, Window root) {
    const Window check = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom supporting = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    XChangeProperty(display, root, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XChangeProperty(display, check, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XChangeProperty(display, check, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("late-frame"), 10);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: late_frame_wm DELAY_MS\n", stderr);
        return 2;
    }
    const auto delay = std::chrono::milliseconds(std::atoi(argv[1]));
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("late_frame_wm: cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    announce(display, root);
    XSync(display, False);

    std::vector<PendingFrame> pending;
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapRequest) {
                const Window client = event.xmaprequest.window;
                XWindowAttributes a;
                if (XGetWindowAttributes(display, client, &a) == 0) continue;
                const Window frame =
                    XCreateSimpleWindow(display, root, a.x, a.y, static_cast<unsigned>(a.width),
                                        static_cast<unsigned>(a.height), 0, 0, 0);
                XReparentWindow(display, client, frame, 0, 0);
                XMapWindow(display, client);  // the client sees MapNotify; it is not viewable
                pending.push_back({frame, client, Clock::now() + delay});
            } else if (event.type == ConfigureRequest) {
                XWindowChanges changes{};
                changes.x = event.xconfigurerequest.x;
                changes.y = event.xconfigurerequest.y;
                changes.width = event.xconfigurerequest.width;
                changes.height = event.xconfigurerequest.height;
                XConfigureWindow(display, event.xconfigurerequest.window,
                                 static_cast<unsigned>(event.xconfigurerequest.value_mask) &
                                     (CWX | CWY | CWWidth | CWHeight),
                                 &changes);
            }
        }
        const auto now = Clock::now();
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->show_at <= now) {
                XMapWindow(display, it->frame);
                XSync(display, False);
                XSetInputFocus(display, it->client, RevertToPointerRoot, CurrentTime);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        XFlush(display);
        // Wait for the next event, or the next frame due.
        const int fd = ConnectionNumber(display);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 10000};
        // A server gone shows at the next XPending, which ends the process through Xlib.
        if (select(fd + 1, &readable, nullptr, nullptr, &wait) < 0) return 1;
    }
}
