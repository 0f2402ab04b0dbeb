// The pause: how many steps the count takes for a bound, that each step really takes its 100 ns,
// and that the pause pumps exactly once after counting.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

#include "scripted_window.h"

namespace carousel {
namespace {

TEST(Pause, CountsFromZeroWhileNotAboveTheBound) {
    const struct {
        double bound;
        std::uint64_t steps;
    } kCases[] = {
        {0, 1},
        {0.5, 1},
        {12.7, 13},
        {13, 14},
        {-0.5, 0},
        {-1, 0},
        {-300, 0},
        {1, 2},
        {10'000, 10'001},
        {13294.417, 13'295},
        {std::numeric_limits<double>::quiet_NaN(), 0},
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
        EXPECT_GE(elapsed,
                  std::chrono::nanoseconds(static_cast<std::int64_t>(steps) * kCountStepNs))
            << "bound " << bound;
    }
}

// A clock whose every reading costs `read_cost_ns` of its own time while the steps cost none:
// the count must still end within two readings of steps x 100 ns (the reading that overshot one
// batch's end, and the one that finds a short last batch already over), and read the clock only
// about once a batch of steps, whatever a reading costs.
struct CostlyClock {
    static inline std::int64_t now_ns = 0;
    static inline std::int64_t read_cost_ns = 0;
    static inline std::int64_t reads = 0;
    static std::int64_t read() {
        ++reads;
        now_ns += read_cost_ns;
        return now_ns;
    }
};

TEST(Pause, HoldsItsLengthWhereReadingTheClockCostsMoreThanAStep) {
    for (std::int64_t cost : {20, 116, 1'000, 5'000}) {
        for (double bound : {0.0, 63.0, 64.0, 10'000.0, 1'000'000.0}) {
            CostlyClock::now_ns = 0;
            CostlyClock::read_cost_ns = cost;
            CostlyClock::reads = 0;
            const std::uint64_t steps = count_to(bound, CostlyClock::read);
            const std::int64_t nominal = static_cast<std::int64_t>(steps) * kCountStepNs;
            const std::int64_t elapsed = CostlyClock::now_ns - cost;  // from the first reading
            EXPECT_GE(elapsed, nominal) << "cost " << cost << " bound " << bound;
            EXPECT_LE(elapsed, nominal + 2 * cost) << "cost " << cost << " bound " << bound;
            // One reading to start, then per batch at least one and as many as fit in its time.
            const std::int64_t batches =
                static_cast<std::int64_t>((steps + kStepsPerClockRead - 1) / kStepsPerClockRead);
            EXPECT_LE(CostlyClock::reads, 1 + batches + nominal / cost + 1)
                << "cost " << cost << " bound " << bound;
            EXPECT_GE(CostlyClock::reads, 1 + batches) << "cost " << cost << " bound " << bound;
        }
    }
}

TEST(Pause, NominalLengthFollowsTheStepCount) {
    const struct {
        double k;
        std::int64_t ns;
    } kCases[] = {
        {0, 100},
        {12.7, 1'300},
        {1'000'000, 100'000'100},
        {-0.5, 0},
        {-300, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, 86'400'000'000'000},  // capped at a day
    };
    for (const auto& c : kCases) EXPECT_EQ(count_length_ns(c.k), c.ns) << "k " << c.k;
}

// A pause count that only notes the paces it was asked to count to.
struct NotedCount {
    static inline std::vector<double> paces;
    static void count(double pace) { paces.push_back(pace); }
};

TEST(Pause, CountsToThePaceThenPumpsOnce) {
    const struct {
        float x, y;  // a pointer position in normal mode: the pace is (x * 30) * y
        double pace;
    } kCases[] = {{-1, 0.5f, -15}, {0, 0, 0}, {5, 2, 300}};
    for (const auto& c : kCases) {
        NotedCount::paces.clear();
        ScriptedWindow window(100, NotedCount::count);
        window.playback().move_to(c.x, c.y);
        int pumps_before_count = -1;
        window.before_events = [&](int) {
            pumps_before_count = static_cast<int>(NotedCount::paces.size());
        };
        window.playback().pause();
        EXPECT_EQ(NotedCount::paces, std::vector<double>{c.pace}) << "pace " << c.pace;
        EXPECT_EQ(pumps_before_count, 1) << "pace " << c.pace << ": the count comes first";
        EXPECT_EQ(window.pumps(), 1) << "pace " << c.pace;
        EXPECT_TRUE(window.shown().empty());
    }
}

// The program's own count is the busy count: the pause lasts the count's nominal length.
TEST(Pause, TheProgramsCountTakesItsLength) {
    ScriptedWindow window(100);
    window.playback().move_to(1, 1000.0f / 30);  // pace 1000: 1001 steps, 100.1 us
    const double pace = window.state().pace;
    const auto start = std::chrono::steady_clock::now();
    window.playback().pause();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::nanoseconds(count_length_ns(pace)));
    EXPECT_EQ(window.pumps(), 1);
}

}  // namespace
}  // namespace carousel
