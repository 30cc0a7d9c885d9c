// The scheduler's minute tick, next-event search and conflict check, driven
// by a fake clock a minute at a time: a week runs in milliseconds.
#include <QSignalSpy>
#include <QTimeZone>

#include "SchedulerTestSupport.h"
#include "broadcast/EventScheduler.h"
#include "support/TestMain.h"

using qln::ClockWheel;
using qln::EventScheduler;
using qln::ScheduledEvent;
using qln::test::makeEvent;
using qln::test::SchedulerDriver;
using qln::test::weekTime;

using Events = QList<ScheduledEvent>;

namespace {

// Takes the event by value and changes that copy, so a table row can alter one field inline while
// a shared event such as A stays as it was for later rows.
ScheduledEvent with(ScheduledEvent event, const std::function<void(ScheduledEvent&)>& change) {
    change(event);
    return event;
}

// Days count from 0 for Sunday to 6 for Saturday.
ScheduledEvent weekly(const QString& name, const QString& time, int duration, int day,
                      int priority = ScheduledEvent::Normal) {
    ScheduledEvent event = makeEvent(name, time, duration, ScheduledEvent::Weekly, priority);
    event.day_of_week = day;
    return event;
}

// The event refers to its wheel by name, so this has an effect when the scheduler holds a wheel
// called "W", as wheelText() makes.
ScheduledEvent onWheel(ScheduledEvent event) {
    event.clock_wheel = "W";
    return event;
}

// Wheel "W" with a playlist in the given minutes of the hour.
QString wheelText(const QList<int>& minutes) {
    ClockWheel wheel("W");
    // The minute is padded to two digits: 15 gives "w15.m3u" and 0 gives "w00.m3u", so the log
    // shows which slot a playlist came from.
    for (int m : minutes) wheel.slotForMinute(m).playlist = QString("w%1.m3u").arg(m, 2, 10, QChar('0')).toStdString();
    return QString::fromStdString(wheel.toJson());
}

void addAll(EventScheduler& scheduler, const Events& events) {
    // List order matters: ids are handed out from 1 in this order, and equal priorities are
    // settled by it.
    for (const ScheduledEvent& event : events) scheduler.addEvent(event);
}

QDateTime london(const QDateTime& utc) {
    return utc.toTimeZone(QTimeZone("Europe/London"));
}

}  // namespace

// Each test builds its own scheduler, so ids start at 1 again and no event or wheel carries over
// from one test or table row to the next.
class EventSchedulerTest : public QObject {
    Q_OBJECT
private slots:
    void minuteTick_data();
    void minuteTick();
    void recurrenceByWeekday_data();
    void recurrenceByWeekday();
    void stopAndRestart();
    void removingTheEventOnAir();
    void onceEventIsDisabledAfterItsRun();
    void daylightSaving_data();
    void daylightSaving();
    void nextEvent_data();
    void nextEvent();
    void conflicts_data();
    void conflicts();
    void listsAndWheels();
    void signalsAndMetaTypes();
};

