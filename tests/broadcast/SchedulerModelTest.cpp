// The scheduler dialog's event table: what each cell shows, the row colours
// of the event on air and of disabled events, and the one edit it allows
// (the check box of column 0), under Qt's own model checks.
#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <QtTest>

#include "SchedulerTestSupport.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/SchedulerModel.h"
#include "support/TestMain.h"

using qln::EventScheduler;
using qln::ScheduledEvent;
using qln::SchedulerModel;
using qln::test::makeEvent;

namespace {

// Rows 0..5 of the fixture schedule. The clock stands at Monday 09:10, when
// row 0 (09:05 for 45 minutes) is on air.
void buildSchedule(EventScheduler& scheduler) {
    // The fixed clock must be in place before start() and onTick() below, or the schedule would be
    // judged by the real time. 09:10 falls inside row 0, which runs from 09:05 to 09:50.
    scheduler.setClock([] { return qln::test::weekTime("Mon 09:10"); });
    ScheduledEvent morning = makeEvent("Morning", "09:05", 45, ScheduledEvent::Daily, ScheduledEvent::Normal);
    morning.clock_wheel = "Drive";
    scheduler.addEvent(morning);
    scheduler.addEvent(makeEvent("Jingles", "12:00", 30, ScheduledEvent::Once, ScheduledEvent::Low));
    ScheduledEvent weekly = makeEvent("Weekly", "13:00", 60, ScheduledEvent::Weekly, ScheduledEvent::High);
    // Row 2 is the disabled event behind the unchecked, grey-text and no-background cases.
    weekly.enabled = false;
    scheduler.addEvent(weekly);
    scheduler.addEvent(makeEvent("Weekdays", "14:00", 60, ScheduledEvent::Weekdays, ScheduledEvent::Critical));
    // 9 is none of the named priorities, so this row shows how a value above the range is
    // displayed.
    scheduler.addEvent(makeEvent("Weekends", "15:00", 60, ScheduledEvent::Weekends, 9));
    // Recurrence 7 and priority -1 are both outside the named values. The table has to show
    // something for them too.
    scheduler.addEvent(makeEvent("Odd", "16:00", 60, 7, -1));
    // One tick after start() puts row 0 on air. cells() checks this before it looks at any colour.
    scheduler.start();
    scheduler.onTick();
}

// A default QVariant is invalid, which is how a model says it has nothing for a role. cells()
// takes it to mean that no value at all may come back.
const QVariant kNone;

// Makes indexes outside the table, which index() would turn into invalid
// ones: data() and setData() must check the row and column themselves.
struct ProbeModel : SchedulerModel {
    using SchedulerModel::createIndex;
    using SchedulerModel::SchedulerModel;
};

}  // namespace

class SchedulerModelTest : public QObject {
    Q_OBJECT
private slots:
    void passesQtModelChecks();
    void cells_data();
    void cells();
    void disabledEventOnAirKeepsItsBackground();
    void tickingSwitchesThatEventOnly();
    void otherEditsAreRefused_data();
    void otherEditsAreRefused();
    void rowsAreAddressedByTheirOwnId();
};

