#pragma once

#include <QMetaType>
#include <QString>

namespace qln {

// One timed event of the station's programme: a playlist (and optionally a
// clock wheel) put on air at a time of day for a number of minutes, on the
// days its recurrence names. A plain value; the scheduler hands copies out in
// its signals.
struct ScheduledEvent {
    enum Recurrence { Once = 0, Daily = 1, Weekly = 2, Weekdays = 3, Weekends = 4 };
    enum Priority { Low = 0, Normal = 1, High = 2, Critical = 3 };

    // Identity within the scheduler; 0 until the scheduler adds the event.
    int id = 0;
    QString name;
    QString playlist;
    int hour = 0;
    int minute = 0;
    int duration_min = 60;
    int recurrence = Daily;
    // 0 Sunday .. 6 Saturday, -1 none; read only for Weekly events.
    int day_of_week = -1;
    int priority = Normal;
    bool enabled = true;
    // Name of one of the scheduler's clock wheels; empty for none.
    QString clock_wheel;

    bool operator==(const ScheduledEvent& o) const {
        return id == o.id && name == o.name && playlist == o.playlist && hour == o.hour && minute == o.minute &&
               duration_min == o.duration_min && recurrence == o.recurrence && day_of_week == o.day_of_week &&
               priority == o.priority && enabled == o.enabled && clock_wheel == o.clock_wheel;
    }
    bool operator!=(const ScheduledEvent& o) const { return !(*this == o); }
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::ScheduledEvent)