// An empty wheel text means that no wheel is set. The expected log is compared whole, so an extra
// or repeated line fails as much as a missing one.
void EventSchedulerTest::minuteTick_data() {
    QTest::addColumn<Events>("events");
    QTest::addColumn<QString>("wheel");
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QStringList>("expected");

    // makeEvent() names the playlist after the event, here A.m3u. The rows below reuse A or a
    // changed copy of it.
    const ScheduledEvent a = makeEvent("A", "10:00", 60);
    QTest::newRow("equal priority: the earlier in the list")
        << Events{a, makeEvent("B", "10:00", 60)} << ""
        << "Mon 09:59" << 3 << QStringList{"Mon 10:00 triggered A", "Mon 10:00 playlist A.m3u"};
    QTest::newRow("higher priority: the later one wins")
        << Events{a, makeEvent("B", "10:00", 60, ScheduledEvent::Daily, ScheduledEvent::High)} << ""
        << "Mon 09:59" << 3 << QStringList{"Mon 10:00 triggered B", "Mon 10:00 playlist B.m3u"};
    // The higher priority takes over in the middle of A. A is reported as ended before B is
    // triggered in the same minute, and at 10:20 it is triggered afresh and asks for its playlist
    // again.
    QTest::newRow("higher priority ends inside a lower one")
        << Events{a, makeEvent("B", "10:10", 10, ScheduledEvent::Daily, ScheduledEvent::High)} << ""
        << "Mon 10:00" << 21 << QStringList{"Mon 10:00 triggered A", "Mon 10:00 playlist A.m3u", "Mon 10:10 ended A",
                                            "Mon 10:10 triggered B", "Mon 10:10 playlist B.m3u", "Mon 10:20 ended B",
                                            "Mon 10:20 triggered A", "Mon 10:20 playlist A.m3u"};
    // The end minute is exclusive: 10:29 is the last minute on air and 10:30 reports the end.
    QTest::newRow("10:00 for 30 minutes")
        << Events{makeEvent("A", "10:00", 30)} << ""
        << "Mon 09:59" << 33 << QStringList{"Mon 10:00 triggered A", "Mon 10:00 playlist A.m3u", "Mon 10:30 ended A"};
    // Slot 0 is empty, so the event begins with its own playlist. Slot 15 then replaces it, and
    // the empty slots from 16 on do not switch back.
    QTest::newRow("wheel playlist in slot 15 only")
        << Events{onWheel(a)} << wheelText({15}) << "Mon 10:00" << 20
        << QStringList{"Mon 10:00 triggered A", "Mon 10:00 playlist A.m3u", "Mon 10:15 playlist w15.m3u"};
    // The wheel's playlist takes the place of the event's own, so one request is made at the
    // start, not two.
    QTest::newRow("wheel playlist of the start minute comes first")
        << Events{onWheel(a)} << wheelText({0}) << "Mon 10:00" << 2
        << QStringList{"Mon 10:00 triggered A", "Mon 10:00 playlist w00.m3u"};
    QTest::newRow("missing wheel: own playlist once")
        << Events{with(a, [](ScheduledEvent& e) { e.clock_wheel = "Nope"; })} << wheelText({15}) << "Mon 10:00" << 20
        << QStringList{"Mon 10:00 triggered A", "Mon 10:00 playlist A.m3u"};
    QTest::newRow("no playlist") << Events{with(a, [](ScheduledEvent& e) { e.playlist.clear(); })} << ""
                                 << "Mon 10:00" << 2 << QStringList{"Mon 10:00 triggered A"};
    QTest::newRow("disabled") << Events{with(a, [](ScheduledEvent& e) { e.enabled = false; })} << ""
                              << "Mon 09:59" << 70 << QStringList{};
    // A scheduler started in the middle of an event joins it at once instead of waiting for the
    // next start time.
    QTest::newRow("started at 10:12") << Events{a} << ""
                                      << "Mon 10:12" << 2
                                      << QStringList{"Mon 10:12 triggered A", "Mon 10:12 playlist A.m3u"};
    // 23:30 is minute 1410 of the day; 60 more make 1470, which is minute 30 of the next day.
    QTest::newRow("23:30 for 60 runs on past midnight")
        << Events{makeEvent("A", "23:30", 60)} << ""
        << "Mon 23:29" << 62 << QStringList{"Mon 23:30 triggered A", "Mon 23:30 playlist A.m3u", "Tue 00:30 ended A"};
    QTest::newRow("weekly: the part after midnight belongs to the start day")
        << Events{weekly("A", "23:30", 60, 1)} << ""
        << "Mon 23:29" << 62 << QStringList{"Mon 23:30 triggered A", "Mon 23:30 playlist A.m3u", "Tue 00:30 ended A"};
    // Due on Tuesday but watched from Monday 23:29 to Tuesday 00:30. The minutes after midnight
    // would belong to a Monday run, and there is none.
    QTest::newRow("weekly: no carry-over from a day it is not due") << Events{weekly("A", "23:30", 60, 2)} << ""
                                                                    << "Mon 23:29" << 62 << QStringList{};
    QTest::newRow("Saturday night runs into Sunday")
        << Events{weekly("A", "23:50", 20, 6)} << ""
        << "Sat 23:49" << 22 << QStringList{"Sat 23:50 triggered A", "Sat 23:50 playlist A.m3u", "Sun 00:10 ended A"};
    // 5000 minutes are cut to 1440. The event is weekly so that Tuesday 10:00 shows the end alone,
    // without a new start in the same minute.
    QTest::newRow("a day is the longest span")
        << Events{weekly("A", "10:00", 5000, 1)} << ""
        << "Mon 09:59" << 1443 << QStringList{"Mon 10:00 triggered A", "Mon 10:00 playlist A.m3u", "Tue 10:00 ended A"};
    QTest::newRow("duration 0 and hour 24 are never on air")
        << Events{with(a, [](ScheduledEvent& e) { e.duration_min = 0; }), with(a,
                                                                               [](ScheduledEvent& e) {
                                                                                   e.hour = 24;
                                                                                   e.minute = 0;
                                                                               })}
        << ""
        << "Mon 23:00" << 180 << QStringList{};
    // 1475 ticks reach Tuesday 10:33, past the whole slot of the next day, so a second run would
    // show in the log.
    QTest::newRow("Once runs on one day only")
        << Events{makeEvent("A", "10:00", 30, ScheduledEvent::Once)} << ""
        << "Mon 09:59" << 1475 << QStringList{"Mon 10:00 triggered A", "Mon 10:00 playlist A.m3u", "Mon 10:30 ended A"};
    // B covers Monday until 11:00 and hides all of A's half hour. A has not been on air, so it is
    // not used up and gets its run on Tuesday.
    QTest::newRow("Once never on air waits for the next day")
        << Events{makeEvent("A", "10:00", 30, ScheduledEvent::Once, ScheduledEvent::Low),
                  weekly("B", "09:00", 120, 1, ScheduledEvent::High)}
        << ""
        << "Mon 09:59" << 1443
        << QStringList{"Mon 09:59 triggered B", "Mon 09:59 playlist B.m3u", "Mon 11:00 ended B",
                       "Tue 10:00 triggered A", "Tue 10:00 playlist A.m3u"};
}