// The tester listens to the model from its construction on and turns a broken model rule into a
// test failure, so it has to exist before the edit, the insertion and the removal. The row count
// starts at 6, goes to 7 with "Late" and returns to 6.
void SchedulerModelTest::passesQtModelChecks() {
    EventScheduler scheduler;
    buildSchedule(scheduler);
    SchedulerModel model(&scheduler);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A real edit comes first, so that the tester also sees the model's change signal and not only
    // its row changes.
    QVERIFY(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
    // The schedule is changed behind the model's back, so refresh() must run before the rows are
    // counted. The removal below follows the same order.
    scheduler.addEvent(makeEvent("Late", "23:00", 30));
    model.refresh();
    QCOMPARE(model.rowCount(), 7);
    scheduler.removeEvent(scheduler.events().front().id);
    model.refresh();
    QCOMPARE(model.rowCount(), 6);
}

void SchedulerModelTest::cells_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    const int display = Qt::DisplayRole;
    const int check = Qt::CheckStateRole;
    const int fg = Qt::ForegroundRole;
    const int bg = Qt::BackgroundRole;
    // The value goes in as a QVariant, so each case can give a number, a text or a colour. cells()
    // picks its way of comparing from the type given here.
    auto row = [](const char* name, int r, int c, int role, const QVariant& v) {
        QTest::newRow(name) << r << c << role << v;
    };

    row("on: enabled is checked", 0, 0, check, int(Qt::Checked));
    // Unchecked is a valid value holding 0. It differs from kNone, which means that the cell has
    // no check box at all.
    row("on: disabled is unchecked", 2, 0, check, int(Qt::Unchecked));
    row("on: no text", 0, 0, display, kNone);
    row("check state only in column 0", 0, 1, check, kNone);
    row("name", 0, 1, display, "Morning");
    row("time two digits each", 0, 2, display, "09:05");
    row("duration", 0, 3, display, "45 min");
    row("recurrence 0", 1, 4, display, "Once");
    row("recurrence 1", 0, 4, display, "Daily");
    row("recurrence 2", 2, 4, display, "Weekly");
    row("recurrence 3", 3, 4, display, "Weekdays");
    row("recurrence 4", 4, 4, display, "Weekends");
    // An unnamed recurrence reads "Unknown", while the unnamed priorities 9 and -1 below fall back
    // to "Normal". The two columns treat bad values differently.
    row("recurrence 7", 5, 4, display, "Unknown");
    row("playlist", 0, 5, display, "Morning.m3u");
    row("priority 0", 1, 6, display, "Low");
    row("priority 1", 0, 6, display, "Normal");
    row("priority 2", 2, 6, display, "High");
    row("priority 3", 3, 6, display, "Critical");
    row("priority 9", 4, 6, display, "Normal");
    row("priority -1", 5, 6, display, "Normal");
    row("clock wheel", 0, 7, display, "Drive");
    row("on air: green text", 0, 3, fg, QColor(0, 200, 0));
    row("on air: dark green row", 0, 7, bg, QColor(0, 60, 0));
    row("on air: colour in column 0 too", 0, 0, bg, QColor(0, 60, 0));
    // Being disabled changes the text colour alone. The next case pins that the row gets no
    // background of its own.
    row("disabled: grey text", 2, 1, fg, QColor(128, 128, 128));
    row("disabled: no background", 2, 1, bg, kNone);
    row("plain row: default text", 1, 1, fg, kNone);
    row("plain row: default background", 3, 5, bg, kNone);
    row("other role", 0, 1, Qt::ToolTipRole, kNone);
    // The valid rows are 0 to 5 and the valid columns 0 to 7, so 6 and 8 are the first positions
    // outside the table.
    row("row past the end", 6, 1, display, kNone);
    row("column past the end", 0, 8, display, kNone);
}

// Builds a new schedule and model for each data row, then compares one cell in one role with the
// expected value.
void SchedulerModelTest::cells() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QVariant, expected);
    EventScheduler scheduler;
    buildSchedule(scheduler);
    // The on-air colours depend on this. If row 0 were not current, those cases would fail for a
    // reason that has nothing to do with the model.
    QCOMPARE(scheduler.currentEventId(), scheduler.events()[0].id);
    ProbeModel model(&scheduler);
    const QModelIndex index = model.createIndex(row, column);
    const QVariant value = model.data(index, role);
    // Absence is tested first, because converting an invalid value to text gives an empty string
    // and would hide the difference between no value and an empty one.
    if (!expected.isValid()) {
        QVERIFY2(!value.isValid(), qPrintable(value.toString()));
    } else if (expected.typeId() == QMetaType::QColor) {
        QCOMPARE(value.value<QColor>(), expected.value<QColor>());
    } else if (role == Qt::CheckStateRole) {
        QCOMPARE(value.toInt(), expected.toInt());
    } else {
        QCOMPARE(value.toString(), expected.toString());
    }
}

