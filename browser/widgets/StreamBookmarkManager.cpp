/*
 * Shows the library's stream bookmarks in a table and turns buttons, menu entries and double
 * clicks into library calls. A chosen category row or a change of the search text leads to
 * refreshBookmarks, which fetches a list; showBookmarks keeps that list in `bookmarks` and fills
 * the model from it. Actions go the other way, from table rows through bookmarkAt to the records
 * behind them. Adding, removing, moving and importing then rebuild the category list, which
 * selects "All Bookmarks" again, while an edit refills the table alone. Search text, as long as
 * there is some, takes precedence over the chosen view.
 */
#include "browser/widgets/StreamBookmarkManager.h"

#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "browser/BookmarkM3u.h"
#include "browser/widgets/StreamBookmarkEditDialog.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistReader.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

// Where a table row keeps the index of its bookmark in `bookmarks`, so that
// rows still find theirs after a header click has sorted the model.
constexpr int kBookmarkIndexRole = Qt::UserRole;

// The order must match the items showBookmarks appends for a row; column 0 also carries the
// bookmark index.
const QStringList kHeaders{"Name", "URL", "Genre", "Bitrate", "Codec", "Tags", "Plays", "Last Played"};
// Seven widths for eight columns: the last one stretches to fill the table.
const int kColumnWidths[] = {200, 220, 80, 60, 60, 100, 45};

// Qt menus take a single & as the mark of a shortcut letter and do not draw it, so "Rock & Pop" is
// passed as "Rock && Pop" to show correctly.
QString menuText(const std::string& name) {
    return QString::fromStdString(name).replace('&', "&&");
}

}  // namespace

StreamBookmarkManager::StreamBookmarkManager(MediaLibrary* mediaLibrary, QWidget* parent)
    : QDialog(parent), library(mediaLibrary) {
    // The widgets must exist first: filling the category list selects row 0, whose signal runs
    // through onCategoryChanged into the search box and the model.
    buildUi();
    rebuildCategoryList();
}

void StreamBookmarkManager::buildUi() {
    setWindowTitle("Stream Bookmark Manager");
    resize(900, 600);
    auto* layout = new QVBoxLayout(this);

    auto* searchRow = new QHBoxLayout;
    searchEdit = new QLineEdit(this);
    searchEdit->setObjectName("searchEdit");
    searchEdit->setPlaceholderText("Search bookmarks...");
    searchEdit->setClearButtonEnabled(true);
    connect(searchEdit, &QLineEdit::textChanged, this, &StreamBookmarkManager::onSearchChanged);
    searchRow->addWidget(searchEdit, 1);
    layout->addLayout(searchRow);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    categoryList = new QListWidget(splitter);
    categoryList->setObjectName("categoryList");
    categoryList->setMinimumWidth(140);
    categoryList->setMaximumWidth(200);
    connect(categoryList, &QListWidget::currentRowChanged, this, &StreamBookmarkManager::onCategoryChanged);

    model = new QStandardItemModel(0, int(kHeaders.size()), this);
    model->setHorizontalHeaderLabels(kHeaders);
    table = new QTableView(splitter);
    table->setObjectName("table");
    // The columns come from the model, so it is set before the widths below, which would otherwise
    // have no columns to apply to.
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets a header click sort the model. Rows appended later are not sorted in: after a refresh
    // they stand in the order of the fetched list until the next click.
    table->setSortingEnabled(true);
    table->setAlternatingRowColors(true);
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, &StreamBookmarkManager::onContextMenu);
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(24);
    for (int column = 0; column < int(std::size(kColumnWidths)); ++column)
        table->setColumnWidth(column, kColumnWidths[column]);
    connect(table, &QTableView::doubleClicked, this, &StreamBookmarkManager::onDoubleClick);

    splitter->addWidget(categoryList);
    splitter->addWidget(table);
    // Extra width goes to the table; the category list keeps its own, between 140 and 200 pixels.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    // The slot's type is left open so that the helper takes members of this class as well as
    // QDialog::accept.
    auto addButton = [this, buttons](const QString& text, auto slot) {
        auto* button = new QPushButton(text, this);
        connect(button, &QPushButton::clicked, this, slot);
        buttons->addWidget(button);
    };
    addButton("Add", &StreamBookmarkManager::onAdd);
    addButton("Edit", &StreamBookmarkManager::onEdit);
    addButton("Remove", &StreamBookmarkManager::onRemove);
    buttons->addSpacing(12);
    addButton("Play", &StreamBookmarkManager::onPlay);
    addButton("Move to Category", &StreamBookmarkManager::onMoveToCategory);
    buttons->addStretch();
    addButton("Import M3U", &StreamBookmarkManager::onImportM3U);
    addButton("Export M3U", &StreamBookmarkManager::onExportM3U);
    buttons->addSpacing(12);
    addButton("Close", &QDialog::accept);
    layout->addLayout(buttons);
}