void EventSchedulerTest::minuteTick() {
    QFETCH(Events, events);
    QFETCH(QString, wheel);
    QFETCH(QString, from);
    QFETCH(int, minutes);
    QFETCH(QStringList, expected);

    EventScheduler scheduler;
    SchedulerDriver driver(scheduler);
    addAll(scheduler, events);
    if (!wheel.isEmpty()) scheduler.setClockWheel(ClockWheel::fromJson(wheel.toStdString()));
    driver.setTime(weekTime(from));
    scheduler.start();
    // The first tick falls on the start time itself: 3 minutes from 09:59 are the ticks 09:59,
    // 10:00 and 10:01.
    driver.run(minutes);
    QCOMPARE(driver.takeLog(), expected);
}

void EventSchedulerTest::recurrenceByWeekday_data() {
    QTest::addColumn<int>("recurrence");
    QTest::addColumn<int>("dayOfWeek");
    QTest::addColumn<QString>("days");

    // The week begins on Sunday, so that is the day on which a Once event spends its single run.
    QTest::newRow("Once") << int(ScheduledEvent::Once) << -1 << "Sun";
    QTest::newRow("Daily") << int(ScheduledEvent::Daily) << -1 << "Sun Mon Tue Wed Thu Fri Sat";
    QTest::newRow("Weekly Wednesday") << int(ScheduledEvent::Weekly) << 3 << "Wed";
    QTest::newRow("Weekly Sunday") << int(ScheduledEvent::Weekly) << 0 << "Sun";
    // -1 means that no day is set, which matches no weekday rather than all of them.
    QTest::newRow("Weekly without a day") << int(ScheduledEvent::Weekly) << -1 << "";
    QTest::newRow("Weekdays") << int(ScheduledEvent::Weekdays) << -1 << "Mon Tue Wed Thu Fri";
    QTest::newRow("Weekends") << int(ScheduledEvent::Weekends) << -1 << "Sun Sat";
    QTest::newRow("unknown recurrence") << 9 << 2 << "";
}

void EventSchedulerTest::recurrenceByWeekday() {
    QFETCH(int, recurrence);
    QFETCH(int, dayOfWeek);
    QFETCH(QString, days);

    EventScheduler scheduler;
    SchedulerDriver driver(scheduler);
    ScheduledEvent event = makeEvent("A", "12:00", 10, recurrence);
    event.day_of_week = dayOfWeek;
    scheduler.addEvent(event);
    driver.setTime(weekTime("Sun 00:00"));
    scheduler.start();
    // 10080 ticks run from Sunday 00:00 to Saturday 23:59, so each weekday's noon passes exactly
    // once.
    driver.run(7 * 1440);
    QStringList triggered;
    for (const QString& line : driver.takeLog()) {
        if (line.endsWith("triggered A")) {
            // A log line reads "Sun 12:00 triggered A": the day takes the first three characters
            // and the time the five from index 4.
            QVERIFY2(line.mid(4, 5) == "12:00", qPrintable(line));
            triggered << line.left(3);
        }
    }
    QCOMPARE(triggered.join(' '), days);
}

