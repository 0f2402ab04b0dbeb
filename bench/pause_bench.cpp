// Measures the pause's count against its nominal length, (floor(k) + 1) x 100 ns, for the paces
// the program uses: the fastest (0), scrub mode (10,000), the slowest pointer pace (13,300) and
// the start pace (1,000,000). Prints the median of several runs and measured / expected.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "playback_loop.h"

int main() {
    using Clock = std::chrono::steady_clock;
    struct Pace {
        double k;
        int runs;
    };
    const Pace kPaces[] = {{0, 20001}, {10'000, 301}, {13'300, 301}, {1'000'000, 15}};

    std::printf("%12s %8s %14s %14s %8s\n", "k", "steps", "expected_ns", "measured_ns", "ratio");
    for (const Pace& pace : kPaces) {
        std::vector<double> samples;
        std::uint64_t steps = 0;
        for (int run = 0; run < pace.runs; ++run) {
            const Clock::time_point start = Clock::now();
            steps = carousel::count_to(pace.k);
            samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
        std::nth_element(samples.begin(), samples.begin() + pace.runs / 2, samples.end());
        const double measured = samples[static_cast<std::size_t>(pace.runs / 2)];
        const double expected = (std::floor(pace.k) + 1) * carousel::kCountStepNs;
        // The step count is printed so a count the compiler shortened would show.
        std::printf("%12.0f %8llu %14.0f %14.0f %8.3f\n", pace.k,
                    static_cast<unsigned long long>(steps), expected, measured, measured / expected);
    }
    return 0;
}