// With text in the search box the table goes on showing search results after this, although "All
// Bookmarks" becomes the current row.
void StreamBookmarkManager::rebuildCategoryList() {
    categoryList->clear();
    // Views and categories store their number under the same role, and categoryFilter holds either
    // kind. This works as long as no category has the id -1, -2 or -3.
    const struct {
        const char* text;
        int64_t view;
    } views[] = {{"All Bookmarks", kAllBookmarks}, {"Recently Played", kRecentlyPlayed}, {"Most Played", kMostPlayed}};
    for (const auto& view : views) {
        auto* item = new QListWidgetItem(view.text, categoryList);
        item->setData(Qt::UserRole, QVariant::fromValue<qint64>(view.view));
    }
    auto* separator = new QListWidgetItem(categoryList);
    // Without flags the row can be neither selected nor enabled, and onCategoryChanged recognises
    // the separator by this.
    separator->setFlags(Qt::NoItemFlags);
    for (const StreamCategory& category : library->streamCategories()) {
        // Fetches the category's bookmarks just to count them, so a rebuild costs one such library
        // call per category.
        const auto count = library->streamFavoritesInCategory(category.id).size();
        // Both values go into one arg() call, which fills the places in a single pass. With two
        // chained calls a category named "Top %2" would have the count put inside its name.
        auto* item = new QListWidgetItem(
            QString("%1 (%2)").arg(QString::fromStdString(category.name), QString::number(count)), categoryList);
        item->setData(Qt::UserRole, QVariant::fromValue<qint64>(category.id));
    }
    // From no current row to row 0: onCategoryChanged shows "All Bookmarks".
    categoryList->setCurrentRow(0);
}

void StreamBookmarkManager::onCategoryChanged(int row) {
    const QListWidgetItem* item = row >= 0 ? categoryList->item(row) : nullptr;
    // Row -1 means there is no current row, as when the list is cleared. The separator stores no
    // number and would read as 0, a filter that is none of the views, so both cases leave filter
    // and table as they were.
    if (!item || item->flags() == Qt::NoItemFlags) return;
    categoryFilter = item->data(Qt::UserRole).toLongLong();
    refreshBookmarks();
}

// Runs for every change of the text, typed or cleared; once the text is empty, the view in
// categoryFilter comes back.
void StreamBookmarkManager::onSearchChanged(const QString&) {
    refreshBookmarks();
}

void StreamBookmarkManager::refreshBookmarks() {
    // The search is handed the text alone, so the chosen category does not narrow it.
    if (!searchEdit->text().isEmpty()) {
        showBookmarks(library->searchStreamFavorites(searchEdit->text().toStdString()));
        return;
    }
    std::vector<StreamFavorite> list;
    if (categoryFilter == kAllBookmarks) {
        list = library->streamFavorites();
    } else if (categoryFilter == kRecentlyPlayed) {
        list = library->streamFavorites();
        list.erase(
            std::remove_if(list.begin(), list.end(), [](const StreamFavorite& f) { return f.last_played.empty(); }),
            list.end());
        // last_played is a string and is compared as text, so the latest comes first as long as
        // its format sorts in time order.
        std::sort(list.begin(), list.end(),
                  [](const StreamFavorite& a, const StreamFavorite& b) { return a.last_played > b.last_played; });
    } else if (categoryFilter == kMostPlayed) {
        list = library->streamFavorites();
        list.erase(std::remove_if(list.begin(), list.end(), [](const StreamFavorite& f) { return f.play_count <= 0; }),
                   list.end());
        // Counts of 3, 0 and 7 become 7, 3: the zero was erased above. Bookmarks with equal counts
        // may come out in either order.
        std::sort(list.begin(), list.end(),
                  [](const StreamFavorite& a, const StreamFavorite& b) { return a.play_count > b.play_count; });
    } else {
        list = library->streamFavoritesInCategory(categoryFilter);
    }
    showBookmarks(std::move(list));
}

