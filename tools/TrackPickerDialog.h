#pragma once

#include <QDialog>
#include <QStringList>

#include <vector>

#include "library/TrackRecord.h"

class QItemSelection;
class QLineEdit;
class QListView;
class QSortFilterProxyModel;
class QStringListModel;

namespace qln {

// The tag manager's "Add Tracks from Library" picker: every library track as
// "artist  —  title", a filter that ignores case, and the chosen tracks'
// paths in the order the user picked them. An item picked and then hidden
// by the filter stays picked. Filtering goes through a proxy model, so a
// keystroke costs the same on a large library as a list repaint.
//
// GUI thread only.
class TrackPickerDialog : public QDialog {
    Q_OBJECT
public:
    TrackPickerDialog(const std::vector<TrackRecord>& tracks, QWidget* parent);

    // The picked tracks' file paths, in picking order.
    QStringList chosenPaths() const;

    QLineEdit* filterEdit() const { return filter; }
    QListView* listView() const { return list; }

private:
    void onFilterChanged(const QString& text);
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);

    QStringList paths;
    std::vector<int> chosen;  // source rows in picking order
    bool refiltering = false;
    QLineEdit* filter = nullptr;
    QListView* list = nullptr;
    QStringListModel* model = nullptr;
    QSortFilterProxyModel* proxy = nullptr;
};

}  // namespace qln
