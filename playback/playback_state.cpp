#include "playback_state.h"

namespace carousel {

void PlaybackState::advance() {
    // Separate tests, not alternatives: each sees what the one before it left. A run command
    // steps once here and once more at the end, so its first pass moves two pictures.
    if (run.state == RunState::kRunBackward) {
        frame = step_back(frame);
        run = {.state = RunState::kRunning, .backward_by_command = true};
    }
    if (run.state == RunState::kRunForward) {
        frame = step_forward(frame);
        run = {.state = RunState::kRunning, .forward_by_command = true};
    }
    if (run.state == RunState::kStepBack) {
        if (!run.by_command()) frame = step_back(frame);
        run = {};  // stopped, neither flag set
    }
    if (run.state == RunState::kStepForward) {
        if (!run.by_command()) frame = step_forward(frame);
        run = {};
    }
    // Only kRunning and kStopped are left here.
    if (run.state == RunState::kRunning && !run.backward_by_command) frame = step_forward(frame);
    if (run.backward_by_command) frame = step_back(frame);
}

void PlaybackState::take_key(char16_t code) {
    for (const KeyCommand& binding : kKeyCommands) {
        if (binding.character == code) run.state = binding.command;
    }
}

void PlaybackState::toggle_scrub() {
    if (scrubbing) {
        run = run_before_scrub;
    } else {
        run_before_scrub = run;
    }
    scrubbing = !scrubbing;
}

void PlaybackState::follow_pointer(float x, float y) {
    if (!scrubbing) {
        // Both products rounded to float, as the pace is a single-precision value.
        const float pointer_pace = (x * 30.0f) * y;
        pace = pointer_pace;
        return;
    }
    pace = kScrubPace;
    run.state = (y >= scrub_height) ? RunState::kStepForward : RunState::kStepBack;
    scrub_height = y;
}

}  // namespace carousel
