/*
 * Turns short texts such as "Mon 10:00" into fixed times and events, and replays a scheduler
 * against a clock that moves only when told to. The driver puts its own time behind the
 * scheduler's clock and adds each signal to a log as one stamped line. A test sets the time, runs
 * some minutes and takes the log, which starts empty again after each taking.
 */
#include "SchedulerTestSupport.h"

#include <QFile>
#include <QTimeZone>

#include "broadcast/ScheduleCalendar.h"

namespace qln::test {

namespace {
// Sunday has to come first: weekTime() uses the position as days after Sunday 1 March, so "Mon" is
// 1 and gives 2 March. stamp() uses the same table.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
}

QByteArray readTestData(const QString& name) {
    QFile file(QString(QLN_BROADCAST_TEST_DATA) + "/" + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QDateTime weekTime(const QString& dayAndTime) {
    const QStringList parts = dayAndTime.split(' ');
    int day = 0;
    while (day < 7 && parts.value(0) != kDays[day]) ++day;
    return QDateTime(QDate(2026, 3, 1).addDays(day), QTime::fromString(parts.value(1), "hh:mm"), QTimeZone::utc());
}

ScheduledEvent makeEvent(const QString& name, const QString& time, int duration, int recurrence, int priority) {
    ScheduledEvent event;
    event.name = name;
    event.playlist = name + ".m3u";
    const QTime t = QTime::fromString(time, "hh:mm");
    event.hour = t.hour();
    event.minute = t.minute();
    event.duration_min = duration;
    event.recurrence = recurrence;
    event.priority = priority;
    return event;
}

// The clock and the signal handlers keep a pointer to this driver, so it must stay alive as long
// as the scheduler ticks.
SchedulerDriver::SchedulerDriver(EventScheduler& scheduler, bool showOffset)
    : scheduler_(scheduler), showOffset_(showOffset) {
    scheduler_.setClock([this] { return now_; });
    QObject::connect(&scheduler_, &EventScheduler::eventTriggered, &scheduler_,
                     [this](const ScheduledEvent& e) { log_ << stamp() + " triggered " + e.name; });
    QObject::connect(&scheduler_, &EventScheduler::eventEnded, &scheduler_,
                     [this](const ScheduledEvent& e) { log_ << stamp() + " ended " + e.name; });
    QObject::connect(&scheduler_, &EventScheduler::playlistChangeRequested, &scheduler_,
                     [this](const QString& playlist) { log_ << stamp() + " playlist " + playlist; });
}

void SchedulerDriver::run(int minutes) {
    for (int i = 0; i < minutes; ++i) {
        scheduler_.onTick();
        now_ = now_.addSecs(30);
        scheduler_.onTick();
        now_ = now_.addSecs(30);
    }
}

// Swapping with an empty list hands over the lines and clears the log in one step.
QStringList SchedulerDriver::takeLog() {
    QStringList log;
    log.swap(log_);
    return log;
}

QString SchedulerDriver::stamp() const {
    QString text = QString("%1 %2").arg(kDays[schedule::dayOfWeek(now_.date())], now_.time().toString("hh:mm"));
    // An offset of 3600 seconds becomes 1 and is padded to "+01".
    if (showOffset_) text += QString("+%1").arg(now_.offsetFromUtc() / 3600, 2, 10, QChar('0'));
    return text;
}

}  // namespace qln::test
