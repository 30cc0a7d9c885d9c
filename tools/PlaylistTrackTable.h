#pragma once

#include <QTableWidget>

#include <vector>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;

namespace qln {

// The playlist editor's track table: whole rows, reordered by dragging.
//
// Qt's own internal move on a QTableWidget writes the dragged cells over the
// cells at the drop point and tells no one, so the track there is lost and
// the source row left empty. This table moves whole rows instead: the
// selected rows are taken out and put back, in their order, before the row
// under the drop point (after it in its lower half, at the end below the
// last row), and rowsReordered() follows. Only its own rows are taken; any
// other drop is left to Qt, which refuses it in internal-move mode.
//
// GUI thread only.
class PlaylistTrackTable : public QTableWidget {
    Q_OBJECT

public:
    explicit PlaylistTrackTable(QWidget* parent = nullptr);

    // Moves the rows (any order, duplicates ignored) to stand before row
    // `target` of the table as it is now (rowCount() for the end); the moved
    // rows end up selected. Emits rowsReordered unless nothing moved.
    void moveRows(std::vector<int> rows, int target);

signals:
    void rowsReordered();

protected:
    QMimeData* mimeData(const QList<QTableWidgetItem*>& items) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool isOwnDrag(const QDropEvent* event) const;
};

}  // namespace qln
