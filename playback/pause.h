// The pause between two pictures: a count from 0 to the pace, each step 100 ns of wall time.
#pragma once

#include <cstdint>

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

// How the pause counts to `pace`. The program's is busy_count; a window whose thread must not
// spin (a browser's) may give its own.
using PauseCount = void (*)(double pace);

// Busy count from 0 while the counter is not greater than `bound` (read once): floor(bound) + 1
// steps for bound >= 0, none below 0. Every step runs; after each kStepsPerClockRead steps (and
// after the last) the count waits on `clock` until those steps' kCountStepNs slots have passed,
// so it lasts steps x 100 ns (plus at most two readings) however fast the CPU is and however
// much a clock reading costs.
// Returns the steps.
std::uint64_t count_to(double bound, MonotonicClock clock = steady_clock_ns);

// The pause's count as the program does it: count_to(pace) on the steady clock.
void busy_count(double pace);

// Nominal wall time of the pause's count for `pace`: (floor(pace) + 1) x kCountStepNs, none
// below 0 (and for NaN), capped at a day. A window uses it to know how long the loop is away.
std::int64_t count_length_ns(double pace);

}  // namespace carousel