// The two states overlap here: the grey of a disabled event wins over the green text, while the
// on-air background stays. No tick follows the update, so the scheduler has had no new minute in
// which to end the event.
void SchedulerModelTest::disabledEventOnAirKeepsItsBackground() {
    EventScheduler scheduler;
    buildSchedule(scheduler);
    ScheduledEvent morning = scheduler.events()[0];
    morning.enabled = false;
    scheduler.updateEvent(morning);
    SchedulerModel model(&scheduler);
    QCOMPARE(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
    QCOMPARE(model.data(model.index(0, 1), Qt::BackgroundRole).value<QColor>(), QColor(0, 60, 0));
}

// Ticks row 3 off and on again. It checks the signal, the whole event list and the value read
// back, so a side effect on another event would show.
void SchedulerModelTest::tickingSwitchesThatEventOnly() {
    EventScheduler scheduler;
    buildSchedule(scheduler);
    SchedulerModel model(&scheduler);
    QSignalSpy changed(&model, &SchedulerModel::dataChanged);
    // This is a copy, so it keeps the state from before the edits while the scheduler changes.
    const auto before = scheduler.events();

    const QModelIndex cell = model.index(3, 0);
    QVERIFY(model.flags(cell) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model.flags(model.index(3, 1)) & Qt::ItemIsUserCheckable));
    QVERIFY(model.setData(cell, Qt::Unchecked, Qt::CheckStateRole));
    QCOMPARE(changed.count(), 1);
    // The signal carries the top left cell, the bottom right cell and the roles. Both corners are
    // the ticked cell, so a view is told to redraw just that one.
    QCOMPARE(changed[0][0].value<QModelIndex>(), cell);
    QCOMPARE(changed[0][1].value<QModelIndex>(), cell);
    QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{Qt::CheckStateRole});

    // Only the enabled flag of row 3 may differ. Comparing complete lists also catches a changed
    // time, order or id.
    auto expected = before;
    expected[3].enabled = false;
    QCOMPARE(scheduler.events(), expected);
    QCOMPARE(model.data(cell, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));

    QVERIFY(model.setData(cell, Qt::Checked, Qt::CheckStateRole));
    QCOMPARE(scheduler.events(), before);
}

void SchedulerModelTest::otherEditsAreRefused_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::newRow("check state in another column") << 0 << 1 << int(Qt::CheckStateRole);
    QTest::newRow("edit role in column 0") << 0 << 0 << int(Qt::EditRole);
    QTest::newRow("display role in column 0") << 0 << 0 << int(Qt::DisplayRole);
    QTest::newRow("name edited") << 0 << 1 << int(Qt::EditRole);
    QTest::newRow("row past the end") << 6 << 0 << int(Qt::CheckStateRole);
    // A negative row is a marker for the test body, which then passes a default QModelIndex
    // instead of creating one.
    QTest::newRow("invalid index") << -1 << -1 << int(Qt::CheckStateRole);
}

// Runs each refused edit against the full schedule and checks three things: the return value, the
// stored events and the absence of a change signal.
void SchedulerModelTest::otherEditsAreRefused() {
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(int, role);
    EventScheduler scheduler;
    buildSchedule(scheduler);
    ProbeModel model(&scheduler);
    QSignalSpy changed(&model, &SchedulerModel::dataChanged);
    const QString before = scheduler.toJson();
    const QModelIndex index = row < 0 ? QModelIndex() : model.createIndex(row, column);
    // Both a proper check state and a text are tried at each position, so the refusal cannot hang
    // on the type of the value.
    QVERIFY(!model.setData(index, Qt::Unchecked, role));
    QVERIFY(!model.setData(index, "Changed", role));
    QCOMPARE(scheduler.toJson(), before);
    QCOMPARE(changed.count(), 0);
}

// A file may hold the same id twice (here 0, 0, 3, 3): the scheduler gives
// the twins ids of their own, and ticking a row changes that row alone.
void SchedulerModelTest::rowsAreAddressedByTheirOwnId() {
    EventScheduler scheduler;
    QVERIFY(scheduler.loadFromFile(QString(QLN_BROADCAST_TEST_DATA) + "/twin-ids.json"));
    SchedulerModel model(&scheduler);
    // A set drops duplicates, so a size of 4 below means that four rows gave four different ids.
    QSet<int> ids;
    for (int row = 0; row < model.rowCount(); ++row) ids.insert(model.eventIdAt(row));
    QCOMPARE(ids.size(), 4);
    // The file's id 0 is not kept even for the first of its pair.
    QVERIFY(!ids.contains(0));
    // -1 is the answer for a row outside the table, on either side: 4 is the first row past the
    // end.
    QCOMPARE(model.eventIdAt(-1), -1);
    QCOMPARE(model.eventIdAt(4), -1);

    // Rows 1 and 3 are the second of each pair. If twins still shared an id, a search from the top
    // would switch row 0 or row 2 instead.
    for (const int row : {1, 3}) {
        const auto before = scheduler.events();
        QVERIFY(model.setData(model.index(row, 0), Qt::Unchecked, Qt::CheckStateRole));
        auto expected = before;
        expected[static_cast<size_t>(row)].enabled = false;
        QCOMPARE(scheduler.events(), expected);
    }
}

QLN_TEST_MAIN(SchedulerModelTest)
#include "SchedulerModelTest.moc"
