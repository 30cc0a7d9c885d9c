/*
 * Presents the scheduler's event list as a Qt table without keeping a copy of it. Row numbers
 * index straight into that list on each call, so a row stands for the same event only until the
 * list changes. Texts come from the static helpers, and colours from comparing the row's id with
 * the scheduler's current event. A click on a check box arrives in setData, which hands a changed
 * copy of the event back to the scheduler.
 */
#include "broadcast/SchedulerModel.h"

#include <QColor>

#include "broadcast/EventScheduler.h"

namespace qln {

SchedulerModel::SchedulerModel(EventScheduler* scheduler, QObject* parent)
    : QAbstractTableModel(parent), scheduler(scheduler) {}

SchedulerModel::~SchedulerModel() = default;

int SchedulerModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a flat table have no children.
    if (parent.isValid()) return 0;
    return static_cast<int>(scheduler->events().size());
}

int SchedulerModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString SchedulerModel::timeText(int hour, int minute) {
    // Two digits is a minimum width and not a range check: 9 and 5 give 09:05, but a stored hour
    // of 100 gives 100:05.
    return QString("%1:%2").arg(hour, 2, 10, QChar('0')).arg(minute, 2, 10, QChar('0'));
}

QString SchedulerModel::recurrenceName(int recurrence) {
    switch (recurrence) {
        case ScheduledEvent::Once:
            return "Once";
        case ScheduledEvent::Daily:
            return "Daily";
        case ScheduledEvent::Weekly:
            return "Weekly";
        case ScheduledEvent::Weekdays:
            return "Weekdays";
        case ScheduledEvent::Weekends:
            return "Weekends";
        default:
            return "Unknown";
    }
}

QString SchedulerModel::priorityName(int priority) {
    switch (priority) {
        case ScheduledEvent::Low:
            return "Low";
        case ScheduledEvent::High:
            return "High";
        case ScheduledEvent::Critical:
            return "Critical";
        // Normal shares this branch with values outside the enum, whereas an unlisted recurrence
        // is shown as Unknown.
        default:
            return "Normal";
    }
}

QVariant SchedulerModel::data(const QModelIndex& index, int role) const {
    // The row is compared with the list's present size, because the list may have shrunk since the
    // index was made.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() < 0 ||
        index.column() >= ColumnCount) {
        return QVariant();
    }
    const ScheduledEvent& event = scheduler->events()[static_cast<size_t>(index.row())];
    const ScheduledEvent* current = scheduler->currentEvent();
    const bool onAir = current && current->id == event.id;

    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case NameColumn:
                    return event.name;
                case TimeColumn:
                    return timeText(event.hour, event.minute);
                case DurationColumn:
                    return QString("%1 min").arg(event.duration_min);
                case RecurrenceColumn:
                    return recurrenceName(event.recurrence);
                case PlaylistColumn:
                    return event.playlist;
                case PriorityColumn:
                    return priorityName(event.priority);
                case ClockWheelColumn:
                    return event.clock_wheel;
                default:
                    return QVariant();
            }
        case Qt::CheckStateRole:
            if (index.column() != OnColumn) return QVariant();
            return event.enabled ? Qt::Checked : Qt::Unchecked;
        case Qt::ForegroundRole:
            // Disabled is tested before on air, so a disabled event that is still current gets
            // grey text on the green background.
            if (!event.enabled) return QColor(128, 128, 128);
            if (onAir) return QColor(0, 200, 0);
            return QVariant();
        case Qt::BackgroundRole:
            if (onAir) return QColor(0, 60, 0);
            return QVariant();
        default:
            return QVariant();
    }
}

bool SchedulerModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != OnColumn || role != Qt::CheckStateRole || index.row() < 0 ||
        index.row() >= rowCount()) {
        return false;
    }
    // The change is made on a copy and passed through updateEvent, so the scheduler's own list is
    // not edited behind its back.
    ScheduledEvent event = scheduler->events()[static_cast<size_t>(index.row())];
    event.enabled = value.toInt() == Qt::Checked;
    scheduler->updateEvent(event);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

QVariant SchedulerModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // The texts must stand in the order of the Column enum. ColumnCount sizes the array, so a new
    // column without a text here would leave a null entry.
    static const char* const headers[ColumnCount] = {"On",         "Name",     "Time",     "Duration",
                                                     "Recurrence", "Playlist", "Priority", "Clock Wheel"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount) {
        return QVariant();
    }
    return QString(headers[section]);
}

Qt::ItemFlags SchedulerModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags result = QAbstractTableModel::flags(index);
    // Without this flag the view draws the box but ignores clicks on it.
    if (index.isValid() && index.column() == OnColumn) result |= Qt::ItemIsUserCheckable;
    return result;
}

int SchedulerModel::eventIdAt(int row) const {
    if (row < 0 || row >= rowCount()) return -1;
    return scheduler->events()[static_cast<size_t>(row)].id;
}

void SchedulerModel::refresh() {
    // A full reset makes views drop their selection, so a caller that wants to keep the selected
    // event has to note its id beforehand.
    beginResetModel();
    endResetModel();
}

}  // namespace qln
