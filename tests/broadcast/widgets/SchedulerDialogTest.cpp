// The scheduler dialog driven as a user does: its buttons, the event form
// (answered from a zero-delay timer), the questions and file choosers
// (answered by scripted prompts), the wheel list and the editor it points,
// and schedule files that save, load or fail.
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

#include "SchedulerTestSupport.h"
#include "broadcast/widgets/ClockWheelEditor.h"
#include "broadcast/widgets/EventEditDialog.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/widgets/SchedulerDialog.h"
#include "broadcast/SchedulerModel.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/TestMain.h"

using qln::ClockWheel;
using qln::EventEditDialog;
using qln::EventScheduler;
using qln::ScheduledEvent;
using qln::SchedulerDialog;
using qln::test::makeEvent;
using qln::test::ModalDriver;
using qln::test::ScriptedPrompts;

namespace {

// Both ids in this file occur twice, so code that looks an event up by its id, not by its row,
// picks the wrong twin in the edit and remove tests.
const QString kTwinIds = QString(QLN_BROADCAST_TEST_DATA) + "/twin-ids.json";

// Matches the button's whole text and presses it within the call: a form, question or file chooser
// that the press opens has been answered and closed when this returns. Answers and form drivers
// must therefore be set up before the call, and results can be checked straight after it. QFAIL
// leaves this helper alone, so after a missing button the calling test goes on, already marked as
// failed.
void click(QWidget& root, const QString& text) {
    for (QPushButton* button : root.findChildren<QPushButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    QFAIL(qPrintable("no button " + text));
}

// Keeps the combo's order, so a comparison with a list also checks where a wheel was added or
// removed.
QStringList comboEntries(const QComboBox* combo) {
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i) entries << combo->itemText(i);
    return entries;
}

// Runs `edit` on the event form that opens next, then presses OK.
ModalDriver* acceptForm(std::function<void(EventEditDialog*)> edit) {
    // The caller owns the driver and must create it before the click that opens the form, as that
    // click does not return until the form closes. The callback is copied into the driver. A
    // dialog of another type is accepted unedited, so the test does not hang on it and fails on
    // its later checks.
    return new ModalDriver([edit](QDialog* dialog) {
        auto* form = qobject_cast<EventEditDialog*>(dialog);
        if (form) edit(form);
        dialog->accept();
    });
}

// Paints the editor, so that a wheel it shows that has moved or gone is read
// (and caught under AddressSanitizer), and checks it shows `index`.
void expectWheelShown(SchedulerDialog& dialog, EventScheduler& scheduler, int index) {
    // Pointers are compared, not contents: the editor must show the scheduler's own wheel and no
    // copy, or edits made on the dial would not reach the schedule. An index of -1 stands for no
    // wheel, where both sides are null.
    dialog.wheelEditor->grab();
    QCOMPARE(dialog.wheelEditor->currentWheel(), scheduler.clockWheelAt(index));
    QCOMPARE(dialog.wheelCombo->currentIndex(), index);
}

// The centre the dial measures directions from (QRect::center is a pixel
// up and left of it for an even size).
QPoint dialCentre(const SchedulerDialog& dialog) {
    return QPoint(dialog.wheelEditor->width() / 2, dialog.wheelEditor->height() / 2);
}

// Names that the schedule file must carry unchanged.
const QString kOddName = QString::fromUtf8("Nächte \"live\" {A\\B} \\\" }");

}  // namespace

// Qt Test runs the private slots in the order declared and calls a slot once for each row of its
// _data partner. Each test builds its own scheduler and dialog, so none relies on what another
// left behind.
class SchedulerDialogTest : public QObject {
    Q_OBJECT
private slots:
    void emptyScheduler();
    void showsTheScheduleAndTheNextEvent();
    void addEvent();
    void editChangesThatRowAlone();
    void removeEvent_data();
    void removeEvent();
    void checkConflicts_data();
    void checkConflicts();
    void wheelsAddedSelectedAndRemoved();
    void saveThenLoadRestoresTheSchedule();
    void failedOrCancelledFilesChangeNothing_data();
    void failedOrCancelledFilesChangeNothing();
};

