// Work on the cores this process may use (its affinity: taskset and a cluster's binding
// count), each share on a thread of its own, all joined before the call returns.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

namespace carousel::frames {

inline int usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

// Runs work(0) ... work(n - 1) on threads of their own (work(0) on the caller's); rethrows the
// first one's exception once all have ended.
template <typename Work>
void run_parallel(int n, Work&& work) {
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(std::max(n, 1)));
    std::vector<std::thread> threads;
    for (int i = 1; i < n; ++i)
        threads.emplace_back([&, i] {
            try {
                work(i);
            } catch (...) {
                errors[static_cast<std::size_t>(i)] = std::current_exception();
            }
        });
    try {
        work(0);
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
}

}  // namespace carousel::frames
