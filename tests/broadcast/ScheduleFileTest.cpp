// Schedule files: the written form, loading what earlier versions wrote,
// refusing bad files without losing the schedule in memory, and saving
// without ever leaving a half-written file behind.
#include <QFile>
#include <QRandomGenerator>

#include <climits>
#include <set>

#include "SchedulerTestSupport.h"
#include "broadcast/EventScheduler.h"
#include "support/FileFaults.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using qln::ClockWheel;
using qln::EventScheduler;
using qln::ScheduledEvent;
using qln::test::FileSizeLimit;
using qln::test::makeEvent;
using qln::test::StderrCapture;
using qln::test::TestEnvironment;

namespace {

// A file that cannot be opened reads as empty, the same as an empty file, so callers compare with
// content that is not empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only if every byte was accepted; a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// What the golden file holds: a new wheel, a new event as the scheduler
// dialog starts it, and one with every field set.
void fillGolden(EventScheduler& scheduler) {
    // The two events get the ids 1 and 2, so the next one added is 3. Tests below rely on these
    // numbers.
    scheduler.setClockWheel(ClockWheel("Morning Drive"));
    scheduler.addEvent(ScheduledEvent());
    ScheduledEvent news = makeEvent("News", "07:05", 30, ScheduledEvent::Weekly, ScheduledEvent::Critical);
    news.playlist = "/srv/news.m3u";
    news.day_of_week = 3;
    news.enabled = false;
    news.clock_wheel = "Morning Drive";
    scheduler.addEvent(news);
}

// Ids in stored order, which lets a test see that loading keeps the order of the file.
QList<int> ids(const EventScheduler& scheduler) {
    QList<int> list;
    for (const ScheduledEvent& e : scheduler.events()) list << e.id;
    return list;
}

// A loaded schedule the rest of the program can rely on: unique positive
// ids, new ids that clash with none, its own output reading back the same,
// and a day of ticks, the next-event search and the conflict check running
// over it (under the sanitizers, with no overflow).
void checkConsistent(EventScheduler& scheduler) {
    // Changes the scheduler it is given. The clock set below reads a local variable, so this must
    // be the last use of the scheduler, as it is for both callers.
    std::set<int> seen;
    for (const ScheduledEvent& e : scheduler.events()) {
        QVERIFY(e.id > 0);
        QVERIFY(seen.insert(e.id).second);
    }
    const int added = scheduler.addEvent(ScheduledEvent());
    QVERIFY(added > 0);
    QVERIFY(!seen.count(added));
    // Taken out again so that the comparison with the copy covers the loaded events alone.
    scheduler.removeEvent(added);

    EventScheduler copy;
    QVERIFY(copy.loadFromJson(scheduler.toJson().toUtf8()));
    QVERIFY(copy.events() == scheduler.events());
    QCOMPARE(copy.clockWheels().size(), scheduler.clockWheels().size());

    // Starts an hour before midnight so that the ticks cross from Sunday into Monday. Steps of 7
    // minutes give 215 ticks, the last 1498 minutes after the first, on Monday at 23:58.
    QDateTime now = qln::test::weekTime("Sun 23:00");
    scheduler.setClock([&now] { return now; });
    scheduler.start();
    for (int i = 0; i < 1500; i += 7) {
        // Ticks are called by hand after moving the clock, so a day passes without waiting.
        scheduler.onTick();
        now = now.addSecs(7 * 60);
    }
    scheduler.stop();
    // The results do not matter here; the calls only have to get through extreme values.
    scheduler.nextEvent();
    scheduler.detectConflicts();
}

// A wheel is stored as JSON text inside a JSON string, so it is escaped once more. Backslashes
// must go first: a quote becomes \", and doubling backslashes after that would turn it into \\",
// which ends the string early.
QByteArray wheelFile(const QByteArray& wheelText) {
    QByteArray escaped = wheelText;
    escaped.replace('\\', "\\\\").replace('"', "\\\"");
    return "{\"clock_wheels\":[\"" + escaped + "\"]}";
}

// Builds the inner text of one wheel with `count` slots, each with its own playlist: /0.m3u,
// /1.m3u and so on.
QByteArray slotObjects(int count) {
    QByteArrayList objects;
    for (int i = 0; i < count; ++i) objects << "{\"cat\":1,\"pl\":\"/" + QByteArray::number(i) + ".m3u\"}";
    return "{\"name\":\"W\",\"slots\":[" + objects.join(',') + "]}";
}

}  // namespace

