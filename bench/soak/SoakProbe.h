#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

namespace qln::soak {

// What the process holds, from /proc/self.
struct ProcessFigures {
    double rssMb = 0;
    // What the allocator has handed out and not had back: RSS growing while
    // this stays flat is the allocator or a cache, not the program's objects.
    double heapMb = 0;
    int fds = 0;
    int threads = 0;

    static ProcessFigures now();
};

// Measures how late a short GUI-thread timer fires: each lateness over the
// limit is one stall of the event loop. GUI thread only.
class StallWatch {
public:
    // `onStall` is called with the lateness of each stall, as it ends.
    StallWatch(int limitMs, std::function<void(qint64)> onStall);
    int stalls() const { return stalls_; }
    qint64 longestMs() const { return longest_; }

private:
    static constexpr int kIntervalMs = 10;
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    const int limitMs_;
    std::function<void(qint64)> onStall_;
    int stalls_ = 0;
    qint64 longest_ = 0;
};

}  // namespace qln::soak
