// The pause: how many steps the count takes for a bound, that each step really takes its 100 ns,
// and that the pause pumps exactly once after counting.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "scripted_window.h"

namespace carousel {
namespace {

TEST(Pause, CountsFromZeroWhileNotAboveTheBound) {
    const struct {
        double bound;
        std::uint64_t steps;
    } kCases[] = {
        {0, 1},       {0.5, 1},     {12.7, 13},  {13, 14},   {-0.5, 0},
        {-1, 0},      {-300, 0},    {1, 2},      {10'000, 10'001},
        {13294.417, 13'295},        {std::numeric_limits<double>::quiet_NaN(), 0},
        {-std::numeric_limits<double>::infinity(), 0},
    };
    for (const auto& c : kCases) EXPECT_EQ(count_to(c.bound), c.steps) << "bound " << c.bound;
}

// The count may run late on a busy machine, never early: each step waits for its own slot.
TEST(Pause, EveryStepTakesItsSlotOfWallTime) {
    using Clock = std::chrono::steady_clock;
    for (double bound : {0.0, 999.0, 20'000.0}) {
        const Clock::time_point start = Clock::now();
        const std::uint64_t steps = count_to(bound);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::nanoseconds(static_cast<std::int64_t>(steps) * kCountStepNs))
            << "bound " << bound;
    }
}

TEST(Pause, PumpsOnceAfterCounting) {
    for (double pace : {-5.0, 0.0, 250.0}) {
        PlaybackState state{.k = pace};
        ScriptedWindow window(state, 100);
        delay(state, window);
        EXPECT_EQ(window.pumps(), 1) << "pace " << pace;
        EXPECT_TRUE(window.shown().empty());
    }
}

}  // namespace
}  // namespace carousel
