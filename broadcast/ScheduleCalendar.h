#pragma once

#include <QtGlobal>

#include <optional>

class QDate;

namespace qln {

struct ScheduledEvent;

// The rules that decide when a scheduled event is on air, shared by the
// minute tick, the next-event search and the conflict check so that the three
// always agree. Pure functions, any thread.
//
// Times are minutes of the local day (hour × 60 + minute) and days are 0
// Sunday .. 6 Saturday. Values read from a schedule file may lie outside
// their ranges; arithmetic is done in 64 bits so none of them overflows.
namespace schedule {

constexpr int kMinutesPerDay = 1440;
constexpr int kDaysPerWeek = 7;

// Day of the week with Sunday as 0 (Qt numbers Sunday 7).
int dayOfWeek(const QDate& date);

// Start minute of the day as stored (may be negative or past the day).
qint64 startMinute(const ScheduledEvent& event);
// Length of one occurrence: the stored duration, capped at one day.
qint64 spanMinutes(const ScheduledEvent& event);

// Whether an occurrence starts on `day` (Once and Daily: every day).
bool isDueOn(const ScheduledEvent& event, int day);

// Whether the event (enabled or not) is on air at `minute` of `day`, and if
// so which day its occurrence started on: 0 for today, -1 for an occurrence
// that began yesterday and runs on past midnight.
std::optional<int> occurrenceDayOffset(const ScheduledEvent& event, int minute, int day);

}  // namespace schedule
}  // namespace qln