// Replaces the list and the rows together, since each row refers to its bookmark by position in
// `bookmarks`. Pointers obtained from bookmarkAt before this call are no longer valid after it.
void StreamBookmarkManager::showBookmarks(std::vector<StreamFavorite> list) {
    bookmarks = std::move(list);
    // Drops the rows, and the selection with them, but keeps the header labels, which clear()
    // would remove.
    model->setRowCount(0);
    for (size_t i = 0; i < bookmarks.size(); ++i) {
        const StreamFavorite& b = bookmarks[i];
        auto* name = new QStandardItem(QString::fromStdString(b.name));
        // Sorting moves whole rows, so the index stored on the name item travels with its row.
        // After a sort, row 0 may well hold index 5.
        name->setData(int(i), kBookmarkIndexRole);
        // The model takes ownership of the items. Bitrates and play counts below 1 leave an empty
        // cell; a bitrate of 128 shows as "128k".
        model->appendRow(
            {name, new QStandardItem(QString::fromStdString(b.url)), new QStandardItem(QString::fromStdString(b.genre)),
             new QStandardItem(b.bitrate_kbps >= 1 ? QString("%1k").arg(b.bitrate_kbps) : QString()),
             new QStandardItem(QString::fromStdString(b.codec)), new QStandardItem(QString::fromStdString(b.tags)),
             new QStandardItem(b.play_count >= 1 ? QString::number(b.play_count) : QString()),
             new QStandardItem(QString::fromStdString(b.last_played))});
    }
}

// The row is a position in the model, not in `bookmarks`; the stored index links the two. A
// missing item, missing data or an index outside the list gives null. The pointer lasts until
// showBookmarks next replaces the list.
const StreamFavorite* StreamBookmarkManager::bookmarkAt(int row) const {
    const QStandardItem* item = model->item(row, 0);
    if (!item) return nullptr;
    bool ok = false;
    const int index = item->data(kBookmarkIndexRole).toInt(&ok);
    return ok && index >= 0 && index < int(bookmarks.size()) ? &bookmarks[size_t(index)] : nullptr;
}

// Returns copies, so callers can keep them while a dialog or menu runs its own event loop and
// while the table is refilled.
std::vector<StreamFavorite> StreamBookmarkManager::selectedBookmarks() const {
    std::vector<StreamFavorite> result;
    for (const QModelIndex& index : table->selectionModel()->selectedRows(0)) {
        if (const StreamFavorite* bookmark = bookmarkAt(index.row())) result.push_back(*bookmark);
    }
    return result;
}

