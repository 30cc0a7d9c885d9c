// Conflict detection: which enabled events can be on air at the same minute
// of some day of the week.
#include <array>
#include <cstdint>

#include "broadcast/EventScheduler.h"
#include "broadcast/ScheduleCalendar.h"

namespace qln {

namespace {

constexpr int kWeekMinutes = schedule::kMinutesPerDay * schedule::kDaysPerWeek;

// The minutes of a week (Sunday 00:00 first) during which an event is on
// air, by the same rules the minute tick follows (a Once event as every day).
class WeekMask {
public:
    static WeekMask of(const ScheduledEvent& event) {
        WeekMask mask;
        if (!event.enabled) return mask;
        for (int day = 0; day < schedule::kDaysPerWeek; ++day) {
            for (int minute = 0; minute < schedule::kMinutesPerDay; ++minute) {
                if (schedule::occurrenceDayOffset(event, minute, day)) mask.set(day * schedule::kMinutesPerDay + minute);
            }
        }
        return mask;
    }

    WeekMask operator&(const WeekMask& other) const {
        WeekMask result;
        for (size_t i = 0; i < words_.size(); ++i) result.words_[i] = words_[i] & other.words_[i];
        return result;
    }
    bool any() const {
        for (const uint64_t w : words_) {
            if (w) return true;
        }
        return false;
    }
    bool test(int minute) const { return (words_[static_cast<size_t>(minute) / 64] >> (minute % 64)) & 1u; }
    void set(int minute) { words_[static_cast<size_t>(minute) / 64] |= uint64_t{1} << (minute % 64); }

    // Minutes of the day at which a stretch of this mask begins (the minute
    // before it, cyclically over the week, is not set).
    std::array<bool, schedule::kMinutesPerDay> stretchStarts() const {
        std::array<bool, schedule::kMinutesPerDay> starts{};
        for (int t = 0; t < kWeekMinutes; ++t) {
            if (test(t) && !test((t + kWeekMinutes - 1) % kWeekMinutes)) starts[t % schedule::kMinutesPerDay] = true;
        }
        return starts;
    }

private:
    std::array<uint64_t, (kWeekMinutes + 63) / 64> words_{};
};

// When the overlap begins, as a minute of the day: the later of the two
// starts when an overlap begins there, else the earliest time of day at which
// one begins (an overlap can start at midnight, from the part of an event
// that runs on past it).
int overlapStart(const WeekMask& overlap, const ScheduledEvent& a, const ScheduledEvent& b) {
    const qint64 later = std::max(schedule::startMinute(a), schedule::startMinute(b));
    const auto starts = overlap.stretchStarts();
    if (later >= 0 && later < schedule::kMinutesPerDay && starts[static_cast<size_t>(later)]) return int(later);
    for (int minute = 0; minute < schedule::kMinutesPerDay; ++minute) {
        if (starts[static_cast<size_t>(minute)]) return minute;
    }
    // Both are on air the whole week round.
    return later >= 0 && later < schedule::kMinutesPerDay ? int(later) : 0;
}

}  // namespace

std::vector<ConflictInfo> EventScheduler::detectConflicts() const {
    std::vector<WeekMask> masks;
    masks.reserve(events_.size());
    for (const ScheduledEvent& event : events_) masks.push_back(WeekMask::of(event));

    std::vector<ConflictInfo> conflicts;
    for (size_t i = 0; i < events_.size(); ++i) {
        for (size_t j = i + 1; j < events_.size(); ++j) {
            const WeekMask overlap = masks[i] & masks[j];
            if (!overlap.any()) continue;
            const int start = overlapStart(overlap, events_[i], events_[j]);
            ConflictInfo conflict;
            conflict.eventIdA = events_[i].id;
            conflict.eventIdB = events_[j].id;
            // One multi-argument arg(): a name holding "%1" stays as written.
            conflict.message = QString("\"%1\" and \"%2\" overlap at %3:%4")
                                   .arg(events_[i].name, events_[j].name,
                                        QString::number(start / 60).rightJustified(2, '0'),
                                        QString::number(start % 60).rightJustified(2, '0'));
            conflicts.push_back(conflict);
        }
    }
    return conflicts;
}

}  // namespace qln
