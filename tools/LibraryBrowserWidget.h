#pragma once

#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <QWidget>

#include <cstdint>

class QAction;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QSplitter;
class QStackedWidget;
class QTableView;
class QTimer;
class QToolBar;

namespace qln {

class LibraryCategoryPanel;
class LibraryModel;
class MediaLibrary;

// The "Library" tab: a search bar with the track count, the category panel
// beside the track table, and an empty-state page in place of the table when
// the current view holds no tracks. It keeps no data of its own: rows come
// from the window's LibraryModel through its sort proxy, the search text goes
// into the model (debounced), and every request of the user leaves as a
// signal for the window to answer.
//
// Without a library there is no category panel; the rest works as usual.
// GUI thread only.
class LibraryBrowserWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSearchDelayMs = 300;

    LibraryBrowserWidget(LibraryModel* model, QSortFilterProxyModel* proxy, MediaLibrary* library,
                         QWidget* parent = nullptr);
    ~LibraryBrowserWidget() override;

    // The window has moved the browser into its floating dock (true) or back
    // into the tab widget (false).
    void setPoppedOut(bool popped);
    // The count label and the page shown (table or empty state) follow the
    // library model's rows.
    void updateTrackCount();

    QTableView* tableView() const { return table_; }
    LibraryCategoryPanel* categoryPanel() const { return panel_; }

signals:
    void popoutToggleRequested();
    void trackDoubleClicked(QModelIndex index);
    void contextMenuRequested(QPoint pos);
    void addFolderToLibraryRequested();
    void addFilesToLibraryRequested();
    void categorySelected(int64_t category_id);
    void addAllToQueueRequested(int64_t category_id);
    void createPlaylistFromCategoryRequested(int64_t category_id, QString category_name);

protected:
    // The rows are read when the browser is first shown: a window on a large
    // library comes up without reading it.
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildEmptyState();
    void search();

    LibraryModel* model_;
    QSortFilterProxyModel* proxy_;
    LibraryCategoryPanel* panel_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLineEdit* searchEdit_ = nullptr;
    QLabel* countLabel_ = nullptr;
    QAction* popoutAction_ = nullptr;
    QTimer* searchTimer_ = nullptr;
    QTableView* table_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QSplitter* splitter_ = nullptr;
};

}  // namespace qln
