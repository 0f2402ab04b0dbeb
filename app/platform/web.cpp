// The web browser: WebAssembly built with emscripten. SDL's emscripten driver draws into the
// page's canvas (#canvas) and takes keys from the whole page and the pointer from the canvas.
#include <emscripten.h>

#include <string>

#include "platform.h"

namespace {

// Gives the browser one turn and comes back: ASYNCIFY unwinds the stack, the browser runs what
// it has queued (input events first), and the program resumes here. A message to ourselves,
// not a zero timeout: browsers hold nested zero timeouts back by 4 ms each.
// clang-format off
EM_ASYNC_JS(void, yield_to_browser, (), {
    if (!Module.carouselYield) Module.carouselYield = new MessageChannel();
    const channel = Module.carouselYield;
    await new Promise((resolve) => {
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
    });
});
// clang-format on

}  // namespace

namespace carousel::platform {

// A page has no process environment of its own to settle.
void settle_process() {}

void before_video_init() {
    // SDL's default keyboard target is the whole page, so keys work without a click first.
    // SDL also gives the browser a turn after each picture it presents, so each picture is
    // painted as soon as it is drawn.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "emscripten");
}

void after_video_init(const char* /*driver*/) {}

std::string display_failure() {
    return std::string("the browser refused the canvas (SDL: ") + SDL_GetError() + ")";
}

void after_window_shown(SDL_Window* /*window*/) {}

// The canvas is drawn through the window's surface only.
bool put_first_picture(SDL_Window* /*window*/, const SDL_Surface* /*picture*/) {
    return false;
}

// The browser paints the canvas at its next frame whatever the program does.
void after_present(SDL_Window* /*window*/) {}

void before_pump() {
    // The loop never returns to the browser, so input reaches SDL only while it yields: once
    // before each pump, so the pump sees what arrived during the pause.
    yield_to_browser();
}

// The page is built without threads (they would need special headers from the web server).
unsigned decode_thread_count() { return 0; }

// The page shows the "carousel:" line it reads from stderr in place of the canvas.
void report_failure(const std::string& /*line*/) {}

}  // namespace carousel::platform
