#include "input_commands.h"

#include <cstdlib>

namespace carousel {

void on_key_press(PlaybackState& state, PlaybackWindow& window, std::uint16_t code) {
    if (code == kEscapeCode) window.end_program();
    for (const KeyCommand& binding : kKeyCommands) {
        if (binding.character == code) state.n = binding.command;
    }
}

void on_click(PlaybackState& state) {
    if (state.nm == 0) {
        state.n1 = state.n;
        state.mm1 = state.mm;
        state.m1 = state.m;
    }
    state.nm = (state.nm + 1) % 2;
    if (state.nm == 0) {
        state.n = state.n1;
        state.mm = state.mm1;
        state.m = state.m1;
    }
}

void on_pointer_move(PlaybackState& state, std::uint16_t /*button*/, std::uint16_t /*shift*/,
                     float x, float y) {
    if (state.nm == 0) {
        // Both products rounded to float, as the pace is a single-precision value.
        const float pace = (x * 30.0f) * y;
        state.k = pace;
    } else {
        state.k = kScrubPace;
        state.n = (y >= state.yyy) ? kStepForward : kStepBack;
        state.yyy = y;
    }
}

void on_double_click(PlaybackWindow& window) {
    window.end_program();
    std::abort();  // not reached: end_program does not return, which the compiler cannot see
}

}  // namespace carousel