void EventSchedulerTest::stopAndRestart() {
    EventScheduler scheduler;
    SchedulerDriver driver(scheduler);
    QSignalSpy started(&scheduler, &EventScheduler::schedulerStarted);
    QSignalSpy stopped(&scheduler, &EventScheduler::schedulerStopped);
    scheduler.addEvent(makeEvent("A", "10:00", 60));
    driver.setTime(weekTime("Mon 10:00"));
    scheduler.start();
    // Starting twice must not announce a second start; the spy below counts one. The double stop
    // further down is checked in the same way.
    scheduler.start();
    driver.run(5);
    QCOMPARE(started.count(), 1);
    QVERIFY(scheduler.running());
    QCOMPARE(scheduler.currentEvent()->name, QString("A"));

    scheduler.stop();
    scheduler.stop();
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!scheduler.running());
    // Stopping drops the event on air, although its hour is not over.
    QVERIFY(!scheduler.currentEvent());
    driver.setTime(weekTime("Mon 10:05"));  // restarted within the same minute
    scheduler.start();
    driver.run(2);
    // There is no "ended A" line: stop() lets go of the event silently, and after the restart A is
    // triggered as if new.
    QCOMPARE(driver.takeLog(), (QStringList{"Mon 10:00 triggered A", "Mon 10:00 playlist A.m3u",
                                            "Mon 10:05 triggered A", "Mon 10:05 playlist A.m3u"}));
}

void EventSchedulerTest::removingTheEventOnAir() {
    EventScheduler scheduler;
    SchedulerDriver driver(scheduler);
    scheduler.addEvent(makeEvent("A", "10:00", 60, ScheduledEvent::Daily, ScheduledEvent::Low));
    // B outranks A for the same minute, so it is B that is on air when it is removed.
    const int b = scheduler.addEvent(makeEvent("B", "10:00", 30, ScheduledEvent::Daily, ScheduledEvent::High));
    driver.setTime(weekTime("Mon 10:00"));
    scheduler.start();
    driver.run(1);
    scheduler.removeEvent(b);
    // Removal clears the current event at once, but A is not picked up until the next tick, at
    // 10:01. The log has no "ended B".
    QVERIFY(!scheduler.currentEvent());
    QCOMPARE(scheduler.currentEventId(), -1);
    driver.run(1);
    QCOMPARE(driver.takeLog(), (QStringList{"Mon 10:00 triggered B", "Mon 10:00 playlist B.m3u",
                                            "Mon 10:01 triggered A", "Mon 10:01 playlist A.m3u"}));
}

void EventSchedulerTest::onceEventIsDisabledAfterItsRun() {
    EventScheduler scheduler;
    SchedulerDriver driver(scheduler);
    QSignalSpy ended(&scheduler, &EventScheduler::eventEnded);
    const int id = scheduler.addEvent(makeEvent("A", "23:30", 60, ScheduledEvent::Once));
    driver.setTime(weekTime("Mon 23:30"));
    scheduler.start();
    // 60 ticks from 23:30 end at 00:29, the last minute on air. The single tick after them is
    // 00:30, where the event ends and is disabled.
    driver.run(60);
    QVERIFY(scheduler.findEvent(id)->enabled);  // still on air at 00:29
    QCOMPARE(ended.count(), 0);
    driver.run(1);
    QVERIFY(!scheduler.findEvent(id)->enabled);
    QCOMPARE(ended.count(), 1);

    // Enabled again by the user, it runs once more.
    ScheduledEvent again = *scheduler.findEvent(id);
    again.enabled = true;
    // The event is found by its id and replaced as a whole, so the edited copy must keep the id it
    // was read with.
    scheduler.updateEvent(again);
    // Throws away the lines of the first run, so that the next comparison sees the second run
    // alone.
    driver.takeLog();
    // Continues at Tuesday 00:31; 1439 ticks later the clock has reached Wednesday 00:29, again
    // the last minute on air. The tick after that disables the event once more.
    driver.run(1439);
    QCOMPARE(driver.takeLog(), (QStringList{"Tue 23:30 triggered A", "Tue 23:30 playlist A.m3u"}));
    QVERIFY(scheduler.findEvent(id)->enabled);
    driver.run(1);
    QVERIFY(!scheduler.findEvent(id)->enabled);
}

