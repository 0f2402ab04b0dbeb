// The window `Carousel` in a web browser, without SDL: the program of one <carousel-turntable>
// element, in a worker of its own (worker.js). The element (carousel-turntable.js) fetches the
// pictures from its src, has the browser decode them off both threads, draws the picture the
// program shows and forwards the user's input. The pause counts nothing here: the window knows
// each pass's count length and sleeps in its pump, running the passes of one display frame back
// to back (worker.js), so the program does not spin a core.
#pragma once

#include <array>
#include <cstdint>

#include "playback.h"
#include "playback_state.h"
#include "playback_window.h"

namespace carousel {

// What the element forwards to the program, as it reaches the worker: the first number of each
// input message. carousel-turntable.js sends these values.
enum class WebInput : int {
    kNone = 0,         // the queue is empty
    kKey = 1,          // a typed character: its 16-bit code (Escape 27)
    kClick = 2,        // a pointer button released over the element
    kMove = 3,         // the pointer moved: x and y in the picture's pixels (then buttons and
                       // shift state, which nothing uses)
    kDoubleClick = 4,  // the second press of a double-click
};

// The web's pause count: none. The window waits out the count's length in its pump instead.
void no_count(double pace);

class WebWindow final : public PlaybackWindow {
public:
    // Gives the element the title text; the element fetches and decodes the pictures itself.
    WebWindow();

    // How the element wants the start to end: stopped on picture 0 under reduced motion.
    StartMode start_mode() const;

    // Returns at once: the browser may still be decoding picture i, and show_picture waits for
    // it the first time.
    void load_picture(int i) override;
    // Notes picture i as shown at its pass's time; the element gets the last picture shown
    // before each wait, and draws it in the browser's next frame. The first time, waits (giving
    // the browser its turns) until the browser has decoded the picture; a picture that does not
    // decode ends the program with status 1 and a "carousel: ..." line in the element.
    void show_picture(int i) override;
    // Waits out the count of the pass (or gives the browser one turn), then hands every input
    // that arrived by the count's end to `input` in arrival order.
    void pump_events(PlaybackInput& input) override;
    // Tells the element that the program ended with status 0; nothing returns into the caller.
    [[noreturn]] void end_program() override;
    // Keeps the length of the count that follows the next picture, for its pump.
    void next_pump_in(std::int64_t ns) override;

private:
    std::array<bool, kFrameCount> decoded_{};  // the browser has decoded picture i
    std::int64_t count_ns_ = -1;               // the coming count's length; -1: no count
};

}  // namespace carousel
