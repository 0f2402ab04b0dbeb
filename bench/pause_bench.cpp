// Measures the pause's count against its nominal length, (floor(pace) + 1) x 100 ns, for the paces
// the program uses: the fastest (0), scrub mode (10,000), the slowest pointer pace (13,300) and
// the start pace (1,000,000). Prints the median of several runs and measured / expected, first
// with the system's clock, then with clocks that cost 116 ns and 1 us a reading (as under Wine
// and in a browser), made by spinning on the system's clock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pause.h"

namespace {

// A clock reading that costs at least `CostNs` of wall time.
template <std::int64_t CostNs>
std::int64_t costly_clock_ns() {
    const std::int64_t start = carousel::steady_clock_ns();
    std::int64_t now = start;
    while (now - start < CostNs) now = carousel::steady_clock_ns();
    return now;
}

void measure(const char* clock_name, carousel::MonotonicClock clock) {
    using Clock = std::chrono::steady_clock;
    struct Pace {
        double value;
        int runs;
    };
    const Pace kPaces[] = {{0, 20001}, {10'000, 301}, {13'300, 301}, {1'000'000, 15}};
    for (const Pace& pace : kPaces) {
        std::vector<double> samples;
        std::uint64_t steps = 0;
        for (int run = 0; run < pace.runs; ++run) {
            const Clock::time_point start = Clock::now();
            steps = carousel::count_to(pace.value, clock);
            samples.push_back(
                std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
        std::nth_element(samples.begin(), samples.begin() + pace.runs / 2, samples.end());
        const double measured = samples[static_cast<std::size_t>(pace.runs / 2)];
        const double expected = (std::floor(pace.value) + 1) * carousel::kCountStepNs;
        // The step count is printed so a count the compiler shortened would show.
        std::printf("%-10s %12.0f %8llu %14.0f %14.0f %8.3f\n", clock_name, pace.value,
                    static_cast<unsigned long long>(steps), expected, measured,
                    measured / expected);
    }
}

}  // namespace

int main() {
    std::printf("%-10s %12s %8s %14s %14s %8s\n", "clock", "pace", "steps", "expected_ns",
                "measured_ns", "ratio");
    measure("system", carousel::steady_clock_ns);
    measure("116ns", costly_clock_ns<116>);
    measure("1us", costly_clock_ns<1000>);
    return 0;
}
