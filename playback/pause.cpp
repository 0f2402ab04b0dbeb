#include "pause.h"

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

std::int64_t steady_clock_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t count_length_ns(double pace) {
    constexpr double kDayNs = 86'400e9;
    if (!(pace >= 0)) return 0;  // also NaN
    return static_cast<std::int64_t>(std::min((std::floor(pace) + 1) * kCountStepNs, kDayNs));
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

void busy_count(double pace) { count_to(pace); }

}  // namespace carousel