void EventSchedulerTest::daylightSaving_data() {
    QTest::addColumn<Events>("events");
    QTest::addColumn<QString>("wheel");
    QTest::addColumn<QDateTime>("fromUtc");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QStringList>("expected");

    // Europe/London: 29 March 2026 01:00 GMT becomes 02:00 BST; 25 October
    // 2026 02:00 BST becomes 01:00 GMT.
    const QDateTime spring(QDate(2026, 3, 29), QTime(0, 50), QTimeZone::utc());
    // 23:50 UTC on the 24th is already 00:50 on the 25th in London, which is still on summer time.
    const QDateTime autumn(QDate(2026, 10, 24), QTime(23, 50), QTimeZone::utc());
    // Local time jumps from 00:59 to 02:00, so no tick falls between 01:30 and 01:45 and the run
    // is skipped, not made up later.
    QTest::newRow("inside the skipped hour")
        << Events{makeEvent("A", "01:30", 15)} << "" << spring << 80 << QStringList{};
    // 02:00 is the first local minute inside 01:30 to 02:30. The end stays at 02:30 by the wall
    // clock, so the event gets 30 real minutes.
    QTest::newRow("spanning the skipped hour")
        << Events{makeEvent("A", "01:30", 60)} << "" << spring << 120
        << QStringList{"Sun 02:00+01 triggered A", "Sun 02:00+01 playlist A.m3u", "Sun 02:30+01 ended A"};
    // The clock passes 01:15 twice, first at +01 and an hour later at +00. The second pass must
    // not trigger the event again.
    QTest::newRow("inside the repeated hour")
        << Events{makeEvent("A", "01:15", 30)} << "" << autumn << 200
        << QStringList{"Sun 01:15+01 triggered A", "Sun 01:15+01 playlist A.m3u", "Sun 01:45+01 ended A"};
    // The end follows the wall clock: from 01:30+01 to 02:30+00 are 120 real minutes for a 60
    // minute event. When the clock falls back to 01:00 the event stays on air, although that is
    // before its start time.
    QTest::newRow("on air across the repeated hour")
        << Events{makeEvent("A", "01:30", 60)} << "" << autumn << 200
        << QStringList{"Sun 01:30+01 triggered A", "Sun 01:30+01 playlist A.m3u", "Sun 02:30+00 ended A"};
    // Slot 15 is due at 01:15+01, at 01:15+00 and at 02:15+00, but the repeated 01:15 asks for
    // nothing. The ticks stop at 03:09, before the slot comes round again.
    QTest::newRow("wheel minutes of the repeated hour")
        << Events{onWheel(makeEvent("A", "00:00", 240))} << wheelText({15}) << autumn << 200
        << QStringList{"Sun 00:50+01 triggered A", "Sun 00:50+01 playlist A.m3u", "Sun 01:15+01 playlist w15.m3u",
                       "Sun 02:15+00 playlist w15.m3u"};
}

void EventSchedulerTest::daylightSaving() {
    QFETCH(Events, events);
    QFETCH(QString, wheel);
    QFETCH(QDateTime, fromUtc);
    QFETCH(int, minutes);
    QFETCH(QStringList, expected);
    // Without zone data the conversions in london() could not give the expected offsets; this
    // fails with the cause instead of a puzzling log difference.
    QVERIFY2(QTimeZone("Europe/London").isValid(), "time zone data (tzdata) is missing");

    EventScheduler scheduler;
    SchedulerDriver driver(scheduler, true);
    addAll(scheduler, events);
    if (!wheel.isEmpty()) scheduler.setClockWheel(ClockWheel::fromJson(wheel.toStdString()));
    // The clock steps in UTC, as the system's does; the scheduler sees local time.
    QDateTime utc = fromUtc;
    scheduler.start();
    for (int i = 0; i < minutes; ++i) {
        // Local time is worked out anew from UTC before each tick. Adding minutes to the local
        // time of day would miss both the jump and the repeated hour.
        driver.setTime(london(utc));
        driver.run(1);
        utc = utc.addSecs(60);
    }
    QCOMPARE(driver.takeLog(), expected);
}

