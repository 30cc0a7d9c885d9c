/*
 * Recognises drags of the table's own rows and turns their drop into a whole-row move. mimeData()
 * tags the outgoing data, the drag and drop handlers test it with isOwnDrag(), and dropEvent()
 * works out a target row and passes it with the selected rows to moveRows(). That method does the
 * reordering on its own, so it can also be called without a drag.
 */
#include "tools/PlaylistTrackTable.h"

#include <QDropEvent>
#include <QMimeData>

#include <algorithm>

namespace qln {

namespace {

// Marks a drag's data as this table's own rows: the table's address, so a
// drag from another table (or another program) is never taken for one.
const char* const kOwnRowsType = "application/x-quillon-playlist-rows";

QByteArray ownToken(const PlaylistTrackTable* table) {
    return QByteArray::number(quintptr(table));
}

}  // namespace

PlaylistTrackTable::PlaylistTrackTable(QWidget* parent) : QTableWidget(parent) {}

QMimeData* PlaylistTrackTable::mimeData(const QList<QTableWidgetItem*>& items) const {
    QMimeData* data = QTableWidget::mimeData(items);
    if (data) data->setData(kOwnRowsType, ownToken(this));
    return data;
}

bool PlaylistTrackTable::isOwnDrag(const QDropEvent* event) const {
    const QMimeData* data = event->mimeData();
    // data() gives an empty array when the format is missing, and that cannot equal a token, which
    // has at least one digit.
    return event->source() == this || (data && data->data(kOwnRowsType) == ownToken(this));
}

void PlaylistTrackTable::dragEnterEvent(QDragEnterEvent* event) {
    if (!isOwnDrag(event)) {
        QTableWidget::dragEnterEvent(event);
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PlaylistTrackTable::dragMoveEvent(QDragMoveEvent* event) {
    // The base goes first for its drop indicator and auto-scroll; it may refuse the position, so
    // the acceptance has to come after it.
    QTableWidget::dragMoveEvent(event);
    if (!isOwnDrag(event)) return;
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void PlaylistTrackTable::dropEvent(QDropEvent* event) {
    if (!isOwnDrag(event)) {
        QTableWidget::dropEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    int target = rowCount();
    const QModelIndex index = indexAt(pos);
    if (index.isValid()) {
        const QRect rect = visualRect(index);
        // The centre line counts as the upper half: for a row covering y 40 to 59 the centre is
        // 49, so 49 drops before the row and 50 after it.
        target = pos.y() <= rect.center().y() ? index.row() : index.row() + 1;
    }
    std::vector<int> rows;
    for (const QModelIndex& selected : selectionModel()->selectedRows()) rows.push_back(selected.row());
    // Reported as a copy: the drag that started here must not then remove
    // the source rows as it would after a move; they are already moved.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    moveRows(std::move(rows), target);
}

void PlaylistTrackTable::moveRows(std::vector<int> rows, int target) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [this](int r) { return r < 0 || r >= rowCount(); }),
               rows.end());
    target = std::clamp(target, 0, rowCount());
    if (rows.empty()) return;
    // Dropped onto itself (a block that stays where it is): nothing moves.
    const bool contiguous = rows.back() - rows.front() + 1 == int(rows.size());
    if (contiguous && target >= rows.front() && target <= rows.back() + 1) return;

    const int columns = columnCount();
    std::vector<std::vector<QTableWidgetItem*>> taken;
    taken.reserve(rows.size());
    for (const int row : rows) {
        std::vector<QTableWidgetItem*> cells(size_t(columns), nullptr);
        // takeItem() passes ownership of the cell to this function, so removeRow() cannot delete
        // it; setItem() gives it back to the table.
        for (int c = 0; c < columns; ++c) cells[size_t(c)] = takeItem(row, c);
        taken.push_back(std::move(cells));
    }
    // The target counts rows as they were before the removal, so the removed rows above it are
    // subtracted. In A B C D E, moving rows 1 and 3 to target 4 takes two from above it and
    // inserts at 2, giving A C B D E.
    const int above = int(std::count_if(rows.begin(), rows.end(), [target](int r) { return r < target; }));
    // Bottom up, so that a removal does not shift the rows still to be removed.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) removeRow(*it);
    const int insertAt = target - above;
    clearSelection();
    for (size_t i = 0; i < taken.size(); ++i) {
        const int row = insertAt + int(i);
        insertRow(row);
        for (int c = 0; c < columns; ++c)
            if (taken[i][size_t(c)]) setItem(row, c, taken[i][size_t(c)]);
    }
    const QItemSelection moved(model()->index(insertAt, 0),
                               model()->index(insertAt + int(taken.size()) - 1, columns - 1));
    selectionModel()->select(moved, QItemSelectionModel::ClearAndSelect);
    emit rowsReordered();
}

}  // namespace qln
