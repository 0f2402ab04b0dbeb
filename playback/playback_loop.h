// The playback engine: the start sequence, one pass of the endless loop, and the pause.
#pragma once

#include <array>
#include <cstdint>

#include "playback_state.h"
#include "playback_window.h"

namespace carousel {

// Wall time of one step of the pause's count, on every machine.
inline constexpr std::int64_t kCountStepNs = 100;

// The frame table: entry i refers to the picture of holder Image(i+1); it copies nothing.
using FrameTable = std::array<const Picture*, kFrameCount>;

// The window's first activation: fills `pics` (showing picture 0 at once and pumping events
// after each further entry), sets the start values and runs the loop. Never returns; the
// program ends only through PlaybackWindow::end_program from a handler.
[[noreturn]] void run_playback(PlaybackState& state, FrameTable& pics, PlaybackWindow& window);

// One pass of the loop: apply the pending command and pick the next index (advance_frame),
// show that picture, then pause (delay).
void playback_pass(PlaybackState& state, const FrameTable& pics, PlaybackWindow& window);

// Steps 1 to 6 of a pass: apply at most one pending command and move `l` by the run rules.
void advance_frame(PlaybackState& state);

// The pause: count from 0 to `k`, then pump events once.
void delay(const PlaybackState& state, PlaybackWindow& window);

// Busy count from 0 while the counter is not greater than `bound` (read once): floor(bound) + 1
// steps for bound >= 0, none below 0. Each step waits for its own kCountStepNs slot on the
// monotonic clock, so the count lasts steps x 100 ns however fast the CPU is. Returns the steps.
std::uint64_t count_to(double bound);

}  // namespace carousel
