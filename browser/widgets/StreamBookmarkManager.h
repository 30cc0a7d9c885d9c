#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

#include "library/StreamFavorite.h"

class QLineEdit;
class QListWidget;
class QModelIndex;
class QPoint;
class QStandardItemModel;
class QTableView;

namespace qln {

class MediaLibrary;

// The dialog in which the user organises stream bookmarks: views (all,
// recently played, most played) and stream categories with their counts on
// the left, a searchable, sortable table on the right; add, edit, remove,
// play, move to a category, and import and export of extended M3U files.
// Playing emits playStream and leaves the dialog open.
//
// The table reflects the library as of the last refresh; actions apply to the
// bookmarks in the rows the user sees selected, whatever the sort order.
//
// GUI thread only. `mediaLibrary` must not be null.
class StreamBookmarkManager : public QDialog {
    Q_OBJECT

public:
    explicit StreamBookmarkManager(MediaLibrary* mediaLibrary, QWidget* parent = nullptr);

    // Views of the category list that are not categories.
    static constexpr int64_t kAllBookmarks = -1;
    static constexpr int64_t kRecentlyPlayed = -2;
    static constexpr int64_t kMostPlayed = -3;

signals:
    void playStream(const QString& url);

private slots:
    void onCategoryChanged(int row);
    void onSearchChanged(const QString& text);
    void onAdd();
    void onEdit();
    void onRemove();
    void onPlay();
    void onMoveToCategory();
    void onImportM3U();
    void onExportM3U();
    void onDoubleClick(const QModelIndex& index);
    void onContextMenu(const QPoint& pos);

private:
    void buildUi();
    // Lists the views and categories afresh and returns to "All Bookmarks",
    // which refreshes the table.
    void rebuildCategoryList();
    void refreshBookmarks();
    void showBookmarks(std::vector<StreamFavorite> list);
    // The bookmarks behind the selected rows, in the selection's order.
    std::vector<StreamFavorite> selectedBookmarks() const;
    // The bookmark shown in a model row, or null.
    const StreamFavorite* bookmarkAt(int row) const;

    MediaLibrary* library;
    QListWidget* categoryList = nullptr;
    QTableView* table = nullptr;
    QStandardItemModel* model = nullptr;
    QLineEdit* searchEdit = nullptr;
    int64_t categoryFilter = kAllBookmarks;
    std::vector<StreamFavorite> bookmarks;
};

}  // namespace qln
