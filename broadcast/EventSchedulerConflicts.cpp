// Conflict detection: which enabled events can be on air at the same minute
// of some day of the week.
#include <algorithm>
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
        const qint64 start = schedule::startMinute(event);
        const qint64 end = start + schedule::spanMinutes(event);
        for (int day = 0; day < schedule::kDaysPerWeek; ++day) {
            if (!schedule::isDueOn(event, day)) continue;
            const int base = day * schedule::kMinutesPerDay;
            mask.setRange(base + std::clamp<qint64>(start, 0, schedule::kMinutesPerDay),
                          base + std::clamp<qint64>(end, 0, schedule::kMinutesPerDay));
            // The part after midnight, as the tick runs it (only for starts
            // within the day); Saturday's runs into Sunday.
            if (start >= 0 && start < schedule::kMinutesPerDay && end > schedule::kMinutesPerDay) {
                const int next = ((day + 1) % schedule::kDaysPerWeek) * schedule::kMinutesPerDay;
                mask.setRange(next, next + (end - schedule::kMinutesPerDay));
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
    void setRange(qint64 from, qint64 to) {
        for (qint64 m = from; m < to; ++m) words_[static_cast<size_t>(m) / 64] |= uint64_t{1} << (m % 64);
    }

    // Calls `visit` with the minute of the day of every minute at which a
    // stretch of this mask begins (the minute before it, cyclically over the
    // week, is not set).
    template <typename Visit>
    void forEachStretchStart(Visit visit) const {
        const size_t last = (kWeekMinutes - 1) / 64;
        for (size_t i = 0; i < words_.size(); ++i) {
            const uint64_t carry = i == 0 ? (words_[last] >> ((kWeekMinutes - 1) % 64)) & 1u : words_[i - 1] >> 63;
            uint64_t starts = words_[i] & ~((words_[i] << 1) | carry);
            while (starts) {
                const int bit = __builtin_ctzll(starts);
                starts &= starts - 1;
                visit((static_cast<int>(i) * 64 + bit) % schedule::kMinutesPerDay);
            }
        }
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
    bool laterStarts = false;
    int earliest = schedule::kMinutesPerDay;
    overlap.forEachStretchStart([&](int minute) {
        laterStarts = laterStarts || minute == later;
        earliest = std::min(earliest, minute);
    });
    if (laterStarts) return static_cast<int>(later);
    if (earliest < schedule::kMinutesPerDay) return earliest;
    // Both are on air the whole week round.
    return later >= 0 && later < schedule::kMinutesPerDay ? static_cast<int>(later) : 0;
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
            conflict.message =
                QString("\"%1\" and \"%2\" overlap at %3:%4")
                    .arg(events_[i].name, events_[j].name, QString::number(start / 60).rightJustified(2, '0'),
                         QString::number(start % 60).rightJustified(2, '0'));
            conflicts.push_back(conflict);
        }
    }
    return conflicts;
}

}  // namespace qln
