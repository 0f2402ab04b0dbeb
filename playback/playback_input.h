// The input the playback takes, in the terms of its rules. A window turns its platform's
// events into these calls, in arrival order, during a pump (PlaybackWindow::pump_events).
#pragma once

namespace carousel {

class PlaybackInput {
public:
    virtual ~PlaybackInput() = default;

    // A typed character, as its 16-bit code (Escape is 27).
    virtual void key(char16_t code) = 0;
    // A press and release of a pointer button over the picture area.
    virtual void click() = 0;
    // The pointer moved to (x, y) in picture-area units: 0 .. 14.88 across, 0 .. 29.84 down,
    // beyond while a button is held and the pointer dragged outside.
    virtual void move_to(float x, float y) = 0;
    // The second press of a double-click (its first press's click came before).
    virtual void double_click() = 0;
};

}  // namespace carousel
