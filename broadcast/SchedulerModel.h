#pragma once

#include <QAbstractTableModel>

namespace qln {

class EventScheduler;

// The scheduler dialog's event table: one row per event of the scheduler, in
// its list order, eight columns (on/off, name, time, duration, recurrence,
// playlist, priority, clock wheel). Every answer is read from the scheduler
// at the time of the call; the model does not watch it, so whoever changes
// the list calls refresh(). The only edit is the check box in column 0, which
// switches the row's event on or off in the scheduler at once.
//
// GUI thread only, like the scheduler it reads.
class SchedulerModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        OnColumn,
        NameColumn,
        TimeColumn,
        DurationColumn,
        RecurrenceColumn,
        PlaylistColumn,
        PriorityColumn,
        ClockWheelColumn,
        ColumnCount
    };

    // `scheduler` is not owned and must outlive the model.
    SchedulerModel(EventScheduler* scheduler, QObject* parent = nullptr);
    ~SchedulerModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The id of the event in `row`, or -1 outside the list. Rows are addressed
    // by id: the scheduler keeps ids unique.
    int eventIdAt(int row) const;
    // Makes the views reread everything after the scheduler's list changed.
    void refresh();

    // "hh:mm", each part two digits, zero-filled (09:05).
    static QString timeText(int hour, int minute);
    // Display names of the stored values, as the table shows them.
    static QString recurrenceName(int recurrence);
    static QString priorityName(int priority);

private:
    EventScheduler* scheduler;
};

}  // namespace qln
