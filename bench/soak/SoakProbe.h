#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <QStringList>

#include <pthread.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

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
// limit is one stall of the event loop. While a stall lasts, a watchdog
// thread takes the GUI thread's call stack (a signal to that thread), so
// that each stall can be told with where the thread was. Made, used and
// destroyed on the GUI thread.
class StallWatch {
public:
    // `onStall` is called with the lateness of each stall and the stacks
    // taken during it (innermost frame first, demangled), as it ends.
    StallWatch(int limitMs, std::function<void(qint64, const QStringList&)> onStall);
    ~StallWatch();
    int stalls() const { return stalls_; }
    qint64 longestMs() const { return longest_; }

private:
    static constexpr int kIntervalMs = 10;
    void watch();
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    const int limitMs_;
    std::function<void(qint64, const QStringList&)> onStall_;
    int stalls_ = 0;
    qint64 longest_ = 0;
    std::atomic<qint64> beatMs_{0};
    std::atomic<bool> stop_{false};
    pthread_t gui_;
    std::mutex stacksLock_;
    QStringList stacks_;
    std::thread watchdog_;
};

}  // namespace qln::soak
