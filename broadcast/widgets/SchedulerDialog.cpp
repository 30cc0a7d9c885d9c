/*
 * Builds the dialog's two pages and turns each button press into calls on the scheduler, after
 * which the affected view is read afresh. The dialog keeps no copy of the schedule. After an event
 * change the table model is refreshed; after a wheel change the combo box is refilled with its
 * signals blocked and showWheel() then points the editor at an entry. A combo index doubles as the
 * wheel's index in the scheduler's list, so the box must be filled in that list's order and
 * refilled whenever the list changes.
 */
#include "broadcast/widgets/SchedulerDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include "broadcast/widgets/ClockWheelEditor.h"
#include "broadcast/widgets/EventEditDialog.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/SchedulerModel.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

const char* const kScheduleFilter = "JSON Files (*.json)";

// The button starts without a parent: it gets one when `row` is added to the page's layout, and
// the page then deletes it. The slots take no argument, so the checked flag that clicked() carries
// is dropped.
QPushButton* addButton(QBoxLayout* row, const QString& text, SchedulerDialog* receiver,
                       void (SchedulerDialog::*slot)()) {
    auto* button = new QPushButton(text);
    row->addWidget(button);
    QObject::connect(button, &QPushButton::clicked, receiver, slot);
    return button;
}

}  // namespace

SchedulerDialog::SchedulerDialog(EventScheduler* scheduler, QWidget* parent) : QDialog(parent), scheduler(scheduler) {
    setWindowTitle("Event Scheduler");
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    layout->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so it arrives as rejected(). Closing undoes nothing, since the
    // slots have already changed the scheduler.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Both pages must be in place before the minimum size is worked out below, because the
    // layout's own minimum depends on what they hold.
    tabs->addTab(buildEventsPage(), "Events");
    tabs->addTab(buildWheelsPage(), "Clock Wheels");
    // 700 × 500 at least, and never less than the pages need: with a wider
    // font the rows around the wheel page's 400-pixel editor take more.
    setMinimumSize(QSize(700, 500).expandedTo(layout->minimumSize()));
}

SchedulerDialog::~SchedulerDialog() = default;

QWidget* SchedulerDialog::buildEventsPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    // The dialog is the parent because setModel() does not take ownership of a model.
    model = new SchedulerModel(scheduler, this);
    table = new QTableView(page);
    table->setModel(model);
    // selectedEventId() asks for selectedRows(), which reports only rows selected in full. With
    // single cells selectable, a click would give no row and Edit and Remove would do nothing.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    // One width for each of columns 0 to 4, matching the loop's bound. The stretch set above makes
    // the table's last column fill what is left.
    const int widths[] = {30, 150, 60, 70, 80};
    for (int column = 0; column < 5; ++column) table->setColumnWidth(column, widths[column]);
    layout->addWidget(table);

    auto* row = new QHBoxLayout;
    addButton(row, "Add Event", this, &SchedulerDialog::onAddEvent);
    addButton(row, "Edit", this, &SchedulerDialog::onEditEvent);
    addButton(row, "Remove", this, &SchedulerDialog::onRemoveEvent);
    row->addStretch();
    addButton(row, "Check Conflicts", this, &SchedulerDialog::onCheckConflicts);
    row->addStretch();
    addButton(row, "Save...", this, &SchedulerDialog::onSaveSchedule);
    addButton(row, "Load...", this, &SchedulerDialog::onLoadSchedule);
    layout->addLayout(row);

    auto* nextRow = new QHBoxLayout;
    // Null when there is no next event; the label then shows its prefix alone.
    const ScheduledEvent* next = scheduler->nextEvent();
    nextEventLabel =
        new QLabel(next ? QString("Next: %1 at %2").arg(next->name, SchedulerModel::timeText(next->hour, next->minute))
                        : QString("Next event: "),
                   page);
    nextRow->addWidget(nextEventLabel);
    nextRow->addStretch();
    layout->addLayout(nextRow);
    return page;
}

QWidget* SchedulerDialog::buildWheelsPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Clock Wheel:", page));
    wheelCombo = new QComboBox(page);
    row->addWidget(wheelCombo, 1);
    // Narrow square buttons: the theme's side padding would leave no room
    // for the sign.
    for (QPushButton* b : {addButton(row, "+", this, &SchedulerDialog::onAddWheel),
                           addButton(row, "-", this, &SchedulerDialog::onRemoveWheel)}) {
        b->setStyleSheet("padding-left: 2px; padding-right: 2px;");
        b->setFixedWidth(30);
    }
    layout->addLayout(row);

    // Filled before the signal is connected and before the editor exists: a selection change
    // reaching onWheelSelected() now would use a `wheelEditor` that has not been set.
    refreshWheelList();
    connect(wheelCombo, &QComboBox::currentIndexChanged, this, &SchedulerDialog::onWheelSelected);

    wheelEditor = new ClockWheelEditor(page);
    wheelEditor->setMinimumSize(400, 400);
    layout->addWidget(wheelEditor, 1);
    showWheel(wheelCombo->count() > 0 ? 0 : -1);
    return page;
}

// Clearing the box and adding its first item each change the current index, so unblocked signals
// would repoint the editor in mid-refill. The price is that the editor still holds its earlier
// wheel on return: callers must follow up with showWheel().
void SchedulerDialog::refreshWheelList() {
    const QSignalBlocker blocker(wheelCombo);
    wheelCombo->clear();
    for (const ClockWheel& wheel : scheduler->clockWheels()) wheelCombo->addItem(QString::fromStdString(wheel.name));
    if (wheelCombo->count() > 0) wheelCombo->setCurrentIndex(0);
}

