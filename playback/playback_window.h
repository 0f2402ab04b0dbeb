// What the playback engine needs from its window. The program implements it over
// SDL2 (app/desktop/carousel_window); the core tests implement it with a scripted double.
#pragma once

namespace carousel {

// A decoded picture, defined by whoever implements the window.
struct Picture;

class PlaybackWindow {
public:
    virtual ~PlaybackWindow() = default;

    // The decoded picture carried by holder Image(i+1), i in 0 .. 23: the same object on every
    // call.
    virtual const Picture* holder_picture(int i) = 0;
    // Make Picture1 display `picture` at its own size from the top-left corner, replacing what was
    // shown.
    virtual void show_picture(const Picture* picture) = 0;
    // Deliver every pending event to its handler in arrival order; return when none is left.
    virtual void pump_events() = 0;
    // End the program at once: no further handler runs and nothing returns into the caller.
    [[noreturn]] virtual void end_program() = 0;
};

}  // namespace carousel