void EventSchedulerTest::nextEvent_data() {
    QTest::addColumn<Events>("events");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("next");

    const ScheduledEvent at1100 = makeEvent("B", "11:00", 60);
    // A start in the current minute counts as a full day ahead, 1440 minutes and not 0. The next
    // row relies on this: B, 30 minutes away, beats A.
    QTest::newRow("daily at this minute is a day away") << Events{makeEvent("A", "10:00", 60)} << "Mon 10:00"
                                                        << "A";
    QTest::newRow("a sooner event wins") << Events{makeEvent("A", "10:00", 60), makeEvent("B", "10:30", 60)}
                                         << "Mon 10:00"
                                         << "B";
    QTest::newRow("tie: the earlier in the list") << Events{makeEvent("A", "11:00", 60), at1100} << "Mon 10:00"
                                                  << "A";
    QTest::newRow("weekly later today") << Events{weekly("W", "11:00", 60, 1)} << "Mon 10:00"
                                        << "W";
    // Tuesday 09:00 is 23 hours ahead and still found, because the search takes in tomorrow as
    // well as the rest of today.
    QTest::newRow("weekly tomorrow morning") << Events{weekly("W", "09:00", 60, 2)} << "Mon 10:00"
                                             << "W";
    QTest::newRow("weekly in two days is not looked at") << Events{weekly("W", "09:00", 60, 3)} << "Mon 10:00"
                                                         << "";
    QTest::newRow("weekly today, already begun") << Events{weekly("W", "09:00", 60, 1)} << "Mon 10:00"
                                                 << "";
    // Friday's 09:00 has passed and tomorrow is a Saturday, so nothing is found within reach,
    // although Monday would be due.
    QTest::newRow("Saturday morning is not a weekday")
        << Events{makeEvent("A", "09:00", 60, ScheduledEvent::Weekdays)} << "Fri 10:00"
        << "";
    QTest::newRow("disabled is skipped") << Events{with(makeEvent("A", "10:30", 60),
                                                        [](ScheduledEvent& e) { e.enabled = false; }),
                                                   at1100}
                                         << "Mon 10:00"
                                         << "B";
    // An hour of 24 cannot go on air, so the event must not hide B even though its other fields
    // look valid.
    QTest::newRow("never on air is skipped")
        << Events{with(makeEvent("A", "10:30", 60), [](ScheduledEvent& e) { e.hour = 24; }), at1100} << "Mon 10:00"
        << "B";
    QTest::newRow("empty") << Events{} << "Mon 10:00"
                           << "";
}

void EventSchedulerTest::nextEvent() {
    QFETCH(Events, events);
    QFETCH(QString, now);
    QFETCH(QString, next);

    EventScheduler scheduler;
    addAll(scheduler, events);
    // The search needs a clock but no running scheduler, so the test sets one directly, without a
    // driver or start().
    scheduler.setClock([now] { return weekTime(now); });
    const ScheduledEvent* found = scheduler.nextEvent();
    // A null result becomes an empty name, which is how the table writes "no next event".
    QCOMPARE(found ? found->name : QString(), next);
}

