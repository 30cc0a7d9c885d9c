#include "broadcast/EventScheduler.h"

#include <algorithm>
#include <climits>
#include <set>

#include "broadcast/ScheduleCalendar.h"

namespace qln {

EventScheduler::EventScheduler(QObject* parent) : QObject(parent), clock_(&QDateTime::currentDateTime) {
    qRegisterMetaType<qln::ScheduledEvent>();
    qRegisterMetaType<QList<qln::ConflictInfo>>();
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &EventScheduler::onTick);
}

EventScheduler::~EventScheduler() = default;

void EventScheduler::setClock(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(&QDateTime::currentDateTime);
}

void EventScheduler::start() {
    if (running_) return;
    running_ = true;
    lastMinute_ = -1;
    lastWallMinute_.reset();
    timer_.start();
    emit schedulerStarted();
}

void EventScheduler::stop() {
    if (!running_) return;
    running_ = false;
    currentEventId_ = -1;
    timer_.stop();
    emit schedulerStopped();
}

int EventScheduler::allocateId() {
    if (nextId_ <= INT_MAX) return static_cast<int>(nextId_++);
    // Ids up to the int limit are taken (a file can hold such ids): use the
    // lowest free one.
    std::set<int> used;
    for (const ScheduledEvent& e : events_) used.insert(e.id);
    int id = 1;
    for (const int u : used) {
        if (u < id) continue;
        if (u > id) break;
        ++id;
    }
    return id;
}

int EventScheduler::addEvent(const ScheduledEvent& event) {
    ScheduledEvent copy = event;
    copy.id = allocateId();
    events_.push_back(copy);
    return copy.id;
}

void EventScheduler::updateEvent(const ScheduledEvent& event) {
    if (ScheduledEvent* existing = eventById(event.id)) *existing = event;
}

void EventScheduler::removeEvent(int id) {
    events_.erase(std::remove_if(events_.begin(), events_.end(), [id](const ScheduledEvent& e) { return e.id == id; }),
                  events_.end());
    if (id == currentEventId_) currentEventId_ = -1;
}

ScheduledEvent* EventScheduler::eventById(int id) {
    auto it = std::find_if(events_.begin(), events_.end(), [id](const ScheduledEvent& e) { return e.id == id; });
    return it == events_.end() ? nullptr : &*it;
}

const ScheduledEvent* EventScheduler::findEvent(int id) const {
    return const_cast<EventScheduler*>(this)->eventById(id);
}

const ScheduledEvent* EventScheduler::currentEvent() const {
    return currentEventId_ < 0 ? nullptr : findEvent(currentEventId_);
}

void EventScheduler::setClockWheel(const ClockWheel& wheel) {
    if (ClockWheel* existing = findClockWheel(wheel.name)) {
        *existing = wheel;
    } else {
        clockWheels_.push_back(wheel);
    }
}

ClockWheel* EventScheduler::findClockWheel(const std::string& name) {
    auto it =
        std::find_if(clockWheels_.begin(), clockWheels_.end(), [&name](const ClockWheel& w) { return w.name == name; });
    return it == clockWheels_.end() ? nullptr : &*it;
}

ClockWheel* EventScheduler::clockWheelAt(int index) {
    if (index < 0 || index >= static_cast<int>(clockWheels_.size())) return nullptr;
    return &clockWheels_[static_cast<size_t>(index)];
}

void EventScheduler::removeClockWheel(const std::string& name) {
    clockWheels_.erase(std::remove_if(clockWheels_.begin(), clockWheels_.end(),
                                      [&name](const ClockWheel& w) { return w.name == name; }),
                       clockWheels_.end());
}

QString EventScheduler::wheelPlaylist(const ScheduledEvent& event, int minuteOfHour) const {
    if (event.clock_wheel.isEmpty()) return QString();
    const std::string name = event.clock_wheel.toStdString();
    for (const ClockWheel& wheel : clockWheels_) {
        if (wheel.name == name) return QString::fromStdString(wheel.playlistForMinute(minuteOfHour));
    }
    return QString();
}

bool EventScheduler::inRepeatedHour(qint64 wallMinute, int utcOffset) const {
    // When the clocks go back, the wall clock shows an hour again while the
    // UTC offset drops by as much. Those minutes were already acted on: the
    // event on air stays on air and nothing starts a second time. A clock set
    // back by hand keeps its offset and is followed as it is.
    if (!lastWallMinute_ || utcOffset >= lastUtcOffset_) return false;
    const qint64 back = *lastWallMinute_ - wallMinute;
    return back >= 0 && back < (lastUtcOffset_ - utcOffset) / 60;
}

