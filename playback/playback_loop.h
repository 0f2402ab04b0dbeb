// The playback engine: the start sequence, one pass of the endless loop, and the pause.
#pragma once

#include <array>
#include <cstdint>

#include "playback_state.h"
#include "playback_window.h"

namespace carousel {

// Wall time of one step of the pause's count, on every machine.
inline constexpr std::int64_t kCountStepNs = 100;
// Steps counted between two readings of the clock: 6.4 us of count, far more than a reading
// costs anywhere the program runs (about 20 ns natively, 116 ns under Wine, 1 us in a browser).
inline constexpr std::uint64_t kStepsPerClockRead = 64;

// A monotonic clock: nanoseconds since some fixed point.
using MonotonicClock = std::int64_t (*)();
// The system's monotonic clock.
std::int64_t steady_clock_ns();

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

// Nominal wall time of the pause's count for pace `k`: (floor(k) + 1) x kCountStepNs, none below
// 0 (and for NaN), capped at a day. The window uses it to know how long the loop will be away.
std::int64_t count_length_ns(double k);

// Busy count from 0 while the counter is not greater than `bound` (read once): floor(bound) + 1
// steps for bound >= 0, none below 0. Every step runs; after each kStepsPerClockRead steps (and
// after the last) the count waits on `clock` until those steps' kCountStepNs slots have passed,
// so it lasts steps x 100 ns (plus at most two readings) however fast the CPU is and however
// much a clock reading costs.
// Returns the steps.
std::uint64_t count_to(double bound, MonotonicClock clock = steady_clock_ns);

}  // namespace carousel