void EventSchedulerTest::conflicts_data() {
    QTest::addColumn<Events>("events");
    QTest::addColumn<QStringList>("expected");

    const auto weekends = [](const QString& name, const QString& time, int duration) {
        return makeEvent(name, time, duration, ScheduledEvent::Weekends);
    };
    const auto weekdays = [](const QString& name, const QString& time, int duration) {
        return makeEvent(name, time, duration, ScheduledEvent::Weekdays);
    };
    // The time reported is when the second of the two begins, here 10:30, not the start of the
    // earlier event.
    QTest::newRow("two Weekends events") << Events{weekends("A", "10:00", 60), weekends("B", "10:30", 60)}
                                         << QStringList{"1 2 \"A\" and \"B\" overlap at 10:30"};
    QTest::newRow("Weekly Saturday with Weekends") << Events{weekly("A", "10:00", 60, 6), weekends("B", "10:30", 60)}
                                                   << QStringList{"1 2 \"A\" and \"B\" overlap at 10:30"};
    QTest::newRow("Weekly Wednesday with Weekdays") << Events{weekly("A", "10:00", 60, 3), weekdays("B", "09:30", 60)}
                                                    << QStringList{"1 2 \"A\" and \"B\" overlap at 10:00"};
    // The times overlap, but Sunday is not a weekday, so the two share no day and there is no
    // conflict.
    QTest::newRow("Weekly Sunday with Weekdays")
        << Events{weekly("A", "10:00", 60, 0), weekdays("B", "09:30", 60)} << QStringList{};
    QTest::newRow("Weekdays with Weekends")
        << Events{weekdays("A", "10:00", 60), weekends("B", "10:00", 60)} << QStringList{};
    // Friday's run lasts until Saturday 01:00, so the two meet at 00:30 although their day sets
    // have no day in common.
    QTest::newRow("Friday night runs into Saturday") << Events{weekdays("A", "23:00", 120), weekends("B", "00:30", 60)}
                                                     << QStringList{"1 2 \"A\" and \"B\" overlap at 00:30"};
    // A Once event has no fixed weekday and may run on any, so it is checked against Tuesday's
    // event too.
    QTest::newRow("Once with Weekly") << Events{makeEvent("A", "10:00", 60, ScheduledEvent::Once),
                                                weekly("B", "10:15", 60, 2)}
                                      << QStringList{"1 2 \"A\" and \"B\" overlap at 10:15"};
    // End minutes are exclusive, so an event may begin in the minute in which another ends.
    QTest::newRow("touching intervals") << Events{makeEvent("A", "10:00", 60), makeEvent("B", "11:00", 60)}
                                        << QStringList{};
    QTest::newRow("News and Show") << Events{makeEvent("News", "09:50", 20), makeEvent("Show", "10:00", 60)}
                                   << QStringList{"1 2 \"News\" and \"Show\" overlap at 10:00"};
    QTest::newRow("past midnight") << Events{makeEvent("A", "23:00", 120), makeEvent("B", "00:30", 30)}
                                   << QStringList{"1 2 \"A\" and \"B\" overlap at 00:30"};
    // All three share the same hour, but B is disabled and C's recurrence 9 is due on no day,
    // which leaves A without a partner.
    QTest::newRow("disabled and unknown recurrence")
        << Events{makeEvent("A", "10:00", 60),
                  with(makeEvent("B", "10:00", 60), [](ScheduledEvent& e) { e.enabled = false; }),
                  makeEvent("C", "10:00", 60, 9)}
        << QStringList{};
    QTest::newRow("pairs in list order") << Events{makeEvent("A", "10:00", 60), makeEvent("B", "10:30", 60),
                                                   makeEvent("C", "10:45", 5)}
                                         << QStringList{"1 2 \"A\" and \"B\" overlap at 10:30",
                                                        "1 3 \"A\" and \"C\" overlap at 10:45",
                                                        "2 3 \"B\" and \"C\" overlap at 10:45"};
    // A message filled in one placeholder after another would replace the "%1" or "%2" that came
    // in with a name. A starts at 07:05, inside B's 07:00 to 07:10, and keeps the first place in
    // the pair.
    QTest::newRow("names are taken as written") << Events{makeEvent("%2", "07:05", 10), makeEvent("%1", "07:00", 10)}
                                                << QStringList{"1 2 \"%2\" and \"%1\" overlap at 07:05"};
}

void EventSchedulerTest::conflicts() {
    QFETCH(Events, events);
    QFETCH(QStringList, expected);

    EventScheduler scheduler;
    addAll(scheduler, events);
    QSignalSpy reported(&scheduler, &EventScheduler::conflictsDetected);
    QStringList found;
    for (const qln::ConflictInfo& c : scheduler.detectConflicts()) {
        // The message goes in last, so a "%1" within an event's name is not taken for a
        // placeholder here.
        found << QString("%1 %2 %3").arg(c.eventIdA).arg(c.eventIdB).arg(c.message);
    }
    QCOMPARE(found, expected);
    // detectConflicts() hands back its findings without emitting conflictsDetected, even when it
    // finds some.
    QCOMPARE(reported.count(), 0);
}

