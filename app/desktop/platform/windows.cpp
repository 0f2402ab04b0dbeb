// Windows. The window itself needs nothing SDL does not do: borderless at (0, 0) puts the
// client area at the screen's top-left corner, and SDL gives a skip-taskbar window a hidden
// owner, which keeps it off the taskbar.
#include <windows.h>

#include <string>

#include "fail.h"
#include "platform.h"

namespace carousel::platform {

namespace {

// A GUI program started from Explorer or a shortcut has no stderr: tell the user in a message
// box. Started from a console, with stderr redirected, or under the tests, the line on stderr is
// enough, and a box would wait for a click that never comes.
void show_in_message_box(const char* line) {
    const HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    if (error_output == nullptr || error_output == INVALID_HANDLE_VALUE) {
        MessageBoxA(nullptr, line, "carousel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
}

class WindowsDisplay final : public DisplaySystem {
public:
    // Brings the window to the front with the keyboard focus.
    void take_focus(SDL_Window* window) override { SDL_RaiseWindow(window); }

    void finish_present(SDL_Window* /*window*/) override {
        // SDL's present is one BitBlt onto the window's DC. Windows may batch GDI calls per
        // thread; GdiFlush sends them now.
        GdiFlush();
        // Wine draws that BitBlt into the window's surface only, and copies the surface to the X
        // server the next time the thread looks at its message queue and finds no new input.
        // Left to the next pump, that copy comes right before the next picture is drawn into the
        // same shared memory, and the X server, reading it a moment later, now and then gets the
        // next picture instead: one picture never reaches the screen, and the one before stays
        // for two. A look at the queue here, which takes no message out, has the copy made now,
        // a whole pause ahead of the next picture. Input that arrived just now is taken in by the
        // first look and holds the copy back; the second then makes it.
        GetInputState();
        GetInputState();
    }

    void take_waiting_events() override {
        // Every message in the queue, and what handling them posts (the characters of key
        // presses), goes to SDL's window procedure, which turns it into SDL events, until the
        // queue is empty. Under Wine the X server's input becomes messages inside PeekMessage,
        // which reads the X connection again before it reports an empty queue: input waiting at
        // the X server is taken in too. The bound only keeps a flood that never ends from
        // holding the pump for good: it lies far above what a user's keys and pointer queue up
        // in the longest pause (the start pace's, about 100 ms).
        constexpr int kMostMessagesPerPump = 10'000;
        MSG message;
        for (int handled = 0; handled < kMostMessagesPerPump &&
                              PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0;
             ++handled) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // Per-monitor DPI aware: the window's pixels are the screen's already. A broken desktop
    // ends SDL's calls with errors, which the window reports. The window's surface is the only
    // way to the screen here.
};

}  // namespace

void prepare_for_sdl() {
    // Nothing process-wide to settle: the libraries read no setting of ours from the
    // environment.
    report_failures_through(show_in_message_box);
    // main() is ours (SDL_MAIN_HANDLED): say so, as SDL's own WinMain would.
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "windows");
    // Per-monitor DPI aware, without SDL's own scaling: on a screen scaled above 100 % the
    // window is still 1024 x 768 real pixels and each picture is drawn pixel for pixel, instead
    // of being stretched by the system. A manifest would do the same; the hint keeps it here.
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "0");
    // A double-click as the user set it up in the system: the time in ms, and the distance
    // in pixels (the system gives the width of a box centred on the first click).
    SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, std::to_string(GetDoubleClickTime()).c_str());
    SDL_SetHint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS,
                std::to_string(GetSystemMetrics(SM_CXDOUBLECLK) / 2).c_str());
    // The message loop is ours (take_waiting_events). SDL's own stops reading the queue once it
    // has handled four messages stamped later than the tick count at the pump's start, and
    // leaves the rest for the next pump. Under Wine that befalls keys typed just before a pump:
    // the character TranslateMessage posts for a key bears the time it was posted, during the
    // pump, and the key's own messages bear the X server's time of the key as Wine converts it,
    // which often lies after that tick count too. "-" and "*" typed together then act in two
    // pumps and run backward two pictures instead of stepping forward one.
    SDL_SetHint(SDL_HINT_WINDOWS_ENABLE_MESSAGELOOP, "0");
}

std::string why_no_display() {
    std::string why = "the Windows desktop refused (SDL: ";
    why += SDL_GetError();
    why += ")";
    return why;
}

std::unique_ptr<DisplaySystem> display_system_for(std::string_view /*driver*/) {
    return std::make_unique<WindowsDisplay>();
}

}  // namespace carousel::platform
