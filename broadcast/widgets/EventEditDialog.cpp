/*
 * Fills a form from a scheduled event and builds a new event from the form on request. The
 * constructor copies values into the fields and brings those a field cannot hold into range, so
 * reading back may differ from what was given. Combo boxes keep the real value as item data, apart
 * from the day, which is its row. The recurrence choice governs the day: it enables the day box
 * while the form is open and decides whether the day is read back.
 */
#include "broadcast/widgets/EventEditDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QTimeEdit>

#include "broadcast/ClockWheel.h"

namespace qln {

namespace {

// 24 * 60, a full day in minutes.
constexpr int kMaxDuration = 1440;

// Fills `combo` with `names`, each holding its index as the stored value, and
// selects `value`. A value with no entry gets one of its own at the end, so
// that reading the combo back gives the value unchanged.
void fillValueCombo(QComboBox* combo, const QStringList& names, int value) {
    for (int i = 0; i < names.size(); ++i) combo->addItem(names[i], i);
    // With five names, a value of 7 becomes a sixth entry "Unknown (7)" that stores 7. Adding it
    // first means the search below finds a match for any value.
    if (value < 0 || value >= names.size()) combo->addItem(QString("Unknown (%1)").arg(value), value);
    combo->setCurrentIndex(combo->findData(value));
}

}  // namespace

EventEditDialog::EventEditDialog(const ScheduledEvent& event, const std::vector<ClockWheel>& wheels, QWidget* parent)
    : QDialog(parent) {
    // An id of 0 marks an event that has not been given one yet.
    setWindowTitle(event.id != 0 ? "Edit Event" : "Add Event");
    setMinimumWidth(400);
    auto* form = new QFormLayout(this);

    nameEdit = new QLineEdit(event.name, this);
    form->addRow("Name:", nameEdit);

    playlistEdit = new QLineEdit(event.playlist, this);
    form->addRow("Playlist:", playlistEdit);

    timeEdit = new QTimeEdit(this);
    timeEdit->setDisplayFormat("HH:mm");
    timeEdit->setTime(QTime(event.hour, event.minute, 0));
    form->addRow("Start Time:", timeEdit);

    durationSpin = new QSpinBox(this);
    // The range must come before the value: the spin box starts with 0 to 99 and would cut 120 to
    // 99. A duration of 0 is shown, and read back, as 1.
    durationSpin->setRange(1, kMaxDuration);
    durationSpin->setSuffix(" min");
    durationSpin->setValue(event.duration_min);
    form->addRow("Duration:", durationSpin);

    recurrenceCombo = new QComboBox(this);
    // The position in this list is the number stored in the event (Once 0, Daily 1, Weekly 2), so
    // reordering or inserting names would change what existing events mean. The priority list
    // below works the same way.
    fillValueCombo(recurrenceCombo, {"Once", "Daily", "Weekly", "Weekdays", "Weekends"}, event.recurrence);
    form->addRow("Recurrence:", recurrenceCombo);

    dayCombo = new QComboBox(this);
    dayCombo->addItems({"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"});
    // Events that are not weekly carry -1 here when they come from scheduledEvent(); they start on
    // Sunday.
    dayCombo->setCurrentIndex(event.day_of_week >= 0 && event.day_of_week < dayCombo->count() ? event.day_of_week : 0);
    form->addRow("Day:", dayCombo);
    // Called by hand for the first state, since the combo was filled before the signal was
    // connected. Both combos must exist by now.
    updateDayEnabled();
    connect(recurrenceCombo, &QComboBox::currentIndexChanged, this, &EventEditDialog::updateDayEnabled);

    priorityCombo = new QComboBox(this);
    fillValueCombo(priorityCombo, {"Low", "Normal", "High", "Critical"}, event.priority);
    form->addRow("Priority:", priorityCombo);

    wheelCombo = new QComboBox(this);
    wheelCombo->addItem("(None)", QString());
    for (const ClockWheel& wheel : wheels) {
        const QString name = QString::fromStdString(wheel.name);
        wheelCombo->addItem(name, name);
    }
    const int wheelIndex = event.clock_wheel.isEmpty() ? -1 : wheelCombo->findData(event.clock_wheel);
    // Row 0 is "(None)". An empty name skips the search, and a name that no listed wheel has gives
    // -1; both end on row 0, which reads back as an empty name.
    wheelCombo->setCurrentIndex(wheelIndex > 0 ? wheelIndex : 0);
    form->addRow("Clock Wheel:", wheelCombo);

    enabledCheck = new QCheckBox("Enabled", this);
    enabledCheck->setChecked(event.enabled);
    form->addRow(QString(), enabledCheck);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
}

EventEditDialog::~EventEditDialog() = default;

void EventEditDialog::updateDayEnabled() {
    dayCombo->setEnabled(recurrenceCombo->currentData().toInt() == ScheduledEvent::Weekly);
}

// Starts from a fresh event, not the one the dialog was built with, so only the form's values and
// the given id are set here.
ScheduledEvent EventEditDialog::scheduledEvent(int id) const {
    ScheduledEvent event;
    event.id = id;
    event.name = nameEdit->text();
    event.playlist = playlistEdit->text();
    const QTime time = timeEdit->time();
    event.hour = time.hour();
    event.minute = time.minute();
    event.duration_min = durationSpin->value();
    event.recurrence = recurrenceCombo->currentData().toInt();
    // The disabled day box keeps its row, so switching back to Weekly brings the earlier day back;
    // for other recurrences that row is ignored and -1 is stored.
    event.day_of_week = event.recurrence == ScheduledEvent::Weekly ? dayCombo->currentIndex() : -1;
    event.priority = priorityCombo->currentData().toInt();
    event.clock_wheel = wheelCombo->currentData().toString();
    event.enabled = enabledCheck->isChecked();
    return event;
}

}  // namespace qln
