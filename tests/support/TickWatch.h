#pragma once

#include <QElapsedTimer>
#include <QPair>
#include <QTimer>

#include <functional>

namespace qln::test {

// Watches the calling thread (the window's) through a 10 ms timer: the
// longest gap between its ticks, less the time the thread only waited for
// a processor (a busy machine's share, not the window's); the longest the
// thread was blocked between ticks (neither running nor runnable: waiting on
// a server, a lock, a sleep); and the longest it ran between ticks (the
// window's own work, which no wait of the machine's stretches).
//
// Threads: the owner's only, which must run its event loop.
class TickWatch {
public:
    TickWatch();
    qint64 elapsed() const { return clock_.elapsed(); }
    qint64 worst();
    qint64 worstBlocked();
    qint64 worstBusy();

    // Milliseconds this thread has run on a processor, and waited for one
    // while runnable, so far.
    static QPair<qint64, qint64> schedMs();
    // How long `call` kept this thread blocked (neither running nor waiting
    // for a processor), in milliseconds.
    static qint64 blockedDuring(const std::function<void()>& call);

private:
    void tick();
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastTick_ = 0;
    QPair<qint64, qint64> last_;
    qint64 worst_ = 0;
    qint64 worstBlocked_ = 0;
    qint64 worstBusy_ = 0;
};

}  // namespace qln::test
