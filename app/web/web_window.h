// The window `Carousel` in a web browser, without SDL. The program runs in a worker thread of
// the page (worker.js), so its busy pause never holds up the page's painting; the page
// (index.html) owns the canvas that is Picture1, draws the picture the program shows and
// forwards the user's input. The browser decodes the JPEG pictures itself, off both threads.
#pragma once

#include <array>

#include "playback_state.h"
#include "playback_window.h"

namespace carousel {

// What the page forwards to the program, as it reaches the worker: the first number of each
// input message. index.html sends these values.
enum class WebInput : int {
    kNone = 0,         // the queue is empty
    kKey = 1,          // a typed character: its 16-bit code (Escape 27)
    kClick = 2,        // a pointer button released over the canvas, or a tap
    kMove = 3,         // the pointer moved: x and y in canvas pixels (then buttons and shift
                       // state, which nothing uses)
    kDoubleClick = 4,  // the second press of a double-click
};

class WebWindow final : public PlaybackWindow {
public:
    // Gives the page the title text and the 23 embedded pictures 1 .. 23 (the page has picture
    // 0, which it showed before the program started); the page has the browser decode them off
    // its main thread, after picture 0, while the start sequence and the first passes run.
    WebWindow();

    // Returns at once: the browser may still be decoding picture i, and show_picture waits for
    // it the first time.
    void load_picture(int i) override;
    // Asks the page to draw picture i on the canvas: the page draws it in the browser's next
    // frame, so it is painted in that frame. The picture already on the canvas is not sent
    // again. At the start, waits (giving the browser its turns) until the browser has decoded
    // the picture; a picture that does not decode ends the program with status 1 and a
    // "carousel: ..." line in the page.
    void show_picture(int i) override;
    // Gives the browser a turn, so that input the page forwarded reaches the worker, then hands
    // every input waiting to `input` in arrival order.
    void pump_events(PlaybackInput& input) override;
    // Tells the page that the program ended with status 0; nothing returns into the caller.
    [[noreturn]] void end_program() override;

private:
    std::array<bool, kFrameCount> decoded_{};  // the browser has decoded picture i
    int on_canvas_ = -1;                       // the picture the page shows; -1: none yet
};

}  // namespace carousel
