/*
 * Tests an event against a minute by turning its start and length into a half-open range of
 * minutes, tried on today's recurrence first and on yesterday's after that.
 */
#include "broadcast/ScheduleCalendar.h"

#include <QDate>

#include <algorithm>

#include "broadcast/ScheduledEvent.h"

namespace qln::schedule {

int dayOfWeek(const QDate& date) {
    return date.dayOfWeek() % kDaysPerWeek;
}

qint64 startMinute(const ScheduledEvent& event) {
    return static_cast<qint64>(event.hour) * 60 + event.minute;
}

qint64 spanMinutes(const ScheduledEvent& event) {
    // With the cap, an occurrence that starts within its day ends before the next day does, so
    // looking back one day is enough.
    return std::min<qint64>(event.duration_min, kMinutesPerDay);
}

bool isDueOn(const ScheduledEvent& event, int day) {
    switch (event.recurrence) {
        case ScheduledEvent::Once:
        case ScheduledEvent::Daily:
            return true;
        case ScheduledEvent::Weekly:
            return day == event.day_of_week;
        case ScheduledEvent::Weekdays:
            return day >= 1 && day <= 5;
        case ScheduledEvent::Weekends:
            return day == 0 || day == 6;
        default:
            return false;
    }
}

std::optional<int> occurrenceDayOffset(const ScheduledEvent& event, int minute, int day) {
    const qint64 start = startMinute(event);
    const qint64 end = start + spanMinutes(event);
    // A zero or negative duration leaves an empty range, so such an event is not on air at any
    // minute.
    if (end <= start) return std::nullopt;
    if (isDueOn(event, day) && start <= minute && minute < end) return 0;
    // The part of yesterday's occurrence that runs past midnight. Only starts
    // within the day carry over: an hour of 24 or more never matches.
    const int yesterday = (day + kDaysPerWeek - 1) % kDaysPerWeek;
    // A 23:00 event of 120 minutes has start 1380 and end 1500, so minutes 0 to 59 of the next day
    // give -1.
    if (start >= 0 && start < kMinutesPerDay && minute < end - kMinutesPerDay && isDueOn(event, yesterday)) return -1;
    return std::nullopt;
}

}  // namespace qln::schedule
