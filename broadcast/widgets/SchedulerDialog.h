#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QTableView;

namespace qln {

class ClockWheelEditor;
class EventScheduler;
class SchedulerModel;

// Where the user builds the station's schedule: the "Events" page lists the
// scheduler's events with buttons to add, edit, remove, check for overlaps,
// save and load; the "Clock Wheels" page picks, adds and removes wheels and
// edits the one shown. Everything acts on the live scheduler at once; there
// is no apply step. Questions and notices go through Prompts.
//
// The wheel editor points into the scheduler's wheel list, which moves its
// elements when it grows, shrinks or is replaced: every slot here that
// changes the list points the editor afresh before returning.
//
// GUI thread only; the scheduler must outlive the dialog.
class SchedulerDialog : public QDialog {
    Q_OBJECT

public:
    SchedulerDialog(EventScheduler* scheduler, QWidget* parent = nullptr);
    ~SchedulerDialog() override;

    // The dialog's parts, for tests; the dialog owns them.
    SchedulerModel* model;
    QTableView* table;
    QComboBox* wheelCombo;
    ClockWheelEditor* wheelEditor;
    QLabel* nextEventLabel;

public slots:
    void onAddEvent();
    void onEditEvent();
    void onRemoveEvent();
    void onCheckConflicts();
    void onSaveSchedule();
    void onLoadSchedule();
    void onWheelSelected(int index);
    void onAddWheel();
    void onRemoveWheel();

private:
    QWidget* buildEventsPage();
    QWidget* buildWheelsPage();
    void refreshWheelList();
    // The id of the first selected row's event, or -1.
    int selectedEventId() const;
    // Points the editor at the scheduler's wheel number `index`, or at none
    // outside the list, with no minute selected.
    void showWheel(int index);

    EventScheduler* scheduler;
};

}  // namespace qln
