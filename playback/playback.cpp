#include "playback.h"

#include <cstdlib>

namespace carousel {

Playback::Playback(PlaybackWindow& window, PauseCount pause_count)
    : window_(window), pause_count_(pause_count) {}

void Playback::run(StartMode start_mode) {
    start(start_mode);
    for (;;) pass();
}

void Playback::start(StartMode start_mode) {
    window_.load_picture(0);
    frame_table_[0] = 0;
    show(0);  // picture 0 is on screen while the rest load
    for (int i = 1; i < kFrameCount; ++i) {
        window_.load_picture(i);
        frame_table_[static_cast<std::size_t>(i)] = i;
        window_.pump_events(*this);
    }
    // Only these two: the frame, the run flags and scrub mode stay as loading left them.
    state_.run.state = start_mode == StartMode::kRunning ? RunState::kRunning : RunState::kStopped;
    state_.pace = kStartPace;
}

void Playback::pass() {
    state_.advance();
    show(state_.frame);
    pause();
}

void Playback::pause() {
    pause_count_(state_.pace);
    window_.pump_events(*this);
}

void Playback::show(int frame) {
    window_.next_pump_in(count_length_ns(state_.pace));
    window_.show_picture(frame_table_.at(static_cast<std::size_t>(frame)));
}

void Playback::key(char16_t code) {
    if (code == kEscapeCode) window_.end_program();
    state_.take_key(code);
}

void Playback::click() { state_.toggle_scrub(); }

void Playback::move_to(float x, float y) { state_.follow_pointer(x, y); }

void Playback::double_click() {
    window_.end_program();
    std::abort();  // not reached: end_program does not return, which the compiler cannot see
}

}  // namespace carousel
