// Windows. The window itself needs nothing SDL does not do: borderless at (0, 0) puts the
// client area at the screen's top-left corner, and SDL gives a skip-taskbar window a hidden
// owner, which keeps it off the taskbar.
#include <windows.h>

#include <string>

#include "frame_decoder.h"
#include "platform.h"

namespace carousel::platform {

// Nothing process-wide to settle: the libraries read no setting of ours from the environment.
void settle_process() {}

void before_video_init() {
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
}

void after_video_init(const char* /*driver*/) {}

std::string display_failure() {
    std::string why = "the Windows desktop refused (SDL: ";
    why += SDL_GetError();
    why += ")";
    return why;
}

void after_window_shown(SDL_Window* window) {
    // Keys must work without a click: bring the window to the front with the keyboard focus.
    SDL_RaiseWindow(window);
}

// The window's surface is the only way to the screen here.
bool put_first_picture(SDL_Window* /*window*/, const SDL_Surface* /*picture*/) {
    return false;
}

void before_pump() {}

unsigned decode_thread_count() { return hardware_thread_count(); }

void report_failure(const std::string& line) {
    // A GUI program started from Explorer or a shortcut has no stderr: tell the user in a
    // message box. Started from a console, with stderr redirected, or under the tests, the
    // line on stderr is enough, and a box would wait for a click that never comes.
    const HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    if (error_output == nullptr || error_output == INVALID_HANDLE_VALUE) {
        MessageBoxA(nullptr, line.c_str(), "carousel", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
}

}  // namespace carousel::platform