class ScheduleFileTest : public QObject {
    Q_OBJECT
private slots:
    void goldenFile();
    void saveThenLoad();
    void missingKeysTakeReadingDefaults();
    void ids_data();
    void ids();
    void fileFromEarlierVersion();
    void badInput_data();
    void badInput();
    void cutAtEveryByte();
    void failedSaveKeepsOldFile();
};

void ScheduleFileTest::goldenFile() {
    const QByteArray golden = qln::test::readTestData("schedule.json");
    QVERIFY(!golden.isEmpty());
    EventScheduler scheduler;
    fillGolden(scheduler);
    // Compared byte for byte, so any change to the written form, even in spacing or key order,
    // fails here and needs a new golden file.
    QCOMPARE(scheduler.toJson().toUtf8(), golden);

    EventScheduler loaded;
    QVERIFY(loaded.loadFromJson(golden));
    QVERIFY(loaded.events() == scheduler.events());
    QVERIFY(loaded.clockWheels() == scheduler.clockWheels());
}

void ScheduleFileTest::saveThenLoad() {
    EventScheduler scheduler;
    fillGolden(scheduler);
    // Quotes, a backslash and braces in the name would break a reader that looks for them in the
    // text without regard to strings.
    ClockWheel wheel("Rock \"n\" Roll \\ {drive}");
    wheel.slotForMinute(0) = {qln::Jingle, "D:\\new\\top.m3u", "ID \"one\" }", 0xFF0000};
    // Minute 59 is the last slot of the hour. 42 and -7 are unusual values that must come back
    // unchanged.
    wheel.slotForMinute(59) = {42, "/müsik/ende.m3u", "", -7};
    scheduler.setClockWheel(wheel);
    // Recurrence 9 and priority -3, like weekday 17 below, match no named value. They are kept as
    // they are and not corrected on the way.
    ScheduledEvent odd = makeEvent("Quote \" and \\ back", "23:59", 1440, 9, -3);
    odd.day_of_week = 17;
    scheduler.addEvent(odd);
    // Leaves the ids 2 and 3, so an id no longer matches its position in the list.
    scheduler.removeEvent(1);

    const QString path = TestEnvironment::makeDir("save-load") + "/schedule.json";
    QVERIFY(scheduler.saveToFile(path));
    QCOMPARE(readFile(path), scheduler.toJson().toUtf8());

    EventScheduler loaded;
    // Content already in memory must be replaced by the load, not added to.
    loaded.addEvent(makeEvent("Replaced", "01:00", 10));
    loaded.setClockWheel(ClockWheel("Replaced"));
    QVERIFY(loaded.loadFromFile(path));
    QVERIFY(loaded.events() == scheduler.events());
    QVERIFY(loaded.clockWheels() == scheduler.clockWheels());
    // The highest loaded id is 3, so counting goes on at 4, although just two events are left.
    QCOMPARE(loaded.addEvent(ScheduledEvent()), 4);
}

