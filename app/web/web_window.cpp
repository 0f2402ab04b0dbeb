#include "web_window.h"

#include <emscripten.h>

#include <string>

#include "embedded_frames.h"
#include "input_translation.h"
#include "window_title.h"

namespace {

// The functions below run in the worker, in JavaScript, on the objects worker.js sets up.
// clang-format off

// Sets the page's title.
EM_JS(void, set_page_title, (const char* title, int length), {
    postMessage({ title: UTF8ToString(title, length) });
});

// Hands picture `index` to the browser's decoder, from its JPEG bytes.
EM_JS(void, start_decoding, (int index, const unsigned char* jpeg, int size), {
    Module.decodePicture(index, HEAPU8.subarray(jpeg, jpeg + size));
});

// Waits for the browser's decoding of picture `index`: 1 once the page has it, 0 if it does not
// decode.
EM_ASYNC_JS(int, wait_for_decoding, (int index), {
    return (await Module.decoded[index]) ? 1 : 0;
});

// Asks the page to draw picture `index`, saying when it was shown (ms since the epoch).
EM_JS(void, draw_in_page, (int index), {
    postMessage({ show: index, at: performance.timeOrigin + performance.now() });
});

// Gives the browser one turn and comes back: ASYNCIFY unwinds the stack, the worker runs what
// it has queued (the page's input messages first), and the program resumes here.
EM_ASYNC_JS(void, yield_to_browser, (), {
    await Module.nextTurn();
});

// Takes the oldest input waiting: its kind (WebInput), and its numbers in `values` (4 ints).
EM_JS(int, take_input, (int* values), {
    const input = Module.input.shift();
    if (!input) return 0;
    for (let i = 0; i < 4; i++) HEAP32[(values >> 2) + i] = input[i + 1] | 0;
    return input[0];
});

// Tells the page the program ended with `status` (after `line` if not empty), and never
// returns: the page ends the worker.
EM_ASYNC_JS(void, end_in_page, (int status, const char* line), {
    Module.end(status, line ? UTF8ToString(line) : "");
    await new Promise(() => {});
});

// clang-format on

}  // namespace

namespace carousel {

WebWindow::WebWindow() {
    set_page_title(kWindowTitle.data(), static_cast<int>(kWindowTitle.size()));
    // Picture 0 is the page's own (Image1.jpg beside the program): the browser decodes it while
    // this program loads. The others go to the page from here.
    for (int i = 1; i < kFrameCount; ++i) {
        const auto jpeg = embedded_frame(i);
        start_decoding(i, jpeg.data(), static_cast<int>(jpeg.size()));
    }
}

void WebWindow::load_picture(int /*i*/) {}

void WebWindow::show_picture(int picture) {
    if (picture == on_canvas_) return;
    const auto i = static_cast<std::size_t>(picture);
    if (!decoded_.at(i)) {
        // Only at the start: the browser decodes the pictures while the first passes run.
        if (wait_for_decoding(picture) == 0) {
            const std::string line = "carousel: picture " + std::to_string(i) + " (Image" +
                                     std::to_string(i + 1) + ".jpg): the browser cannot decode it";
            end_in_page(1, line.c_str());
            __builtin_unreachable();
        }
        decoded_[i] = true;
    }
    draw_in_page(picture);
    on_canvas_ = picture;
}

void WebWindow::pump_events(PlaybackInput& input) {
    yield_to_browser();
    int values[4] = {};
    for (;;) {
        switch (static_cast<WebInput>(take_input(values))) {
            case WebInput::kNone:
                return;
            case WebInput::kKey:
                input.key(static_cast<char16_t>(values[0]));
                break;
            case WebInput::kClick:
                input.click();
                break;
            case WebInput::kMove: {
                const AreaPoint point = pointer_to_area_units(values[0], values[1]);
                input.move_to(point.x, point.y);
                break;
            }
            case WebInput::kDoubleClick:
                input.double_click();
                break;
        }
    }
}

void WebWindow::end_program() {
    end_in_page(0, nullptr);
    __builtin_unreachable();
}

}  // namespace carousel
