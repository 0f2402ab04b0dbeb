// The web browser: WebAssembly built with emscripten. SDL's emscripten driver draws into the
// page's canvas (#canvas) and takes keys from the whole page and the pointer from the canvas.
#include <emscripten.h>

#include <string>

#include "platform.h"

namespace carousel::platform {

void before_video_init() {
    // SDL's default keyboard target is the whole page, so keys work without a click first.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "emscripten");
}

void after_video_init(const char* /*driver*/) {}

std::string display_failure() {
    return std::string("the browser refused the canvas (SDL: ") + SDL_GetError() + ")";
}

void after_window_shown(SDL_Window* /*window*/) {}

void after_pump() {
    // The browser paints, delivers input and stays responsive only when the program returns to
    // it. The loop never returns, so each pump gives it one turn: with ASYNCIFY this unwinds the
    // stack, lets the browser run its queued tasks, and resumes here.
    emscripten_sleep(0);
}

// The page is built without threads (they would need special headers from the web server).
unsigned decode_thread_count() { return 0; }

}  // namespace carousel::platform