void SchedulerDialogTest::emptyScheduler() {
    // The dialog is given a pointer to the scheduler, so the scheduler is declared first here and
    // in the other tests: locals are destroyed in reverse order, and the dialog must go before it.
    EventScheduler scheduler;
    SchedulerDialog dialog(&scheduler);
    QCOMPARE(dialog.windowTitle(), QString("Event Scheduler"));
    // 700 × 500 at least; at its smallest, whatever the font, the wheel
    // editor keeps its 400 × 400 inside the Clock Wheels page.
    QVERIFY(dialog.minimumWidth() >= 700 && dialog.minimumHeight() >= 500);
    auto* tabs = dialog.findChild<QTabWidget*>();
    QVERIFY(tabs);
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QString("Events"));
    QCOMPARE(tabs->tabText(1), QString("Clock Wheels"));
    // With no event to name, the label ends after the colon and the space.
    QCOMPARE(dialog.nextEventLabel->text(), QString("Next event: "));
    QCOMPARE(dialog.model->rowCount(), 0);
    QCOMPARE(dialog.model->columnCount(), 8);
    QVERIFY(dialog.table->verticalHeader()->isHidden());
    QCOMPARE(dialog.table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(dialog.table->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(dialog.wheelCombo->count(), 0);
    QCOMPARE(dialog.wheelEditor->currentWheel(), nullptr);
    QVERIFY(dialog.wheelEditor->minimumSize() == QSize(400, 400));
    // The editor sits on the second page, and a tab page that is not current may not have been
    // laid out, so the page is brought to the front before its size is read.
    tabs->setCurrentIndex(1);
    dialog.resize(dialog.minimumSize());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // geometry() is in the parent's coordinates, so it can be held directly against the parent's
    // own rectangle. An editor cut off at an edge of the page fails here even if it is 400 pixels
    // wide.
    QVERIFY(dialog.wheelEditor->parentWidget()->rect().contains(dialog.wheelEditor->geometry()));
    QVERIFY(dialog.wheelEditor->width() >= 400 && dialog.wheelEditor->height() >= 400);
    dialog.hide();

    // No row selected: Edit and Remove do nothing.
    ScriptedPrompts prompts;
    // This driver is meant to stay idle. Should Edit open a form after all, it rejects it, so that
    // the test fails on done() and does not wait forever.
    ModalDriver form([](QDialog* d) { d->reject(); });
    click(dialog, "Edit");
    click(dialog, "Remove");
    // Lets the driver's timer run, so that done() is false because no form was there and not
    // because the driver had no chance to look.
    QCoreApplication::processEvents();
    QVERIFY(!form.done());
    QVERIFY(prompts.calls().isEmpty());

    // The Close button closes the dialog.
    dialog.show();
    click(dialog, "Close");
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void SchedulerDialogTest::showsTheScheduleAndTheNextEvent() {
    EventScheduler scheduler;
    // The next event depends on the time of day, so the clock is fixed before the dialog is built
    // and fills its label. At Monday 08:00 the nearer event is News at 09:05, not Late at 22:00.
    scheduler.setClock([] { return qln::test::weekTime("Mon 08:00"); });
    // The later event goes in first: a label that just took the first entry of the list would show
    // Late.
    scheduler.addEvent(makeEvent("Late", "22:00", 60));
    scheduler.addEvent(makeEvent("News", "09:05", 10));
    scheduler.setClockWheel(ClockWheel("Drive"));
    scheduler.setClockWheel(ClockWheel(kOddName.toStdString()));
    SchedulerDialog dialog(&scheduler);

    QCOMPARE(dialog.nextEventLabel->text(), QString("Next: News at 09:05"));
    QCOMPARE(dialog.model->rowCount(), 2);
    QCOMPARE(dialog.table->model(), dialog.model);
    // Row 1 is the second event added, although it is the earlier one in the day: the table
    // follows the scheduler's order and not the time. Column 1 holds the name.
    QCOMPARE(dialog.model->index(1, 1).data().toString(), QString("News"));
    QCOMPARE(comboEntries(dialog.wheelCombo), (QStringList{"Drive", kOddName}));
    expectWheelShown(dialog, scheduler, 0);
    // -1 means that no minute is selected.
    QCOMPARE(dialog.wheelEditor->selectedMinute(), -1);
}

void SchedulerDialogTest::addEvent() {
    EventScheduler scheduler;
    scheduler.setClockWheel(ClockWheel("Drive"));
    scheduler.addEvent(makeEvent("First", "06:00", 60));
    SchedulerDialog dialog(&scheduler);

    // The checks inside the callback run while the click below is still waiting for the form. The
    // empty name shows that a new event does not start from the one already in the list.
    std::unique_ptr<ModalDriver> form(acceptForm([](EventEditDialog* f) {
        QCOMPARE(f->nameEdit->text(), QString());
        f->nameEdit->setText("News");
        f->timeEdit->setTime(QTime(9, 5));
        f->wheelCombo->setCurrentText("Drive");
    }));
    click(dialog, "Add Event");
    QVERIFY(form->done());
    QCOMPARE(form->title(), QString("Add Event"));

    // The whole event is compared, so what the form was not told to change must come out with the
    // defaults of ScheduledEvent. The id is 2 because First was added before it.
    ScheduledEvent expected;
    expected.id = 2;
    expected.name = "News";
    expected.hour = 9;
    expected.minute = 5;
    expected.clock_wheel = "Drive";
    QCOMPARE(scheduler.events().size(), size_t(2));
    QCOMPARE(scheduler.events()[1], expected);
    QCOMPARE(dialog.model->rowCount(), 2);
    // Column 2 is the start time, padded to two digits: hour 9 and minute 5 give 09:05.
    QCOMPARE(dialog.model->index(1, 2).data().toString(), QString("09:05"));

    // A rejected form must leave the list as it was, at two events.
    ModalDriver cancel([](QDialog* d) { d->reject(); });
    click(dialog, "Add Event");
    QVERIFY(cancel.done());
    QCOMPARE(scheduler.events().size(), size_t(2));
}

// Two events of id 0 and two of id 3 in the file: editing a row changes that
// row's event alone, and the form knows it is an existing event.
void SchedulerDialogTest::editChangesThatRowAlone() {
    EventScheduler scheduler;
    QVERIFY(scheduler.loadFromFile(kTwinIds));
    SchedulerDialog dialog(&scheduler);

    // The rows are taken out of order and include both the first and the last. Edits pile up from
    // one pass to the next, so the list to compare with is read again in each pass.
    for (const int row : {1, 3, 0}) {
        const auto before = scheduler.events();
        dialog.table->selectRow(row);
        QString shownName;
        // Capturing by reference is sound because the form opens and closes inside the click
        // below, while shownName is still in scope.
        std::unique_ptr<ModalDriver> form(acceptForm([&](EventEditDialog* f) {
            shownName = f->nameEdit->text();
            f->nameEdit->setText(f->nameEdit->text() + " (edited)");
        }));
        click(dialog, "Edit");
        QVERIFY(form->done());
        QCOMPARE(form->title(), QString("Edit Event"));
        QCOMPARE(shownName, before[size_t(row)].name);

        // Only the chosen row differs in the expected list. An edit that went by id could change
        // the other twin, or both, and fail the comparison of the full lists.
        auto expected = before;
        expected[size_t(row)].name += " (edited)";
        QCOMPARE(scheduler.events(), expected);
        QCOMPARE(dialog.model->index(row, 1).data().toString(), expected[size_t(row)].name);
    }

    // Cancelled: nothing changes.
    const auto before = scheduler.events();
    // Edit acts on the selected row, so a row must be selected here, or no form would open and the
    // cancel would prove nothing.
    dialog.table->selectRow(2);
    ModalDriver cancel([](QDialog* d) {
        qobject_cast<EventEditDialog*>(d)->nameEdit->setText("Nope");
        d->reject();
    });
    click(dialog, "Edit");
    QVERIFY(cancel.done());
    QCOMPARE(scheduler.events(), before);
}

// The rows with Yes remove one twin of each id and list the names that must stay. In row 3,
// removing the first event with id 3 would take the other twin and leave Delta. The row with No
// expects all four names.
void SchedulerDialogTest::removeEvent_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("left");
    QTest::newRow("first twin of id 0, yes")
        << 0 << int(QMessageBox::Yes) << "Remove event \"Alpha\"?" << QStringList{"Bravo", "Charlie", "Delta"};
    QTest::newRow("second twin of id 3, yes")
        << 3 << int(QMessageBox::Yes) << "Remove event \"Delta\"?" << QStringList{"Alpha", "Bravo", "Charlie"};
    QTest::newRow("no") << 1 << int(QMessageBox::No) << "Remove event \"Bravo\"?"
                        << QStringList{"Alpha", "Bravo", "Charlie", "Delta"};
}

void SchedulerDialogTest::removeEvent() {
    QFETCH(int, row);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QStringList, left);
    EventScheduler scheduler;
    QVERIFY(scheduler.loadFromFile(kTwinIds));
    SchedulerDialog dialog(&scheduler);
    ScriptedPrompts prompts;
    // Queued before the click, because the question is asked and answered while the click runs.
    prompts.answer(answer);

    dialog.table->selectRow(row);
    click(dialog, "Remove");
    // The full list of kinds is compared, so a second question or an extra message fails as well.
    QCOMPARE(prompts.kinds(), QStringList{"question"});
    QCOMPARE(prompts.calls()[0].title, QString("Remove Event"));
    QCOMPARE(prompts.calls()[0].text, question);
    QStringList names;
    for (const ScheduledEvent& e : scheduler.events()) names << e.name;
    QCOMPARE(names, left);
    QCOMPARE(dialog.model->rowCount(), int(left.size()));
}

