// What the playback needs from its window. The program implements it over SDL2
// (app/desktop/carousel_window) and in a browser (app/web/web_window); the core tests with a
// scripted double. Pictures are indices 0 .. 23: picture i is the embedded Image(i+1).
#pragma once

#include <cstdint>

#include "playback_input.h"

namespace carousel {

class PlaybackWindow {
public:
    virtual ~PlaybackWindow() = default;

    // Makes picture i ready to show; may wait for its decoding; ends the program on failure.
    virtual void load_picture(int i) = 0;
    // Shows picture i at its own size from the top-left corner, replacing what was shown.
    virtual void show_picture(int i) = 0;
    // Delivers every pending event to `input` in arrival order; returns when none is left.
    virtual void pump_events(PlaybackInput& input) = 0;
    // Ends the program at once: no further input is delivered and nothing returns.
    [[noreturn]] virtual void end_program() = 0;
    // Said before each show_picture: the next pump comes after a count of about `ns`
    // nanoseconds, for a window that may hold a shown picture back until then.
    virtual void next_pump_in(std::int64_t ns) { static_cast<void>(ns); }
};

}  // namespace carousel
