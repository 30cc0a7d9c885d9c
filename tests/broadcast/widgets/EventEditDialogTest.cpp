// The event form: what it shows for an event and what it gives back on OK,
// including values from a file that its boxes cannot show.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>
#include <QtTest>

#include <vector>

#include "broadcast/ClockWheel.h"
#include "broadcast/widgets/EventEditDialog.h"
#include "support/TestMain.h"

using qln::ClockWheel;
using qln::EventEditDialog;
using qln::ScheduledEvent;

namespace {

// The second name has an umlaut and quotes, so the tests also cover names that a careless
// conversion would damage.
std::vector<ClockWheel> twoWheels() {
    return {ClockWheel("Drive"), ClockWheel("Nächte \"live\"")};
}

}  // namespace

// Builds the dialog on an event without running it modally, then reads or sets its boxes directly.
// scheduledEvent() collects the form into an event, which is what the tests compare. roundTrip()
// covers an untouched form, formShowsTheEvent() the display, and userChoicesReplaceStoredValues()
// a form that was edited.
class EventEditDialogTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data();
    void roundTrip();
    void formShowsTheEvent();
    void userChoicesReplaceStoredValues();
};

// Each case: the event the form opens on, what its boxes show, and the event
// OK gives back when the user changes nothing.
void EventEditDialogTest::roundTrip_data() {
    QTest::addColumn<ScheduledEvent>("event");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shown");  // recurrence | day | day enabled | priority | wheel | duration
    QTest::addColumn<ScheduledEvent>("saved");

    ScheduledEvent base;
    base.id = 4;
    base.name = "Morning";
    base.playlist = "/music/morning.m3u";
    base.hour = 9;
    base.minute = 5;
    base.duration_min = 45;

    // Adds one row. `change` turns the base event into the input, and `expect` starts from that
    // changed input, so it names just what the form alters on the way through. The callbacks are
    // `auto` because each lambda has a type of its own.
    auto add = [&](const char* name, auto change, const QString& title, const QString& shown, auto expect) {
        ScheduledEvent in = base;
        change(in);
        ScheduledEvent out = in;
        expect(out);
        QTest::newRow(name) << in << title << shown << out;
    };
    // For rows where the form gives back exactly what it got, and for the row that opens on the
    // base event itself.
    const auto same = [](ScheduledEvent&) {};

    // Replaces the whole event, id included, so this row shows the form's view of a default event:
    // the title changes to "Add Event" and the duration is 60.
    add(
        "new event", [](ScheduledEvent& e) { e = ScheduledEvent(); }, "Add Event", "Daily|Sunday|off|Normal|(None)|60",
        same);
    add("existing event", same, "Edit Event", "Daily|Sunday|off|Normal|(None)|45", same);
    // A weekly event needs a day. The box stands on Sunday when none is stored, and saving turns
    // that into day 0.
    add(
        "weekly, no day: Sunday", [](ScheduledEvent& e) { e.recurrence = ScheduledEvent::Weekly; }, "Edit Event",
        "Weekly|Sunday|on|Normal|(None)|45", [](ScheduledEvent& e) { e.day_of_week = 0; });
    add(
        "weekly Friday",
        [](ScheduledEvent& e) {
            e.recurrence = ScheduledEvent::Weekly;
            e.day_of_week = 5;
        },
        "Edit Event", "Weekly|Friday|on|Normal|(None)|45", same);
    // The box still shows the stored day, 3 for Wednesday, but it is disabled, and a day that does
    // not apply is saved as -1.
    add(
        "daily with a day: day dropped", [](ScheduledEvent& e) { e.day_of_week = 3; }, "Edit Event",
        "Daily|Wednesday|off|Normal|(None)|45", [](ScheduledEvent& e) { e.day_of_week = -1; });
    add(
        "wheel that exists", [](ScheduledEvent& e) { e.clock_wheel = "Nächte \"live\""; }, "Edit Event",
        "Daily|Sunday|off|Normal|Nächte \"live\"|45", same);
    // Wheel names must match exactly, case included. A name without a match shows as (None) and is
    // cleared on saving, as in the next row.
    add(
        "wheel named in another case", [](ScheduledEvent& e) { e.clock_wheel = "drive"; }, "Edit Event",
        "Daily|Sunday|off|Normal|(None)|45", [](ScheduledEvent& e) { e.clock_wheel.clear(); });
    add(
        "wheel gone", [](ScheduledEvent& e) { e.clock_wheel = "Gone"; }, "Edit Event",
        "Daily|Sunday|off|Normal|(None)|45", [](ScheduledEvent& e) { e.clock_wheel.clear(); });
    // The duration box runs from 1 to 1440 minutes, a full day. Values outside are pulled to the
    // nearer end and saved that way: 0 becomes 1, and 5000 becomes 1440.
    add(
        "duration 0", [](ScheduledEvent& e) { e.duration_min = 0; }, "Edit Event", "Daily|Sunday|off|Normal|(None)|1",
        [](ScheduledEvent& e) { e.duration_min = 1; });
    add(
        "duration past a day", [](ScheduledEvent& e) { e.duration_min = 5000; }, "Edit Event",
        "Daily|Sunday|off|Normal|(None)|1440", [](ScheduledEvent& e) { e.duration_min = 1440; });
    // Unlike a lost wheel or an out-of-range duration, an unknown recurrence or priority is shown
    // with its number and passes through unchanged.
    add(
        "recurrence 7 kept", [](ScheduledEvent& e) { e.recurrence = 7; }, "Edit Event",
        "Unknown (7)|Sunday|off|Normal|(None)|45", same);
    add(
        "priority 9 kept", [](ScheduledEvent& e) { e.priority = 9; }, "Edit Event",
        "Daily|Sunday|off|Unknown (9)|(None)|45", same);
    add(
        "critical, disabled",
        [](ScheduledEvent& e) {
            e.priority = ScheduledEvent::Critical;
            e.enabled = false;
        },
        "Edit Event", "Daily|Sunday|off|Critical|(None)|45", same);
}

