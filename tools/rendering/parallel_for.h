// Shares work out over threads: rows of a picture, or whole pictures.
#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace carousel::render {

// Runs job(i) for i in 0 .. count-1 on `threads` threads, this one among them, handing the
// indices out one at a time in order. Which thread runs an index depends only on timing, so a
// job whose result depends only on its index gives the same result on any number of threads.
// The first exception a job throws stops the handing out; it is thrown again here once every
// thread is done.
template <typename Job>
void parallel_for(int count, int threads, const Job& job) {
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr first_failure;
    std::mutex failure_mutex;
    const auto work = [&] {
        for (int i = next++; i < count && !failed; i = next++) {
            try {
                job(i);
            } catch (...) {
                const std::lock_guard lock(failure_mutex);
                if (!first_failure) first_failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int t = 1; t < std::max(1, threads); ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace carousel::render