// Either case must give exactly one message: information when nothing overlaps, a warning when
// something does. The warning has a line for each pair, with the time at which the later event
// starts, and a line break after the last pair too.
void SchedulerDialogTest::checkConflicts_data() {
    QTest::addColumn<bool>("overlapping");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << false << "information"
                          << "No Conflicts"
                          << "No scheduling conflicts detected.";
    QTest::newRow("two") << true << "warning"
                         << "Schedule Conflicts"
                         << "Conflicts found:\n\n\"News\" and \"Show\" overlap at 10:00\n"
                            "\"Sat A\" and \"Sat B\" overlap at 12:30\n";
}

void SchedulerDialogTest::checkConflicts() {
    QFETCH(bool, overlapping);
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    EventScheduler scheduler;
    // News runs from 09:50 for 20 minutes, to 10:10. A Show at 10:00 starts inside it and is
    // reported at 10:00; a Show at 10:10 only touches its end, which is no conflict.
    scheduler.addEvent(makeEvent("News", "09:50", 20));
    scheduler.addEvent(makeEvent("Show", overlapping ? "10:00" : "10:10", 60));
    scheduler.addEvent(makeEvent("Sat A", "12:00", 60, ScheduledEvent::Weekends));
    // Sat A runs from 12:00 to 13:00, so 12:30 falls inside it in both cases. Moved to weekdays,
    // Sat B shares no day with it, and the same times no longer conflict.
    scheduler.addEvent(
        makeEvent("Sat B", "12:30", 60, overlapping ? ScheduledEvent::Weekends : ScheduledEvent::Weekdays));
    SchedulerDialog dialog(&scheduler);
    ScriptedPrompts prompts;
    click(dialog, "Check Conflicts");
    QCOMPARE(prompts.kinds(), QStringList{kind});
    QCOMPARE(prompts.calls()[0].title, title);
    QCOMPARE(prompts.calls()[0].text, text);
}