void EventScheduler::retireAiredOnceEvents(int minute, int day, qint64 dayNumber) {
    // A Once event is disabled when the occurrence it was on air in is over.
    // An edit of its times makes it a new event that has not been on air.
    airedOnce_.erase(std::remove_if(airedOnce_.begin(), airedOnce_.end(),
                                    [&](const AiredOnce& aired) {
                                        ScheduledEvent* event = eventById(aired.eventId);
                                        if (!event || event->recurrence != ScheduledEvent::Once ||
                                            schedule::startMinute(*event) != aired.start ||
                                            schedule::spanMinutes(*event) != aired.span) {
                                            return true;
                                        }
                                        const auto offset = schedule::occurrenceDayOffset(*event, minute, day);
                                        if (event->enabled && offset &&
                                            (dayNumber + *offset) * schedule::kMinutesPerDay + aired.start ==
                                                aired.occurrenceStart) {
                                            return false;
                                        }
                                        event->enabled = false;
                                        return true;
                                    }),
                     airedOnce_.end());
}

void EventScheduler::onTick() {
    const QDateTime now = clock_();
    if (!now.isValid()) return;
    const QTime time = now.time();
    const int minute = time.hour() * 60 + time.minute();
    // The per-second poll ends here unless the minute changed.
    if (minute == lastMinute_) return;
    const int minuteOfHour = time.minute();
    const QDate date = now.date();
    const int day = schedule::dayOfWeek(date);
    const qint64 dayNumber = date.toJulianDay();
    const qint64 wallMinute = dayNumber * schedule::kMinutesPerDay + minute;
    const int utcOffset = now.offsetFromUtc();

    if (inRepeatedHour(wallMinute, utcOffset)) return;
    lastMinute_ = minute;
    lastWallMinute_ = wallMinute;
    lastUtcOffset_ = utcOffset;

    retireAiredOnceEvents(minute, day, dayNumber);

    // The event on air: the highest priority among the active ones, the
    // earliest in the list on a tie.
    const ScheduledEvent* chosen = nullptr;
    int chosenDayOffset = 0;
    for (const ScheduledEvent& event : events_) {
        if (!event.enabled) continue;
        const auto offset = schedule::occurrenceDayOffset(event, minute, day);
        if (!offset) continue;
        if (!chosen || event.priority > chosen->priority) {
            chosen = &event;
            chosenDayOffset = *offset;
        }
    }
    // Copies from here on: slots of the signals may change the lists.
    const std::optional<ScheduledEvent> onAir = chosen ? std::optional<ScheduledEvent>(*chosen) : std::nullopt;
    const int newId = onAir ? onAir->id : -1;

    if (onAir && onAir->recurrence == ScheduledEvent::Once) {
        const qint64 start = schedule::startMinute(*onAir);
        const qint64 occurrence = (dayNumber + chosenDayOffset) * schedule::kMinutesPerDay + start;
        const bool known =
            std::any_of(airedOnce_.begin(), airedOnce_.end(), [&](const AiredOnce& a) { return a.eventId == newId; });
        if (!known) airedOnce_.push_back({newId, occurrence, start, schedule::spanMinutes(*onAir)});
    }

    if (newId != currentEventId_) {
        if (currentEventId_ >= 0) {
            if (const ScheduledEvent* old = findEvent(currentEventId_)) {
                const ScheduledEvent ended = *old;
                emit eventEnded(ended);
            }
        }
        currentEventId_ = newId;
        if (onAir) {
            emit eventTriggered(*onAir);
            QString playlist = wheelPlaylist(*onAir, minuteOfHour);
            if (playlist.isEmpty()) playlist = onAir->playlist;
            if (!playlist.isEmpty()) emit playlistChangeRequested(playlist);
        }
    } else if (onAir) {
        // Every minute on air, the wheel's playlist for this minute (if any);
        // the event's own playlist is sent only when it begins.
        const QString playlist = wheelPlaylist(*onAir, minuteOfHour);
        if (!playlist.isEmpty()) emit playlistChangeRequested(playlist);
    }
}

const ScheduledEvent* EventScheduler::nextEvent() const {
    const QDateTime now = clock_();
    if (!now.isValid()) return nullptr;
    const int minute = now.time().hour() * 60 + now.time().minute();
    const int day = schedule::dayOfWeek(now.date());

    const ScheduledEvent* best = nullptr;
    qint64 bestDelta = schedule::kMinutesPerDay + 1;
    for (const ScheduledEvent& event : events_) {
        if (!event.enabled) continue;
        const qint64 start = schedule::startMinute(event);
        // Events that can never be on air are never next.
        if (start < 0 || start >= schedule::kMinutesPerDay || schedule::spanMinutes(event) <= 0) continue;
        qint64 delta = start - minute;
        if (delta <= 0) delta += schedule::kMinutesPerDay;
        if (delta >= bestDelta) continue;
        const int occurrenceDay = start <= minute ? (day + 1) % schedule::kDaysPerWeek : day;
        if (!schedule::isDueOn(event, occurrenceDay)) continue;
        best = &event;
        bestDelta = delta;
    }
    return best;
}

}  // namespace qln
