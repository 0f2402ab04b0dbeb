#include "playback_loop.h"

#include <chrono>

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

std::uint64_t count_to(double bound) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    std::uint64_t steps = 0;
    // The counter is a double like the bound, so a fractional bound such as 12.7 counts 0 .. 12.
    for (double counter = 0; counter <= bound; counter += 1) {
        ++steps;
        // Waiting for the end of this step's slot (not for a fixed time per step) lets the count
        // catch up after the thread was preempted, so its total stays steps x 100 ns.
        const Clock::time_point slot_end =
            start + std::chrono::nanoseconds(static_cast<std::int64_t>(steps) * kCountStepNs);
        while (Clock::now() < slot_end) spin_pause();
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