// The editor points into the scheduler's wheel list; every change of that
// list points it afresh (run under AddressSanitizer, a stale pointer fails).
void SchedulerDialogTest::wheelsAddedSelectedAndRemoved() {
    EventScheduler scheduler;
    ScheduledEvent usesMorning = makeEvent("Breakfast", "06:00", 60);
    // The event names a wheel that does not exist yet. The name is a plain text, which matters at
    // the end of this test, when the wheel has been removed.
    usesMorning.clock_wheel = "Morning";
    scheduler.addEvent(usesMorning);
    SchedulerDialog dialog(&scheduler);
    dialog.show();
    ScriptedPrompts prompts;

    // The first wheel: the combo and the editor show it.
    prompts.answer("Morning");
    click(dialog, "+");
    QCOMPARE(prompts.calls()[0].title, QString("New Clock Wheel"));
    QCOMPARE(prompts.calls()[0].text, QString("Name:"));
    QCOMPARE(comboEntries(dialog.wheelCombo), QStringList{"Morning"});
    expectWheelShown(dialog, scheduler, 0);

    // More wheels move the list; the last entry is shown.
    for (const QString& name : {QString("Evening"), kOddName, QString("Night")}) {
        // Growing the list can move its wheels in memory, so the editor's old pointer may no
        // longer be valid. The check after each addition paints the editor to bring that out.
        prompts.answer(name);
        click(dialog, "+");
        expectWheelShown(dialog, scheduler, dialog.wheelCombo->count() - 1);
    }
    QCOMPARE(comboEntries(dialog.wheelCombo), (QStringList{"Morning", "Evening", kOddName, "Night"}));

    // Picking an entry shows that wheel with no minute selected.
    dialog.wheelCombo->setCurrentIndex(0);
    expectWheelShown(dialog, scheduler, 0);
    // The dial counts clockwise from the top like a clock face, so a point 60 pixels to the right
    // of the centre is a quarter turn: minute 15.
    QTest::mouseClick(dialog.wheelEditor, Qt::LeftButton, {}, dialCentre(dialog) + QPoint(60, 0));
    QCOMPARE(dialog.wheelEditor->selectedMinute(), 15);
    // Changes the first wheel, so that the comparison with a fresh wheel below can tell a reset
    // from a wheel left alone.
    scheduler.clockWheelAt(0)->slotForMinute(15).category = qln::Music;

    // The same name again resets that wheel in place; the last entry is shown.
    prompts.answer("Morning");
    click(dialog, "+");
    // Still four wheels: a name already in the list replaces its wheel at the same index and adds
    // no entry.
    QCOMPARE(scheduler.clockWheels().size(), size_t(4));
    QCOMPARE(scheduler.clockWheels()[0], ClockWheel("Morning"));
    expectWheelShown(dialog, scheduler, 3);
    // Pointing the editor afresh also drops minute 15, selected before on another wheel.
    QCOMPARE(dialog.wheelEditor->selectedMinute(), -1);

    // Cancelled or empty: nothing added.
    prompts.cancel();
    click(dialog, "+");
    prompts.answer(QString(""));
    click(dialog, "+");
    QCOMPARE(scheduler.clockWheels().size(), size_t(4));
    expectWheelShown(dialog, scheduler, 3);

    // Remove: No keeps the wheel; Yes removes the current one and shows the first.
    prompts.clear();
    dialog.wheelCombo->setCurrentIndex(2);
    prompts.answer(int(QMessageBox::No));
    click(dialog, "-");
    QCOMPARE(prompts.calls()[0].title, QString("Remove Clock Wheel"));
    QCOMPARE(prompts.calls()[0].text, QString("Remove clock wheel \"%1\"?").arg(kOddName));
    QCOMPARE(scheduler.clockWheels().size(), size_t(4));
    expectWheelShown(dialog, scheduler, 2);

    prompts.answer(int(QMessageBox::Yes));
    click(dialog, "-");
    // The wheel removed was at index 2, yet the first one is shown afterwards and not its
    // neighbour.
    QCOMPARE(comboEntries(dialog.wheelCombo), (QStringList{"Morning", "Evening", "Night"}));
    expectWheelShown(dialog, scheduler, 0);

    // Three wheels are left, and left is the count after each removal: 2, 1, 0. While a wheel
    // remains the first is shown; after the last one the combo's index is -1 and the editor has no
    // wheel.
    for (int left = 2; left >= 0; --left) {
        prompts.answer(int(QMessageBox::Yes));
        click(dialog, "-");
        QCOMPARE(dialog.wheelCombo->count(), left);
        expectWheelShown(dialog, scheduler, left > 0 ? 0 : -1);
    }
    QCOMPARE(dialog.wheelEditor->currentWheel(), nullptr);
    // Events that named a removed wheel keep the name.
    QCOMPARE(scheduler.events()[0].clock_wheel, QString("Morning"));

    // Nothing left to remove: no question.
    prompts.clear();
    click(dialog, "-");
    QVERIFY(prompts.calls().isEmpty());
}

