/*
 * Shares one atomic counter among the threads, so that a thread free early takes the next index,
 * while a stop flag ends the hand-out after a failure.
 */
#include "tools/ParallelSaves.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace qln {

void ParallelSaves::run(size_t count, const std::function<bool(size_t)>& save) {
    std::atomic<size_t> next{0};
    std::atomic<bool> stopped{false};
    const auto work = [&] {
        for (size_t i = next++; i < count && !stopped; i = next++)
            if (!save(i)) stopped = true;
    };
    std::vector<std::thread> helpers;
    const size_t threads = std::min<size_t>(kThreads, count);
    // Counts from 1 because the caller works too: a count of 3 makes two helpers.
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace qln