void EventEditDialogTest::roundTrip() {
    QFETCH(ScheduledEvent, event);
    QFETCH(QString, title);
    QFETCH(QString, shown);
    QFETCH(ScheduledEvent, saved);
    const std::vector<ClockWheel> wheels = twoWheels();
    EventEditDialog dialog(event, wheels);

    QCOMPARE(dialog.windowTitle(), title);
    // The order must match the `shown` column. Joined into one string, a failure prints the state
    // of all six boxes at once.
    const QStringList boxes = {dialog.recurrenceCombo->currentText(),
                               dialog.dayCombo->currentText(),
                               dialog.dayCombo->isEnabled() ? "on" : "off",
                               dialog.priorityCombo->currentText(),
                               dialog.wheelCombo->currentText(),
                               QString::number(dialog.durationSpin->value())};
    QCOMPARE(boxes.join('|'), shown);
    QCOMPARE(dialog.scheduledEvent(event.id), saved);
    // The id comes from the caller and not from the event the form was opened on.
    QCOMPARE(dialog.scheduledEvent(17).id, 17);
}

void EventEditDialogTest::formShowsTheEvent() {
    ScheduledEvent event;
    event.id = 2;
    // Angle quotes, backslashes and braces have to reach the boxes unaltered.
    event.name = "Drive «Time»";
    event.playlist = "C:\\Playlists\\drive {am}.m3u";
    event.hour = 23;
    event.minute = 59;
    event.enabled = false;
    const std::vector<ClockWheel> wheels = twoWheels();
    EventEditDialog dialog(event, wheels);

    QCOMPARE(dialog.nameEdit->text(), event.name);
    QCOMPARE(dialog.playlistEdit->text(), event.playlist);
    QCOMPARE(dialog.timeEdit->displayFormat(), QString("HH:mm"));
    // 23:59 is the last minute of the day, so both parts of the time are at their upper limit.
    QCOMPARE(dialog.timeEdit->time(), QTime(23, 59));
    QCOMPARE(dialog.durationSpin->suffix(), QString(" min"));
    QVERIFY(!dialog.enabledCheck->isChecked());
    QCOMPARE(dialog.enabledCheck->text(), QString("Enabled"));
    QStringList wheelEntries;
    for (int i = 0; i < dialog.wheelCombo->count(); ++i) wheelEntries << dialog.wheelCombo->itemText(i);
    // (None) comes first, then the wheels in the order they were passed in.
    QCOMPARE(wheelEntries, (QStringList{"(None)", "Drive", "Nächte \"live\""}));
    // These counts are for an event whose recurrence and priority the boxes know; no extra entry
    // may appear.
    QCOMPARE(dialog.recurrenceCombo->count(), 5);
    QCOMPARE(dialog.priorityCombo->count(), 4);
    QCOMPARE(dialog.dayCombo->count(), 7);
    QCOMPARE(dialog.minimumWidth(), 400);
}

// A value the boxes cannot show stays only until the user picks another; the
// Day box follows the recurrence the user picks.
void EventEditDialogTest::userChoicesReplaceStoredValues() {
    ScheduledEvent event;
    event.id = 3;
    event.recurrence = 7;
    event.priority = 9;
    const std::vector<ClockWheel> wheels = twoWheels();
    EventEditDialog dialog(event, wheels);
    // Recurrence 7 is not Weekly, so the Day box starts disabled.
    QVERIFY(!dialog.dayCombo->isEnabled());

    // On a box that is not editable, setCurrentText() selects the matching entry and does nothing
    // if there is none. A renamed entry would therefore show up as a mismatch further down.
    dialog.recurrenceCombo->setCurrentText("Weekly");
    QVERIFY(dialog.dayCombo->isEnabled());
    dialog.dayCombo->setCurrentText("Thursday");
    dialog.priorityCombo->setCurrentText("High");
    dialog.wheelCombo->setCurrentText("Drive");
    dialog.nameEdit->setText("Quiz");
    dialog.playlistEdit->setText("");
    dialog.timeEdit->setTime(QTime(7, 30));
    dialog.durationSpin->setValue(90);
    dialog.enabledCheck->setChecked(false);

    // Built from a default event and not from `event`, so a leftover 7 or 9 would make the
    // comparison fail.
    ScheduledEvent expected;
    expected.id = 3;
    expected.name = "Quiz";
    expected.hour = 7;
    expected.minute = 30;
    expected.duration_min = 90;
    expected.recurrence = ScheduledEvent::Weekly;
    // Days count from Sunday = 0, which makes Thursday 4.
    expected.day_of_week = 4;
    expected.priority = ScheduledEvent::High;
    expected.enabled = false;
    expected.clock_wheel = "Drive";
    QCOMPARE(dialog.scheduledEvent(3), expected);

    // Leaving Weekly must disable the box again and drop the Thursday chosen above, so no stale
    // day is saved.
    dialog.recurrenceCombo->setCurrentText("Weekends");
    QVERIFY(!dialog.dayCombo->isEnabled());
    QCOMPARE(dialog.scheduledEvent(3).day_of_week, -1);
    // The cast gives both sides the same type, which QCOMPARE needs.
    QCOMPARE(dialog.scheduledEvent(3).recurrence, int(ScheduledEvent::Weekends));
}

QLN_TEST_MAIN(EventEditDialogTest)
#include "EventEditDialogTest.moc"