void SchedulerDialogTest::saveThenLoadRestoresTheSchedule() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A space and braces in the file name check that the path from the chooser is used as it
    // stands.
    const QString path = dir.filePath("Sendeplan {1}.json");

    EventScheduler source;
    // The fields are set to values that a loader could lose or mangle: backslashes, quotes and
    // umlauts in texts, a weekly day and a disabled event.
    ScheduledEvent odd = makeEvent(kOddName, "07:15", 45, ScheduledEvent::Weekly, ScheduledEvent::High);
    odd.day_of_week = 6;
    odd.playlist = "C:\\Listen\\\"Früh\" {1}.m3u";
    odd.clock_wheel = kOddName;
    odd.enabled = false;
    source.addEvent(makeEvent("News", "09:00", 10));
    source.addEvent(odd);
    ClockWheel wheel(kOddName.toStdString());
    // Minutes 0 and 59 are the two ends of the wheel, so a slot that is skipped or shifted at
    // either end shows up in the comparison.
    wheel.slotForMinute(0) = {qln::Jingle, "D:\\new\\top {x}.m3u", "ID \"A\" }", 0};
    wheel.slotForMinute(59) = {qln::News, "Nachrichten ü.m3u", "", 0xFF00};
    source.setClockWheel(ClockWheel("Drive"));
    source.setClockWheel(wheel);
    {
        // The block ends this dialog and its scripted prompts before the second set is created, so
        // the answers for loading cannot mix with those for saving.
        SchedulerDialog dialog(&source);
        ScriptedPrompts prompts;
        prompts.answer(path);
        click(dialog, "Save...");
        // A good save is silent.
        QCOMPARE(prompts.kinds(), QStringList{"save"});
        QCOMPARE(prompts.calls()[0].title, QString("Save Schedule"));
        QCOMPARE(prompts.calls()[0].text, QString("JSON Files (*.json)"));
    }

    // Load into a scheduler that shows a wheel of its own.
    EventScheduler target;
    target.addEvent(makeEvent("Old", "01:00", 10));
    target.setClockWheel(ClockWheel("Old A"));
    target.setClockWheel(ClockWheel("Old B"));
    SchedulerDialog dialog(&target);
    dialog.show();
    // The second wheel is shown with a minute selected, so that loading has something to reset. A
    // point straight below the centre is half a turn: minute 30.
    dialog.wheelCombo->setCurrentIndex(1);
    QTest::mouseClick(dialog.wheelEditor, Qt::LeftButton, {}, dialCentre(dialog) + QPoint(0, 60));
    QCOMPARE(dialog.wheelEditor->selectedMinute(), 30);

    ScriptedPrompts prompts;
    prompts.answer(path);
    click(dialog, "Load...");
    QCOMPARE(prompts.kinds(), QStringList{"open"});
    QCOMPARE(prompts.calls()[0].title, QString("Load Schedule"));
    QCOMPARE(prompts.calls()[0].text, QString("JSON Files (*.json)"));

    // Loading replaces the lists and does not add to them: Old, Old A and Old B must be gone.
    QCOMPARE(target.events(), source.events());
    QCOMPARE(target.clockWheels(), source.clockWheels());
    QCOMPARE(dialog.model->rowCount(), 2);
    QCOMPARE(dialog.model->index(1, 1).data().toString(), kOddName);
    QCOMPARE(comboEntries(dialog.wheelCombo), (QStringList{"Drive", kOddName}));
    // The loaded wheels take the place of those the editor pointed to, so it must now show the
    // first new wheel with no minute selected.
    expectWheelShown(dialog, target, 0);
    QCOMPARE(dialog.wheelEditor->selectedMinute(), -1);
    // Numbering goes on after the loaded events: with two of them in the list, the next event gets
    // 3.
    QCOMPARE(target.addEvent(ScheduledEvent()), 3);
}