void EventSchedulerTest::listsAndWheels() {
    EventScheduler scheduler;
    // The id 42 that comes with the event is ignored; the scheduler gives out its own, starting at
    // 1.
    QCOMPARE(scheduler.addEvent(with(makeEvent("A", "10:00", 60), [](ScheduledEvent& e) { e.id = 42; })), 1);
    QCOMPARE(scheduler.addEvent(makeEvent("B", "11:00", 60)), 2);
    ScheduledEvent changed = makeEvent("B2", "12:00", 30);
    changed.id = 2;
    scheduler.updateEvent(changed);
    changed.id = 99;
    scheduler.updateEvent(changed);  // no such id: nothing
    QCOMPARE(scheduler.events().size(), size_t(2));
    // Compared with the id set back to 2: the first update replaced the whole event, and the one
    // for id 99 left it alone.
    QCOMPARE(*scheduler.findEvent(2), (with(changed, [](ScheduledEvent& e) { e.id = 2; })));
    scheduler.removeEvent(1);
    QCOMPARE(scheduler.events().size(), size_t(1));
    QVERIFY(!scheduler.findEvent(1));
    QCOMPARE(scheduler.addEvent(ScheduledEvent()), 3);  // ids are not reused

    ClockWheel first("Morning");
    // Gives the first "Morning" a used slot, so that the count of 0 further down proves the wheel
    // was replaced and not merged.
    first.slotForMinute(5).category = qln::Music;
    scheduler.setClockWheel(first);
    scheduler.setClockWheel(ClockWheel("Evening"));
    scheduler.setClockWheel(ClockWheel("Morning"));  // same name: slots reset in place
    QCOMPARE(scheduler.clockWheels().size(), size_t(2));
    // A wheel set again under the same name keeps its place in the list, ahead of "Evening".
    QCOMPARE(scheduler.clockWheelAt(0)->name, std::string("Morning"));
    QCOMPARE(scheduler.clockWheelAt(0)->usedSlotCount(), 0);
    // Wheel names are case-sensitive.
    QVERIFY(!scheduler.findClockWheel("morning"));
    QVERIFY(!scheduler.clockWheelAt(2));
    scheduler.removeClockWheel("Morning");
    QCOMPARE(scheduler.clockWheels().size(), size_t(1));
    // Pointers are compared, so both lookups must lead to the same stored wheel. "Evening" has
    // moved up to index 0 after the removal.
    QCOMPARE(scheduler.findClockWheel("Evening"), scheduler.clockWheelAt(0));
}

void EventSchedulerTest::signalsAndMetaTypes() {
    EventScheduler scheduler;
    // fromName() finds registered types alone, and the name must match in full, namespace
    // included.
    QVERIFY(QMetaType::fromName("qln::ScheduledEvent").isValid());
    QVERIFY(QMetaType::fromName("QList<qln::ConflictInfo>").isValid());
    const QMetaObject* meta = scheduler.metaObject();
    // The signatures are in Qt's normalized form, without const, references or spaces, because
    // indexOfSignal() compares text. Renaming a type or dropping its namespace in a declaration
    // would fail here.
    for (const char* signature :
         {"eventTriggered(qln::ScheduledEvent)", "eventEnded(qln::ScheduledEvent)", "playlistChangeRequested(QString)",
          "schedulerStarted()", "schedulerStopped()", "conflictsDetected(QList<qln::ConflictInfo>)"}) {
        QVERIFY2(meta->indexOfSignal(signature) >= 0, signature);
    }
    QVERIFY(meta->indexOfSlot("onTick()") >= 0);

    // A queued connection copies the event through its meta type.
    QObject receiver;
    QString received;
    connect(
        &scheduler, &EventScheduler::eventTriggered, &receiver,
        [&received](const ScheduledEvent& e) { received = e.name; }, Qt::QueuedConnection);
    scheduler.addEvent(makeEvent("Queued", "10:00", 60));
    SchedulerDriver driver(scheduler);
    driver.setTime(weekTime("Mon 10:00"));
    scheduler.start();
    driver.run(1);
    // The event is removed while its signal still waits in the queue, so the name can reach the
    // lambda only from the queued copy.
    scheduler.removeEvent(1);
    QVERIFY(received.isEmpty());
    // No event loop runs in this test, so queued calls have to be delivered by hand; until then
    // the name stays empty.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(received, QString("Queued"));
}

QLN_TEST_MAIN(EventSchedulerTest)
#include "EventSchedulerTest.moc"
