// The playback: the one object that owns the playback state and the frame table, runs the
// start sequence and the endless loop, and takes the window's input. It drives its window only
// through PlaybackWindow (load, show, pump, end) and knows nothing of SDL or the browser.
#pragma once

#include <array>

#include "pause.h"
#include "playback_input.h"
#include "playback_state.h"
#include "playback_window.h"

namespace carousel {

// How the start sequence ends.
enum class StartMode {
    kRunning,                // the pictures run forward at the start pace
    kStoppedOnFirstPicture,  // picture 0 stays until input (a browser's reduced motion)
};

class Playback final : public PlaybackInput {
public:
    // A playback of `window`'s pictures whose pause counts through `pause_count`.
    explicit Playback(PlaybackWindow& window, PauseCount pause_count = busy_count);

    // The start sequence, then the loop for good. The program ends only through
    // PlaybackWindow::end_program, from input (Escape, double-click).
    [[noreturn]] void run(StartMode start = StartMode::kRunning);

    // The start sequence: loads picture 0 and shows it at once, then loads pictures 1 .. 23
    // with one pump after each (23 pumps), then sets the start run and the start pace: whatever
    // input wrote to those two while loading is overwritten.
    void start(StartMode start = StartMode::kRunning);
    // One pass of the loop: applies the pending command and moves to the next picture, shows
    // it, then pauses.
    void pass();
    // The pause: counts to the pace, then pumps events once.
    void pause();

    // Escape ends the program; a bound character writes its command for the next pass.
    void key(char16_t code) override;
    // Enters or leaves scrub mode.
    void click() override;
    // Sets the pace from the position, or in scrub mode steps by the vertical direction.
    void move_to(float x, float y) override;
    // Ends the program.
    [[noreturn]] void double_click() override;

    // The state as the rules left it.
    const PlaybackState& state() const { return state_; }

private:
    // Shows the picture of the frame table at `frame`, saying first how long the pause after it
    // lasts.
    void show(int frame);

    PlaybackWindow& window_;
    PauseCount pause_count_;
    PlaybackState state_;
    // The frame table: entry i is the picture shown for frame i (picture i), set when the start
    // sequence has loaded it.
    std::array<int, kFrameCount> frame_table_{};
};

}  // namespace carousel
