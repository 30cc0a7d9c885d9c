#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "broadcast/ClockWheel.h"
#include "broadcast/ConflictInfo.h"
#include "broadcast/ScheduledEvent.h"

namespace qln {

// Runs the station's daily programme: a list of timed events, each naming a
// playlist and optionally a clock wheel that picks a playlist per minute of
// the hour. While running it looks at the local wall clock once a second,
// acts when the minute changes, and tells the program through signals which
// event began or ended and which playlist file to load now. It also finds the
// next event, reports overlapping events, and reads and writes the whole
// schedule as one JSON file.
//
// GUI thread only: the timer fires on the scheduler's thread and the dialogs
// call it directly. Signals carry copies, so a slot may edit the lists.
//
// The clock is injectable: a function returning the local date and time
// (the system's by default). Hour, minute and weekday are read from it as
// they are; its UTC offset lets the tick recognise the hour that repeats
// when the clocks go back.
class EventScheduler : public QObject {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit EventScheduler(QObject* parent = nullptr);
    ~EventScheduler() override;

    // An empty function restores the system clock.
    void setClock(Clock clock);

    void start();
    // Forgets the event on air without emitting eventEnded.
    void stop();
    bool running() const { return running_; }

    // Appends a copy with a new id (the argument's id is ignored); returns the id.
    int addEvent(const ScheduledEvent& event);
    // The event with the same id takes all fields of the argument.
    void updateEvent(const ScheduledEvent& event);
    // Removing the event on air emits nothing; the next minute chooses anew.
    void removeEvent(int id);
    // Pointers stay valid until the event list next changes.
    const ScheduledEvent* findEvent(int id) const;
    const ScheduledEvent* currentEvent() const;
    // The enabled event that starts soonest within the next 24 hours (one
    // starting this very minute counts as tomorrow's); null if none.
    const ScheduledEvent* nextEvent() const;
    // Pairs of enabled events whose air times can coincide in a week, in list
    // order. Emits nothing.
    std::vector<ConflictInfo> detectConflicts() const;

    // Replaces the slots of the first wheel with the same name in place, or
    // appends a copy.
    void setClockWheel(const ClockWheel& wheel);
    // Wheels are edited in place through these pointers (the wheel editor);
    // they stay valid until the wheel list next changes.
    ClockWheel* findClockWheel(const std::string& name);
    ClockWheel* clockWheelAt(int index);
    void removeClockWheel(const std::string& name);

    const std::vector<ScheduledEvent>& events() const { return events_; }
    const std::vector<ClockWheel>& clockWheels() const { return clockWheels_; }
    int currentEventId() const { return currentEventId_; }

    // The schedule file: compact UTF-8 JSON with "clock_wheels" (each wheel's
    // own text as a string) and "events".
    QString toJson() const;
    // Writes through a temporary file renamed into place, so a failed save
    // leaves the old file whole; returns false and logs why on failure.
    bool saveToFile(const QString& path) const;
    // Replaces both lists from the file; false (and nothing changed) for a
    // file that cannot be read, is over 16 MiB, is not a JSON object or holds
    // more events or wheels than the limits below.
    bool loadFromFile(const QString& path);
    // loadFromFile's work on bytes already read; `error` gets why it failed.
    bool loadFromJson(const QByteArray& json, QString* error = nullptr);

    // Limits on what a schedule file may hold; a larger file is refused whole.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    static constexpr int kMaxEvents = 2000;
    static constexpr int kMaxClockWheels = 1000;

signals:
    void eventTriggered(const qln::ScheduledEvent& evt);
    void eventEnded(const qln::ScheduledEvent& evt);
    void playlistChangeRequested(const QString& playlist);
    void schedulerStarted();
    void schedulerStopped();
    // Declared for listeners of conflict reports; detectConflicts returns its
    // list instead of emitting.
    void conflictsDetected(const QList<qln::ConflictInfo>& conflicts);

public slots:
    // The per-second poll: acts only when the minute of the clock changes.
    void onTick();

private:
    // A Once event that has been on air: the start of that occurrence (local
    // wall-clock minutes since the Julian day epoch) and the times it had.
    struct AiredOnce {
        int eventId;
        qint64 occurrenceStart;
        qint64 start;
        qint64 span;
    };

    int allocateId();
    ScheduledEvent* eventById(int id);
    QString wheelPlaylist(const ScheduledEvent& event, int minuteOfHour) const;
    bool inRepeatedHour(qint64 wallMinute, int utcOffset) const;
    void retireAiredOnceEvents(int minute, int day, qint64 dayNumber);

    std::vector<ScheduledEvent> events_;
    std::vector<ClockWheel> clockWheels_;
    QTimer timer_;
    bool running_ = false;
    // 64 bits: a file may hold ids up to the int limit; beyond it ids are
    // taken from the gaps.
    qint64 nextId_ = 1;
    int lastMinute_ = -1;
    int currentEventId_ = -1;
    Clock clock_;
    // The wall-clock minute and UTC offset last acted on, to recognise the
    // repeated hour when the clocks go back.
    std::optional<qint64> lastWallMinute_;
    int lastUtcOffset_ = 0;
    std::vector<AiredOnce> airedOnce_;
};

}  // namespace qln