void StreamBookmarkManager::onAdd() {
    StreamBookmarkEditDialog dialog(library, StreamFavorite(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    library->addStreamFavorite(dialog.bookmark());
    rebuildCategoryList();
}

// With several rows selected, the first one the selection reports is edited and the others are
// left alone.
void StreamBookmarkManager::onEdit() {
    const std::vector<StreamFavorite> selected = selectedBookmarks();
    if (selected.empty()) return;
    StreamBookmarkEditDialog dialog(library, selected.front(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    library->updateStreamFavorite(selected.front().id, dialog.bookmark());
    // Refills the table without touching the category list, so the chosen view or search stays in
    // place.
    refreshBookmarks();
}

void StreamBookmarkManager::onRemove() {
    const std::vector<StreamFavorite> selected = selectedBookmarks();
    const auto rows = table->selectionModel()->selectedRows(0).size();
    if (rows == 0) return;
    if (Prompts::current().question(this, "Remove Bookmarks", QString("Remove %1 bookmark(s)?").arg(rows),
                                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // The ids come from copies taken before the question was shown, and the table is reloaded
    // once, after the last deletion.
    for (const StreamFavorite& bookmark : selected) library->deleteStreamFavorite(bookmark.id);
    rebuildCategoryList();
}

// Plays one stream even when several rows are selected: the first the selection reports, which
// need not be the topmost.
void StreamBookmarkManager::onPlay() {
    const std::vector<StreamFavorite> selected = selectedBookmarks();
    if (!selected.empty()) emit playStream(QString::fromStdString(selected.front().url));
}

void StreamBookmarkManager::onDoubleClick(const QModelIndex& index) {
    if (!index.isValid()) return;
    if (const StreamFavorite* bookmark = bookmarkAt(index.row()))
        emit playStream(QString::fromStdString(bookmark->url));
}

void StreamBookmarkManager::onMoveToCategory() {
    const std::vector<StreamFavorite> selected = selectedBookmarks();
    if (selected.empty()) return;
    const std::vector<StreamCategory> categories = library->streamCategories();
    if (categories.empty()) return;
    QMenu menu(this);
    for (const StreamCategory& category : categories)
        menu.addAction(menuText(category.name))->setData(QVariant::fromValue<qint64>(category.id));
    // Blocks until the menu closes and returns null when it was dismissed. The action belongs to
    // the menu, so its id is read while the menu still exists.
    const QAction* chosen = menu.exec(QCursor::pos());
    if (!chosen) return;
    const int64_t categoryId = chosen->data().toLongLong();
    // The loop variable is a copy on purpose: the update takes a whole record, so all fields but
    // the category go back as they were fetched.
    for (StreamFavorite bookmark : selected) {
        bookmark.category_id = categoryId;
        library->updateStreamFavorite(bookmark.id, bookmark);
    }
    rebuildCategoryList();
}

// The entries act on the selection; the position serves only to place the menu.
void StreamBookmarkManager::onContextMenu(const QPoint& pos) {
    const std::vector<StreamFavorite> selected = selectedBookmarks();
    const auto rows = table->selectionModel()->selectedRows(0).size();
    if (rows == 0) return;
    QMenu menu(this);
    menu.addAction("Play", this, &StreamBookmarkManager::onPlay);
    menu.addAction("Edit", this, &StreamBookmarkManager::onEdit);
    menu.addSeparator();
    menu.addAction("Move to Category", this, &StreamBookmarkManager::onMoveToCategory);
    if (rows == 1 && selected.size() == 1) {
        // The lambda holds its own copy of the URL and so does not depend on the table's list.
        const QString url = QString::fromStdString(selected.front().url);
        menu.addAction("Copy URL", this, [url] { QGuiApplication::clipboard()->setText(url); });
    }
    menu.addSeparator();
    menu.addAction("Remove", this, &StreamBookmarkManager::onRemove);
    // A scroll area reports the position relative to its viewport, so that is the widget to map
    // from; mapping from the table would be off by the header's height.
    menu.exec(table->viewport()->mapToGlobal(pos));
}

// Exports what the current view or search has loaded, not the whole library, and in the order of
// the fetched list, whatever column the table is sorted by.
void StreamBookmarkManager::onExportM3U() {
    if (bookmarks.empty()) return;
    const QString path =
        Prompts::current().saveFileName(this, "Export M3U", "bookmarks.m3u", "M3U Playlists (*.m3u);;All Files (*)");
    if (path.isEmpty()) return;
    // Written beside the target and renamed over it: a failed export leaves
    // an existing file whole. The explicit flush matters: commit() does not
    // notice a buffered write that fails as it closes (a full disk, a size
    // limit) and would rename the cut file into place.
    const QByteArray data = BookmarkM3u::write(bookmarks);
    QSaveFile file(path);
    // The steps run left to right and stop at the first failure, so commit() is not reached after
    // a short write. A QSaveFile destroyed without a commit discards its temporary file.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.flush() || !file.commit()) {
        Prompts::current().warning(this, "Export Error", "Could not write file.");
        return;
    }
    Prompts::current().information(this, "Export Complete", QString("Exported %1 bookmark(s).").arg(bookmarks.size()));
}

void StreamBookmarkManager::onImportM3U() {
    const QString path =
        Prompts::current().openFileName(this, "Import M3U", QString(), "M3U Playlists (*.m3u *.m3u8);;All Files (*)");
    if (path.isEmpty()) return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Prompts::current().warning(this, "Import Error", "Could not open file.");
        return;
    }
    constexpr qint64 kMaxBytes = qint64(PlaylistReader::kMaxFileBytes);
    // Read one byte past the cap: devices and pipes report no size.
    const QByteArray data = file.read(kMaxBytes + 1);
    // A file of exactly kMaxBytes passes; one byte more fills the extra byte and is refused. The
    // size in the message is fixed text and has to follow the constant if that changes.
    if (data.size() > kMaxBytes) {
        Prompts::current().warning(this, "Import Error", "The file is larger than 10 MB.");
        return;
    }
    const std::vector<StreamFavorite> imported = BookmarkM3u::parse(data);
    {
        // The block ends the batch before the message box opens its event loop and before the
        // category list reads the library again.
        LibraryTransaction batch(*library);
        for (const StreamFavorite& bookmark : imported) library->addStreamFavorite(bookmark);
    }
    // The number is that of the entries parsed from the file, not a count returned by the library.
    Prompts::current().information(this, "Import Complete", QString("Imported %1 stream(s).").arg(imported.size()));
    rebuildCategoryList();
}

}  // namespace qln
