#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <pthread.h>

#include <algorithm>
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
    // Of which SQLite holds (its page caches, statements).
    double sqliteMb = 0;
    int fds = 0;
    int threads = 0;

    static ProcessFigures now();
    // Descriptors and threads only: cheap enough for every simulated minute.
    static ProcessFigures counts();
};

// The lowest descriptor and thread counts seen over a stretch of the day.
// They come and go with the work of the moment (the shared pool's workers, a
// cart's stream, a file being read); a leak raises the floor.
struct CountFloor {
    int fds = -1;
    int threads = -1;
    void take(const ProcessFigures& f) {
        fds = fds < 0 ? f.fds : std::min(fds, f.fds);
        threads = threads < 0 ? f.threads : std::min(threads, f.threads);
    }
    bool taken() const { return fds >= 0; }
};

// A frame as backtrace_symbols() writes it ("lib(mangled+0x1f) [0x...]"):
// the function's demangled name without its arguments, or the library.
QString frameName(const char* symbol);
// Such frames, innermost first, as one line: "a <- b <- c", a name repeated
// by the next frame told once, at most maxNames names.
QString stackLine(const QList<QByteArray>& symbols, int maxNames);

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