// The warning column holds the expected text, with %1 for the path; an empty text means that no
// warning may appear. Rows without content write no file, which is why missing.json really is
// missing.
void SchedulerDialogTest::failedOrCancelledFilesChangeNothing_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");  // under the temporary folder; "" cancels the chooser
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("warning");

    QTest::newRow("save into a missing folder")
        << "Save..."
        << "missing/schedule.json" << QByteArray() << "The schedule could not be saved to \"%1\".";
    // The test creates this folder itself. It exists, but cannot be opened as a file, neither for
    // writing here nor for reading in the row that loads it.
    QTest::newRow("save onto a folder") << "Save..."
                                        << "folder" << QByteArray() << "The schedule could not be saved to \"%1\".";
    QTest::newRow("save cancelled") << "Save..."
                                    << "" << QByteArray() << "";
    QTest::newRow("load a missing file") << "Load..."
                                         << "missing.json" << QByteArray()
                                         << "The schedule could not be loaded from \"%1\".\nThe file cannot be read.";
    QTest::newRow("load broken JSON") << "Load..."
                                      << "broken.json" << QByteArray("{\"events\":[{\"id\":1,")
                                      << "The schedule could not be loaded from \"%1\".\n"
                                         "The file is not a valid schedule.";
    // Well-formed JSON, but with an array at the top where the schedule needs an object. It gets
    // the same warning as text that does not parse.
    QTest::newRow("load a JSON array") << "Load..."
                                       << "array.json" << QByteArray("[{\"events\":[]}]")
                                       << "The schedule could not be loaded from \"%1\".\n"
                                          "The file is not a valid schedule.";
    QTest::newRow("load a folder") << "Load..."
                                   << "folder" << QByteArray()
                                   << "The schedule could not be loaded from \"%1\".\nThe file cannot be read.";
    QTest::newRow("load cancelled") << "Load..."
                                    << "" << QByteArray() << "";
}