void SchedulerDialog::showWheel(int index) {
    wheelEditor->setWheel(scheduler->clockWheelAt(index));
}

// The model turns the row into an id, so the slots need not assume that table rows follow the
// scheduler's own order.
int SchedulerDialog::selectedEventId() const {
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : model->eventIdAt(rows.first().row());
}

void SchedulerDialog::onAddEvent() {
    EventEditDialog dialog(ScheduledEvent(), scheduler->clockWheels(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    scheduler->addEvent(dialog.scheduledEvent(0));
    model->refresh();
}

void SchedulerDialog::onEditEvent() {
    // By id, which the scheduler keeps unique: the row's own event.
    const int id = selectedEventId();
    const ScheduledEvent* event = id < 0 ? nullptr : scheduler->findEvent(id);
    if (!event) return;
    // exec() runs an event loop of its own, during which the schedule may change. After it only
    // `id` is used, never the `event` pointer again.
    EventEditDialog dialog(*event, scheduler->clockWheels(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    scheduler->updateEvent(dialog.scheduledEvent(id));
    model->refresh();
}

void SchedulerDialog::onRemoveEvent() {
    const int id = selectedEventId();
    const ScheduledEvent* event = id < 0 ? nullptr : scheduler->findEvent(id);
    if (!event) return;
    const QString name = event->name;
    if (Prompts::current().question(this, "Remove Event", QString("Remove event \"%1\"?").arg(name),
                                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // Removal goes by id, so neither the pointer nor the row number has to stay valid while the
    // question is open.
    scheduler->removeEvent(id);
    model->refresh();
}

void SchedulerDialog::onCheckConflicts() {
    const std::vector<ConflictInfo> conflicts = scheduler->detectConflicts();
    if (conflicts.empty()) {
        Prompts::current().information(this, "No Conflicts", "No scheduling conflicts detected.");
        return;
    }
    // One line per conflict under the heading: two conflicts give the heading, a blank line and
    // two messages.
    QString text = "Conflicts found:\n\n";
    for (const ConflictInfo& conflict : conflicts) text += conflict.message + '\n';
    Prompts::current().warning(this, "Schedule Conflicts", text);
}

void SchedulerDialog::onSaveSchedule() {
    const QString path = Prompts::current().saveFileName(this, "Save Schedule", QString(), kScheduleFilter);
    if (path.isEmpty()) return;
    // A good save stays silent; a failed one must not pass for saved.
    if (!scheduler->saveToFile(path)) {
        Prompts::current().warning(
            this, "Save Schedule",
            QString("The schedule could not be saved to \"%1\".").arg(QDir::toNativeSeparators(path)));
    }
}

void SchedulerDialog::onLoadSchedule() {
    const QString path = Prompts::current().openFileName(this, "Load Schedule", QString(), kScheduleFilter);
    if (path.isEmpty()) return;
    if (!scheduler->loadFromFile(path)) {
        // Both lists are as they were, so the table and the wheel shown stay.
        const QFileInfo info(path);
        // The cause is worked out after the failure, from the file itself: a missing path, a
        // folder or an unreadable file cannot be read, while a readable regular file is taken to
        // have failed on its content.
        const QString why =
            info.isFile() && info.isReadable() ? "The file is not a valid schedule." : "The file cannot be read.";
        Prompts::current().warning(
            this, "Load Schedule",
            QString("The schedule could not be loaded from \"%1\".\n%2").arg(QDir::toNativeSeparators(path), why));
        return;
    }
    // The load has replaced the events and the wheels, so the table, the box and the editor's
    // pointer must all be renewed. showWheel() comes last because it depends on the refilled box.
    model->refresh();
    refreshWheelList();
    showWheel(wheelCombo->count() > 0 ? 0 : -1);
}

void SchedulerDialog::onWheelSelected(int index) {
    showWheel(index);
}

void SchedulerDialog::onAddWheel() {
    bool ok = false;
    const QString name = Prompts::current().text(this, "New Clock Wheel", "Name:", "New Wheel", &ok);
    // A cancelled prompt and a confirmed empty name both end here, with the scheduler unchanged.
    if (!ok || name.isEmpty()) return;
    scheduler->setClockWheel(ClockWheel(name.toStdString()));
    refreshWheelList();
    const int last = wheelCombo->count() - 1;
    {
        // Blocked so that the editor is set once, by the call below. That call cannot be left to
        // the signal: with a single wheel `last` is 0, which the refill has already selected, and
        // no change would be reported.
        const QSignalBlocker blocker(wheelCombo);
        wheelCombo->setCurrentIndex(last);
    }
    showWheel(last);
}

void SchedulerDialog::onRemoveWheel() {
    if (wheelCombo->currentIndex() < 0) return;
    const QString name = wheelCombo->currentText();
    if (Prompts::current().question(this, "Remove Clock Wheel", QString("Remove clock wheel \"%1\"?").arg(name),
                                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        return;
    }
    // The box's text came from the wheel's UTF-8 name and is turned back the same way, so it
    // matches the stored name. From here until showWheel() the editor may point at a wheel that is
    // gone, so nothing that runs an event loop belongs in between.
    scheduler->removeClockWheel(name.toStdString());
    refreshWheelList();
    showWheel(wheelCombo->count() > 0 ? 0 : -1);
}

}  // namespace qln
