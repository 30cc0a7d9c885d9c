/*
 * Compares the wall clock with the kernel's run and wait times for this thread at every tick, and
 * keeps three maxima. The worst...() readers tick once more first, so a stretch still open when
 * they are called counts too.
 */
#include "support/TickWatch.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace qln::test {

TickWatch::TickWatch() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    clock_.start();
    last_ = schedMs();
    timer_.start();
}

qint64 TickWatch::worst() {
    tick();
    return worst_;
}

qint64 TickWatch::worstBlocked() {
    tick();
    return worstBlocked_;
}

qint64 TickWatch::worstBusy() {
    tick();
    return worstBusy_;
}

void TickWatch::tick() {
    const qint64 now = clock_.elapsed();
    const QPair<qint64, qint64> sched = schedMs();
    // With 50 ms between ticks, 15 of them waiting for a processor and 5 running, gap is 35 and
    // the blocked part 30. The timer's own 10 ms interval is included in both.
    const qint64 gap = now - lastTick_ - (sched.second - last_.second);
    worst_ = qMax(worst_, gap);
    worstBlocked_ = qMax(worstBlocked_, gap - (sched.first - last_.first));
    worstBusy_ = qMax(worstBusy_, sched.first - last_.first);
    lastTick_ = now;
    last_ = sched;
}

QPair<qint64, qint64> TickWatch::schedMs() {
    QFile f("/proc/thread-self/schedstat");
    // With zeros throughout, gap is plain wall time.
    if (!f.open(QIODevice::ReadOnly)) return {0, 0};
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() > 1 ? QPair<qint64, qint64>{fields[0].toLongLong() / 1000000, fields[1].toLongLong() / 1000000}
                             : QPair<qint64, qint64>{0, 0};
}

qint64 TickWatch::blockedDuring(const std::function<void()>& call) {
    QElapsedTimer clock;
    const QPair<qint64, qint64> before = schedMs();
    clock.start();
    call();
    const qint64 wall = clock.elapsed();
    const QPair<qint64, qint64> after = schedMs();
    return wall - (after.first - before.first) - (after.second - before.second);
}

}  // namespace qln::test
