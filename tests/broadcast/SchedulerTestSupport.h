#pragma once

#include <QDateTime>
#include <QStringList>

#include "broadcast/EventScheduler.h"
#include "broadcast/ScheduledEvent.h"

namespace qln::test {

// A file of tests/broadcast/data (the hand-written goldens).
QByteArray readTestData(const QString& name);

// "Mon 10:00" in the week that begins on Sunday 1 March 2026, in UTC.
QDateTime weekTime(const QString& dayAndTime);

// An enabled event "name" at "hh:mm" for `duration` minutes, playing
// name + ".m3u".
ScheduledEvent makeEvent(const QString& name, const QString& time, int duration, int recurrence = ScheduledEvent::Daily,
                         int priority = ScheduledEvent::Normal);

// Drives a scheduler through a fake clock a minute at a time and writes down
// what it emits, stamped with the clock: "Mon 10:00 triggered News",
// "Mon 10:00 playlist news.m3u", "Mon 10:30 ended News". With `showOffset`
// the stamp also gives the UTC offset ("Sun 01:15+01"), for the days the
// clocks change.
class SchedulerDriver {
public:
    explicit SchedulerDriver(EventScheduler& scheduler, bool showOffset = false);

    void setTime(const QDateTime& now) { now_ = now; }
    const QDateTime& time() const { return now_; }
    // `minutes` minute changes, each followed by a tick later in the same
    // minute (which must do nothing).
    void run(int minutes);
    QStringList takeLog();

private:
    QString stamp() const;

    EventScheduler& scheduler_;
    bool showOffset_;
    QDateTime now_;
    QStringList log_;
};

}  // namespace qln::test
