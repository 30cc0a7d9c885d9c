/*
 * Keeps a short history of events, each stamped with wall-clock and simulated time, and prints a
 * finding beside the recent ones. note() appends and trims; report() only reads, so one event can
 * show up in several reports.
 */
#include "SoakTimeline.h"

#include <QStringList>

#include <cstdio>

namespace qln::soak {

// The tenths are cut, not rounded: 3723450 ms gives 01:02:03.4.
QString soakClock(qint64 simMs) {
    const qint64 s = simMs / 1000;
    return QString("%1:%2:%3.%4")
        .arg(s / 3600, 2, 10, QChar('0'))
        .arg(s / 60 % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'))
        .arg(simMs % 1000 / 100);
}

SoakTimeline::SoakTimeline(std::function<qint64()> simulatedMs) : simulatedMs_(std::move(simulatedMs)) {
    wall_.start();
}

void SoakTimeline::note(const QString& what) {
    const qint64 now = wall_.elapsed();
    // Stamps come from one monotonic clock, so the oldest event is at the front.
    events_.push_back({now, simulatedMs_(), what});
    while (!events_.empty() && now - events_.front().wallMs > kKeepMs) events_.pop_front();
}

void SoakTimeline::report(const QString& finding, qint64 windowMs) {
    const qint64 now = wall_.elapsed();
    QStringList lately;
    for (const Event& e : events_)
        if (now - e.wallMs <= windowMs)
            lately << QString("%1 %2 (-%3 ms)").arg(soakClock(e.simMs), e.what).arg(now - e.wallMs);
    std::printf("soak: %s %s; before it: %s\n", qPrintable(soakClock(simulatedMs_())), qPrintable(finding),
                lately.isEmpty() ? "nothing" : qPrintable(lately.join(", ")));
    std::fflush(stdout);
}

}  // namespace qln::soak
