#include "web_window.h"

#include <emscripten.h>

#include <string>

#include "input_translation.h"
#include "window_title.h"

namespace {

// The functions below run in the worker, in JavaScript, on the objects worker.js sets up.
// clang-format off

// Sets the element's title.
EM_JS(void, set_page_title, (const char* title, int length), {
    postMessage({ title: UTF8ToString(title, length) });
});

// 1 when the element asked for a start stopped on picture 0 (reduced motion).
EM_JS(int, stopped_at_start, (), {
    return Module.stoppedAtStart ? 1 : 0;
});

// Waits for the browser's decoding of picture `index`: 1 once the element has it, 0 if it does
// not decode.
EM_ASYNC_JS(int, wait_for_decoding, (int index), {
    return (await Module.waitForDecoding(index)) ? 1 : 0;
});

// Notes that the program shows picture `index`, whose pass's count lasts `count_ns` (negative:
// none follows).
EM_JS(void, show_in_element, (int index, double count_ns), {
    Module.show(index, count_ns);
});

// The pump's bookkeeping: 1 when the program must wait (wait_for_pass) before it takes input.
EM_JS(int, pass_ends, (), {
    return Module.passEnds();
});

// Waits as pass_ends said, giving the browser its turns: ASYNCIFY unwinds the stack, the worker
// sleeps or runs what it has queued (the element's input messages first), and the program
// resumes here.
EM_ASYNC_JS(void, wait_for_pass, (), {
    await Module.waitForPass();
});

// Takes the oldest input waiting that arrived by the pump's time: its kind (WebInput), and its
// numbers in `values` (4 ints).
EM_JS(int, take_input, (int* values), {
    const input = Module.input.shift();
    if (!input) return 0;
    for (let i = 0; i < 4; i++) HEAP32[(values >> 2) + i] = input[i + 1] | 0;
    return input[0];
});

// Tells the element the program ended with `status` (after `line` if not empty), and never
// returns: the element ends the worker.
EM_ASYNC_JS(void, end_in_page, (int status, const char* line), {
    Module.end(status, line ? UTF8ToString(line) : "");
    await new Promise(() => {});
});

// clang-format on

}  // namespace

namespace carousel {

void no_count(double /*pace*/) {}

WebWindow::WebWindow() {
    set_page_title(kWindowTitle.data(), static_cast<int>(kWindowTitle.size()));
}

StartMode WebWindow::start_mode() const {
    return stopped_at_start() != 0 ? StartMode::kStoppedOnFirstPicture : StartMode::kRunning;
}

void WebWindow::load_picture(int /*i*/) {}

void WebWindow::next_pump_in(std::int64_t ns) { count_ns_ = ns; }

void WebWindow::show_picture(int picture) {
    const auto i = static_cast<std::size_t>(picture);
    if (!decoded_.at(i)) {
        // Only the first time: the browser decodes the pictures while the first passes run.
        if (wait_for_decoding(picture) == 0) {
            const std::string line = "carousel: picture " + std::to_string(i) + " (Image" +
                                     std::to_string(i + 1) + ".jpg): the browser cannot decode it";
            end_in_page(1, line.c_str());
            __builtin_unreachable();
        }
        decoded_[i] = true;
    }
    show_in_element(picture, static_cast<double>(count_ns_));
}

void WebWindow::pump_events(PlaybackInput& input) {
    count_ns_ = -1;  // the pumps of the start sequence follow no count
    if (pass_ends() != 0) wait_for_pass();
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