void ScheduleFileTest::missingKeysTakeReadingDefaults() {
    EventScheduler scheduler;
    // The second entry is not an object, yet it still becomes an event made of defaults. Without
    // an id of its own it gets 5, one above the highest stored id.
    QVERIFY(scheduler.loadFromJson(R"({"events":[{"id":4,"name":"Bare"},"not an object"]})"));
    QCOMPARE(scheduler.events().size(), size_t(2));
    ScheduledEvent expected;
    expected.id = 4;
    expected.name = "Bare";
    // Set explicitly because a missing key is read as Once and Low, whatever a new ScheduledEvent
    // starts with.
    expected.recurrence = ScheduledEvent::Once;
    expected.priority = ScheduledEvent::Low;
    QCOMPARE(scheduler.events()[0], expected);
    expected.id = 5;
    expected.name.clear();
    QCOMPARE(scheduler.events()[1], expected);
    QVERIFY(scheduler.clockWheels().empty());

    // Values of the wrong type count as missing; a non-string wheel still
    // gives a wheel.
    QVERIFY(scheduler.loadFromJson(R"({"events":[{"id":1,"hour":"7","minute":7.5,"duration_min":1e10,)"
                                   R"("enabled":1,"name":3,"priority":true}],"clock_wheels":[7]})"));
    // 7.5 is not a whole number and 1e10 does not fit an int, so both fall back to the default,
    // just like the hour given as a string and the `enabled` given as a number.
    expected = ScheduledEvent();
    expected.id = 1;
    expected.recurrence = ScheduledEvent::Once;
    expected.priority = ScheduledEvent::Low;
    QCOMPARE(scheduler.events()[0], expected);
    QVERIFY(scheduler.clockWheels() == std::vector<ClockWheel>{ClockWheel("Default")});
}

void ScheduleFileTest::ids_data() {
    QTest::addColumn<QList<int>>("stored");
    QTest::addColumn<QList<int>>("loaded");
    QTest::addColumn<int>("nextAdded");

    QTest::newRow("3 and 7") << QList<int>{3, 7} << QList<int>{3, 7} << 8;
    QTest::newRow("none") << QList<int>{} << QList<int>{} << 1;
    // The second 3 gets one more than the highest stored id: 7 + 1 = 8. The next event added is
    // then 9.
    QTest::newRow("twins: the first keeps its id") << QList<int>{3, 3, 7} << QList<int>{3, 8, 7} << 9;
    // Ids below 1 are replaced in file order, counting on from 5: 0 becomes 6 and -2 becomes 7.
    QTest::newRow("zero and negative") << QList<int>{0, -2, 5} << QList<int>{6, 7, 5} << 8;
    QTest::newRow("all zero") << QList<int>{0, 0} << QList<int>{1, 2} << 3;
    // Nothing fits above INT_MAX, so free ids are sought from 1 upwards. The twin gets 1; the 0
    // gets 3 because 2 is used by a later event; the next one added gets 4.
    QTest::newRow("at the int limit") << QList<int>{INT_MAX, INT_MAX, 0, 2} << QList<int>{INT_MAX, 1, 3, 2} << 4;
}

void ScheduleFileTest::ids() {
    QFETCH(QList<int>, stored);
    QFETCH(QList<int>, loaded);
    QFETCH(int, nextAdded);
    QByteArrayList events;
    for (int id : stored) events << "{\"id\":" + QByteArray::number(id) + "}";
    // Each row has its own folder, so no row reads a file left by another.
    const QString path = TestEnvironment::makeDir(QString("ids-%1").arg(QTest::currentDataTag())) + "/s.json";
    QVERIFY(writeFile(path, "{\"events\":[" + events.join(',') + "]}"));

    EventScheduler scheduler;
    QVERIFY(scheduler.loadFromFile(path));
    // The leading :: picks the helper above; a plain `ids` would mean this test method.
    QCOMPARE(::ids(scheduler), loaded);
    QCOMPARE(scheduler.addEvent(ScheduledEvent()), nextAdded);
    // Removing one event removes no twin.
    if (!loaded.isEmpty()) {
        scheduler.removeEvent(loaded.first());
        // One event was added and one removed, so the count is back at the loaded number. A second
        // event with the same id would have gone too and left it short.
        QCOMPARE(scheduler.events().size(), size_t(loaded.size()));
    }
}

