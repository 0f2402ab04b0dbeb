#include "playback_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace carousel {

namespace {

// Tell the core we are spinning, so the other hardware thread is not starved.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

void advance_frame(PlaybackState& s) {
    // Separate tests, not alternatives: each sees what the one before it left.
    if (s.n == kRunBackward) {
        s.l = (s.l + 23) % kFrameCount;
        s.mm = 0;
        s.m = 1;
        s.n = kRunning;
    }
    if (s.n == kRunForward) {
        s.l = (s.l + 1) % kFrameCount;
        s.m = 0;
        s.mm = 1;
        s.n = kRunning;
    }
    if (s.n == kStepBack) {
        // A run started by a run command has m or mm at 1, which cancels the step: it only stops.
        s.l = (s.l + 23 + s.m + s.mm) % kFrameCount;
        s.mm = 0;
        s.m = 0;
        s.n = kStopped;
    }
    if (s.n == kStepForward) {
        // m and mm are never both 1, so the dividend never drops below 0.
        s.l = (s.l + 1 - s.m - s.mm) % kFrameCount;
        s.mm = 0;
        s.m = 0;
        s.n = kStopped;
    }
    if (s.n != kStopped && s.m == 0) s.l = (s.l + s.n) % kFrameCount;
    if (s.m == 1) s.l = (s.l + 23) % kFrameCount;  // adding 23 is the backward step
}

std::int64_t steady_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t count_length_ns(double k) {
    constexpr double kDayNs = 86'400e9;
    if (!(k >= 0)) return 0;  // also NaN
    return static_cast<std::int64_t>(std::min((std::floor(k) + 1) * kCountStepNs, kDayNs));
}

std::uint64_t count_to(double bound, MonotonicClock clock) {
    const std::int64_t start_ns = clock();
    std::uint64_t steps = 0;
    // The counter is a double like the bound, so a fractional bound such as 12.7 counts 0 .. 12.
    double counter = 0;
    while (counter <= bound) {
        // Count a batch of steps at the CPU's speed. The empty asm tells the compiler each step
        // may be observed, so none is merged away or skipped.
        const std::uint64_t batch_end = steps + kStepsPerClockRead;
        for (; counter <= bound && steps < batch_end; counter += 1) {
            ++steps;
            asm volatile("" : "+r"(steps));
        }
        // Then wait for the end of the batch's last slot. Slots are measured from the start (not
        // a fixed wait per batch), so a count that was preempted catches up, and a clock that is
        // slow to read costs at most one reading past the end.
        const std::int64_t slot_end_ns = start_ns + static_cast<std::int64_t>(steps) * kCountStepNs;
        while (clock() < slot_end_ns) spin_pause();
    }
    return steps;
}

void delay(const PlaybackState& state, PlaybackWindow& window) {
    count_to(state.k);
    window.pump_events();
}

void playback_pass(PlaybackState& state, const FrameTable& pics, PlaybackWindow& window) {
    advance_frame(state);
    window.show_picture(pics.at(static_cast<std::size_t>(state.l)));
    delay(state, window);
}

void run_playback(PlaybackState& state, FrameTable& pics, PlaybackWindow& window) {
    pics[0] = window.holder_picture(0);
    window.show_picture(pics[0]);  // picture 0 is on screen while the rest load
    for (int i = 1; i < kFrameCount; ++i) {
        pics[static_cast<std::size_t>(i)] = window.holder_picture(i);
        window.pump_events();
    }
    // Only these two: whatever handlers wrote to n or k while loading is overwritten.
    state.n = kRunning;
    state.k = kStartPace;
    for (;;) playback_pass(state, pics, window);
}

}  // namespace carousel