// A schedule that cannot be saved or loaded is named in a warning; the
// lists, the table and the wheel shown (with its selected minute) stay.
void SchedulerDialogTest::failedOrCancelledFilesChangeNothing() {
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder"));
    const QString path = file.isEmpty() ? QString() : dir.filePath(file);
    // The file object lives only in this block: its destructor closes the file, so the content is
    // on disk before the dialog reads it.
    if (!content.isEmpty()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }

    EventScheduler scheduler;
    scheduler.addEvent(makeEvent("News", "09:00", 10));
    scheduler.setClockWheel(ClockWheel("A"));
    scheduler.setClockWheel(ClockWheel("B"));
    // Copies, not references: the lists are compared after the click with what they held before
    // it.
    const auto events = scheduler.events();
    const auto wheels = scheduler.clockWheels();
    SchedulerDialog dialog(&scheduler);
    dialog.show();
    // Neither the wheel nor the minute is what a fresh dialog shows. A failed load that still
    // refreshed the editor would fall back to the first wheel with no minute and be noticed.
    dialog.wheelCombo->setCurrentIndex(1);
    QTest::mouseClick(dialog.wheelEditor, Qt::LeftButton, {}, dialCentre(dialog) + QPoint(0, 60));

    ScriptedPrompts prompts;
    path.isEmpty() ? prompts.cancel() : prompts.answer(path);
    click(dialog, button);

    // The chooser comes first and the warning second, so the warning is calls()[1] below. A
    // cancelled chooser must end the matter without a message.
    QStringList expectedKinds{button == "Save..." ? "save" : "open"};
    if (!warning.isEmpty()) expectedKinds << "warning";
    QCOMPARE(prompts.kinds(), expectedKinds);
    if (!warning.isEmpty()) {
        QCOMPARE(prompts.calls()[1].title, QString(button == "Save..." ? "Save Schedule" : "Load Schedule"));
        // The message shows the path with the platform's own separators, so on Windows the
        // expected text needs backslashes as well.
        QCOMPARE(prompts.calls()[1].text, warning.arg(QDir::toNativeSeparators(path)));
    }
    QCOMPARE(scheduler.events(), events);
    QCOMPARE(scheduler.clockWheels(), wheels);
    QCOMPARE(dialog.model->rowCount(), 1);
    expectWheelShown(dialog, scheduler, 1);
    QCOMPARE(dialog.wheelEditor->selectedMinute(), 30);
    // A failed save must not create the folder it was pointed at.
    QVERIFY(!QFile::exists(dir.filePath("missing")));
}

// The class with Q_OBJECT is defined in a source file and not in a header, so the moc output has
// to be included after it.
QLN_TEST_MAIN(SchedulerDialogTest)
#include "SchedulerDialogTest.moc"