void ScheduleFileTest::fileFromEarlierVersion() {
    const QString path = QString(QLN_BROADCAST_TEST_DATA "/legacy-schedule.json");
    EventScheduler scheduler;
    QVERIFY(scheduler.loadFromFile(path));
    QCOMPARE(scheduler.events().size(), size_t(1));
    QCOMPARE(scheduler.events()[0].playlist, QString("D:\\shows\\show.m3u"));
    QCOMPARE(scheduler.clockWheels().size(), size_t(1));
    const ClockWheel& wheel = scheduler.clockWheels()[0];
    QCOMPARE(wheel.name, std::string("Legacy"));
    // \n and \t in this path are a backslash and a letter. Taken as escapes they would become a
    // line break and a tab.
    QVERIFY(wheel.minuteSlots[0] == (qln::ClockWheelSlot{1, "D:\\new\\top.m3u", "Top", 0}));
    QVERIFY(wheel.minuteSlots[1] == (qln::ClockWheelSlot{2, "", "ID", 0}));
    QVERIFY(wheel.minuteSlots[15] == (qln::ClockWheelSlot{4, "/srv/news.m3u", "", 0xFF0000}));
    QCOMPARE(wheel.usedSlotCount(), 3);

    // Saved again, it loads the same: the path no longer turns into control
    // characters.
    EventScheduler again;
    QVERIFY(again.loadFromJson(scheduler.toJson().toUtf8()));
    QVERIFY(again.clockWheels() == scheduler.clockWheels());
}

void ScheduleFileTest::badInput_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loads");

    // Fields at both ends of the int range, an id one above it, an id of 1e300 and an event with
    // no id. The file must load, and adding a duration to a start time must not overflow in
    // checkConsistent().
    const QByteArray limits = R"({"events":[)"
                              R"({"id":2147483647,"hour":2147483647,"minute":2147483647,"duration_min":2147483647,)"
                              R"("recurrence":0,"day_of_week":2147483647,"priority":-2147483648},)"
                              R"({"id":-2147483648,"hour":-2147483648,"minute":-2147483648,)"
                              R"("duration_min":2147483647,"recurrence":1,"priority":2147483647},)"
                              R"({"id":2147483648,"hour":23,"minute":59,"duration_min":-2147483648,"recurrence":1},)"
                              R"({"id":1e300,"hour":0,"minute":-2147483648,"duration_min":2147483647,"recurrence":4},)"
                              R"({"hour":-1,"minute":30,"duration_min":90,"recurrence":1}]})";
    QByteArray random(4096, '\0');
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator generator(17);
    for (char& c : random) c = static_cast<char>(generator.bounded(256));
    QByteArray tooManyWheels = "{\"clock_wheels\":[\"\"";
    // One wheel is already in the text, so the loop ends at kMaxClockWheels + 1, the smallest
    // number that is refused.
    for (int i = 0; i < EventScheduler::kMaxClockWheels; ++i) tooManyWheels += ",\"\"";
    tooManyWheels += "]}";
    QByteArray oversized = "{\"events\":[],\"pad\":\"";
    // The padding fills up to one byte below the limit and the two closing characters follow, so
    // the file is exactly one byte too large.
    oversized += QByteArray(EventScheduler::kMaxFileBytes - oversized.size() - 1, 'x') + "\"}";

    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("top-level array") << QByteArray("[{\"events\":[]}]") << false;
    QTest::newRow("broken JSON") << QByteArray("{\"events\":[{\"id\":1,}") << false;
    QTest::newRow("random bytes") << random << false;
    QTest::newRow("invalid UTF-8") << QByteArray("{\"events\":[{\"id\":1,\"name\":\"\xff\xfe\xc0\xaf\"}]}") << false;
    QTest::newRow("over 16 MiB") << oversized << false;
    QTest::newRow("too many wheels") << tooManyWheels << false;
    // More slots than an hour has minutes: the file still loads, and the surplus must do no harm.
    QTest::newRow("70 slot objects") << wheelFile(slotObjects(70)) << true;
    QTest::newRow("3 slot objects") << wheelFile(slotObjects(3)) << true;
    QTest::newRow("non-string wheels") << QByteArray(R"({"clock_wheels":[5,{"name":"x"},null,["a"]]})") << true;
    QTest::newRow("numbers at the int limits") << limits << true;
    // A wrong type under a known key does not make the file bad, whereas a wrong type at the top
    // level does.
    QTest::newRow("wrong top-level types") << QByteArray(R"({"events":{"id":1},"clock_wheels":"W"})") << true;
}

