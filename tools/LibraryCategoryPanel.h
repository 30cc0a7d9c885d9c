#pragma once

#include <QHash>
#include <QIcon>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <vector>

class QEvent;
class QTreeWidget;
class QTreeWidgetItem;

namespace qln {

class MediaLibrary;

// The category column of the library browser: "All Tracks" and the library's
// categories as a tree of at most three levels, with the context menu that
// creates, renames, recolours and deletes them, and the ways music gets into
// the library and into a category (library scans, the category actions and
// files or folders dropped onto a category).
//
// Files the library does not hold yet wait in batches while their folders are
// scanned; every batch is kept until a scan that covers its folders has ended
// (whoever started it), and a scan the library cannot take while it is busy
// starts as soon as the running one ends. What a finished scan has added is
// linked to the batch's category then.
//
// The panel keeps no copy of the categories beyond its tree items and issues
// no SQL of its own: everything goes through MediaLibrary, whose refusals
// (a taken name, a closed file) show only as an unchanged tree.
//
// GUI thread only; all its dialogs are modal and go through Prompts.
class LibraryCategoryPanel : public QWidget {
    Q_OBJECT

public:
    // Item data of the tree's items, in column 0.
    enum ItemRole { IdRole = Qt::UserRole, NameRole, TypeRole, DepthRole };

    LibraryCategoryPanel(MediaLibrary* library, QWidget* parent = nullptr);
    ~LibraryCategoryPanel() override;

    QSize sizeHint() const override;

    // The twelve audio suffixes the panel recognises, lower case, no dot.
    static const QStringList& audioExtensions();
    // Whether the file name's lower-cased suffix is one of audioExtensions.
    static bool isAudioFile(const QString& fileName);
    // A 16 x 16 icon: the note glyph in the colour for "Custom", else a dot.
    static QIcon categoryIcon(const QString& color, const QString& type);
    // The audio files below `folder` in walk order, each written as the
    // library's scanner writes it (the clean absolute folder joined with the
    // names). Hidden entries and links are passed over, as are folders that
    // cannot be read. Files are not opened: one the scan cannot read stays
    // out of the library and leaves its batch when that scan ends.
    static QStringList collectAudioFiles(const QString& folder);

    void rebuildTree();
    int64_t currentCategoryId() const;
    // The category id of the item at `pos` (viewport coordinates), or -1 for
    // "All Tracks" and empty space.
    int64_t categoryIdAt(const QPoint& pos) const;
    // Links the files the library holds to the category at once; the others
    // are linked when a scan of their folders has added them.
    void assignFilesToCategory(int64_t categoryId, const QStringList& paths);

    QTreeWidget* tree() const { return tree_; }
    // Files still waiting for a scan, over all batches.
    int pendingFileCount() const;

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void categorySelected(int64_t category_id);
    void categoriesChanged();
    void addAllToQueueRequested(int64_t category_id);
    void createPlaylistFromCategoryRequested(int64_t category_id, QString category_name);
    void libraryScanRequested();

public slots:
    void onItemClicked(QTreeWidgetItem* item, int col);
    void onContextMenuRequested(QPoint pos);
    void onNewCategory();
    void onNewSubCategory();
    void onDeleteCategory();
    void onRenameCategory();
    void onChangeColor();
    void onAddAllToQueue();
    void onCreatePlaylistFromCategory();

    void onAddFolderToLibrary();
    void onAddFilesToLibrary();
    void onScanFolderForFiles();
    void onAddFolderToCategory();
    void onAddFilesToCategory();
    void onScanFinished(int added, int updated, int removed);

private:
    // Files waiting for a scan of their folders, for one category.
    struct PendingBatch {
        int64_t categoryId = -1;
        QStringList files;
        QStringList folders;
        // The number of the library scan that covers the folders; 0 while
        // that scan has not started.
        int scan = 0;
    };

    QTreeWidgetItem* itemForId(int64_t id) const;
    QString currentName() const;
    // A name asked for, trimmed; empty when cancelled or blank.
    QString askName(const QString& title, const QString& label, const QString& value);
    // A folder chosen from the home folder (folders only, links kept as
    // they are); empty when cancelled.
    QString askFolder(const QString& title);
    // The colour chosen, as lower-case #rrggbb; empty when cancelled.
    QString askColor();
    void addCategory(const QString& title, const QString& label, int64_t parentId);
    void changed();

    bool handleDragEnter(QEvent* event);
    bool handleDragMove(QEvent* event);
    bool handleDrop(QEvent* event);

    // Asks for a scan of the folders; a busy library gets it when free.
    // Library actions announce theirs with libraryScanRequested.
    void requestScan(const QStringList& folders, bool announce);
    // Starts one scan of everything that waits, when the library is free.
    void startWaitingScans();
    // Links what the library now holds of every batch; drops the batches
    // whose own scan has ended. Returns the number of links made.
    int settleBatches();
    void runLibraryAction(const QStringList& folders);

    MediaLibrary* library_;
    QTreeWidget* tree_ = nullptr;

    std::vector<PendingBatch> batches_;
    QStringList waitingFolders_;  // of library actions the busy library could not take
    bool announceWaiting_ = false;
    // Scans the library has started and ended since the panel listens; the
    // n-th scanFinished ends the n-th scan.
    int scansStarted_ = 0;
    int scansFinished_ = 0;
};

}  // namespace qln
