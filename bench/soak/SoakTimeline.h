#pragma once

#include <QElapsedTimer>
#include <QString>

#include <deque>
#include <functional>

namespace qln::soak {

// What happened lately in the soak's day (tracks started and ended, carts,
// DSP changes, scheduled loads), so that a gap, an underrun or a stall is
// told together with what came just before it: one line each, with the
// simulated clock, the finding and the events of the last moments, each
// with how long (wall-clock) before the finding it came. GUI thread only.
class SoakTimeline {
public:
    // `simulatedMs` gives the simulated clock.
    explicit SoakTimeline(std::function<qint64()> simulatedMs);
    void note(const QString& what);
    // Prints the finding with the events of the last `windowMs` (wall-clock)
    // before it.
    void report(const QString& finding, qint64 windowMs);

private:
    struct Event {
        qint64 wallMs;
        qint64 simMs;
        QString what;
    };
    static constexpr qint64 kKeepMs = 2000;
    std::function<qint64()> simulatedMs_;
    QElapsedTimer wall_;
    std::deque<Event> events_;
};

// The simulated clock as "hh:mm:ss.s".
QString soakClock(qint64 simMs);

}  // namespace qln::soak