void ScheduleFileTest::badInput() {
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    const QString path = TestEnvironment::makeDir(QString("bad-%1").arg(QTest::currentDataTag())) + "/s.json";
    QVERIFY(writeFile(path, content));

    EventScheduler scheduler;
    // Filled beforehand, so a refused file can be seen to leave the schedule alone.
    fillGolden(scheduler);
    const auto events = scheduler.events();
    const auto wheels = scheduler.clockWheels();
    StderrCapture capture;
    const bool loaded = scheduler.loadFromFile(path);
    const QString log = capture.text();
    QCOMPARE(loaded, loads);
    if (!loaded) {
        QVERIFY(scheduler.events() == events);
        QVERIFY(scheduler.clockWheels() == wheels);
        QVERIFY2(log.contains("[EventScheduler] ") && log.contains(path), qPrintable(log));
        // Still 3 after the golden ids 1 and 2: a refused load does not touch the id counter
        // either.
        QCOMPARE(scheduler.addEvent(ScheduledEvent()), 3);
    } else {
        checkConsistent(scheduler);
    }
}

void ScheduleFileTest::cutAtEveryByte() {
    const QByteArray golden = qln::test::readTestData("schedule.json");
    QVERIFY(!golden.isEmpty());
    // Runs from the empty text to one byte short of the whole file.
    for (int length = 0; length < golden.size(); ++length) {
        EventScheduler scheduler;
        fillGolden(scheduler);
        // Makes the schedule in memory differ from the golden file; otherwise a load that replaced
        // the events and then failed would go unnoticed.
        scheduler.addEvent(makeEvent("Extra", "05:00", 10));
        const auto events = scheduler.events();
        // Either outcome is accepted, since a cut that takes only trailing white space leaves
        // valid JSON. What counts is a consistent schedule or an unchanged one.
        if (scheduler.loadFromJson(golden.left(length))) {
            checkConsistent(scheduler);
        } else {
            QVERIFY2(scheduler.events() == events, qPrintable(QString("cut at %1").arg(length)));
        }
    }
}

void ScheduleFileTest::failedSaveKeepsOldFile() {
    EventScheduler scheduler;
    fillGolden(scheduler);
    const QString dir = TestEnvironment::makeDir("save-failure");

    {
        StderrCapture capture;
        QVERIFY(!scheduler.saveToFile(dir + "/missing/dir/schedule.json"));
        QVERIFY(capture.text().contains("[EventScheduler] Cannot save the schedule to " + dir + "/missing"));
    }

    // A write that fails halfway (the file size limit, as a full disk would):
    // the old file stays as it was, and nothing else is left in the folder.
    const QString path = dir + "/schedule.json";
    const QByteArray old = "{\"events\":[],\"clock_wheels\":[]}";
    QVERIFY(writeFile(path, old));
    // Enough wheels to take the output past 4096 bytes, so the limit below strikes in the middle
    // of the write.
    for (int i = 0; i < 30; ++i) scheduler.setClockWheel(ClockWheel("Wheel " + std::to_string(i)));
    QVERIFY(scheduler.toJson().size() > 4096);

    StderrCapture capture;
    bool saved_ok = true;
    {
        // The limit lasts for this block only, so the checks and the second save run without it.
        FileSizeLimit limit(4096);
        QVERIFY(limit.active());
        saved_ok = scheduler.saveToFile(path);
    }
    const QString log = capture.text();

    QVERIFY(!saved_ok);
    QVERIFY2(log.contains("[EventScheduler] Cannot save the schedule to " + path), qPrintable(log));
    QCOMPARE(readFile(path), old);
    // A leftover temporary file would be listed here beside the schedule.
    QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"schedule.json"});

    // The same save succeeds once the limit is gone, so the failed attempt left nothing that
    // blocks the next one.
    QVERIFY(scheduler.saveToFile(path));
    QCOMPARE(readFile(path), scheduler.toJson().toUtf8());
}

QLN_TEST_MAIN(ScheduleFileTest)
#include "ScheduleFileTest.moc"
