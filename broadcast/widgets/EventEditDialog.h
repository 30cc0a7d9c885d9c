#pragma once

#include <QDialog>

#include <vector>

#include "broadcast/ScheduledEvent.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTimeEdit;

namespace qln {

class ClockWheel;

// The form in which one scheduled event is created or changed: name,
// playlist, start time, duration, recurrence, day, priority, clock wheel and
// the enabled box. It is filled from the event it is built with and read back
// by scheduledEvent(); it edits nothing itself. Run modally; OK accepts.
//
// A recurrence or priority outside the combos' values (from a file) is shown
// as an extra "Unknown (n)" entry, so that OK keeps it unless the user picks
// another.
//
// GUI thread only.
class EventEditDialog : public QDialog {
    Q_OBJECT

public:
    // The title reads "Edit Event" for an event with an id, else "Add Event".
    EventEditDialog(const ScheduledEvent& event, const std::vector<ClockWheel>& wheels, QWidget* parent = nullptr);
    ~EventEditDialog() override;

    // The event the form describes, with the given id.
    ScheduledEvent scheduledEvent(int id) const;

    // The form's fields, in form order; the dialog owns them.
    QLineEdit* nameEdit;
    QLineEdit* playlistEdit;
    QTimeEdit* timeEdit;
    QSpinBox* durationSpin;
    QComboBox* recurrenceCombo;
    QComboBox* dayCombo;
    QComboBox* priorityCombo;
    QComboBox* wheelCombo;
    QCheckBox* enabledCheck;

private:
    void updateDayEnabled();
};

}  // namespace qln
