#pragma once

#include <QtGlobal>

#include <atomic>
#include <thread>

namespace qln::test {

// How long the threads of a process (a sound server the test started) were
// kept waiting to run: a thread of the probe's own reads, every 5 ms, what
// the kernel counts as each thread's time spent ready but not running, and
// notes the largest step. A test on a busy machine reads it to tell a fault
// of its own from a machine that kept everything else waiting for longer
// than the test can allow (another load than the test's, a stalled virtual
// machine). Reads nothing, and reports 0, where the kernel keeps no such
// count.
//
// Threads: the owner's only; the probe runs on its own thread while it lives.
class StallProbe {
public:
    explicit StallProbe(qint64 pid);
    ~StallProbe();
    StallProbe(const StallProbe&) = delete;
    StallProbe& operator=(const StallProbe&) = delete;

    double longestStallMs() const { return longestNs_.load(std::memory_order_relaxed) / 1e6; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long long> longestNs_{0};
    std::thread thread_;
};

}  // namespace qln::test
