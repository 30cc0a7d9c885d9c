// MainWindow: the Library tab and the Library menu: library scans in the
// status bar, adding folders and files, playing, showing and editing the
// browser's tracks, the tag editors and a category's tracks to the queue or
// a playlist. The browser's context menu is in MainWindowLibraryMenu.cpp.
#include <QAbstractItemView>
#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPixmap>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTableView>

#include <algorithm>
#include <cstdio>

#include "audio/PlayerEngine.h"
#include "intel/AiService.h"
#include "library/LibraryModel.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "library/TagIO.h"
#include "library/widgets/LibrarySettingsDialog.h"
#include "platform/TrackCountText.h"
#include "platform/widgets/Prompts.h"
#include "tools/LibraryBrowserWidget.h"
#include "tools/LibraryCategoryPanel.h"
#include "tools/TagManagerDialog.h"
#include "tools/TrackEditorDialog.h"
#include "ui/MainWindow.h"

namespace qln {

namespace {

const std::string kCategoryOrder = "artist, album, track_number";

// What the window's own scans take: one list for a folder and for files.
const std::vector<std::string>& scanExtensions() {
    static const std::vector<std::string> extensions = {"mp3", "flac", "ogg", "opus", "wav",
                                                        "aac", "m4a",  "wma", "aiff", "ape"};
    return extensions;
}

// The model rows of the table's selected rows, in selection order, at most
// `limit` of them when it is not negative. Read from the selection's ranges:
// with thousands of rows selected, QItemSelectionModel::selectedRows asks for
// every cell of every row.
QList<int> selectedSourceRows(const QTableView* table, const LibraryModel* model, const QSortFilterProxyModel* proxy,
                              int limit) {
    QList<int> rows;
    const QItemSelectionModel* selection = table ? table->selectionModel() : nullptr;
    if (!selection || !model || !proxy || limit == 0) return rows;
    const int proxyRows = proxy->rowCount();
    const int count = model->rowCount();
    std::vector<char> seen(size_t(proxyRows), 0);
    for (const QItemSelectionRange& range : selection->selection()) {
        // Whole rows are selected: a range that does not reach the first
        // column holds no row of its own.
        if (range.left() > 0 || range.parent().isValid()) continue;
        for (int r = std::max(range.top(), 0); r <= range.bottom() && r < proxyRows; ++r) {
            if (seen[size_t(r)]) continue;
            seen[size_t(r)] = 1;
            const int row = proxy->mapToSource(proxy->index(r, 0)).row();
            if (row < 0 || row >= count) continue;
            rows.append(row);
            if (limit > 0 && rows.size() >= limit) return rows;
        }
    }
    return rows;
}

}  // namespace

std::string selectedLibraryArtist(LibraryBrowserWidget* browser, LibraryModel* model, QSortFilterProxyModel* proxy) {
    const QList<int> rows = selectedSourceRows(browser ? browser->tableView() : nullptr, model, proxy, 1);
    if (rows.isEmpty()) return std::string();
    const TrackRecord& track = model->trackAt(rows.first());
    return track.artist.empty() ? track.album_artist : track.artist;
}

void MainWindow::connectLibraryBrowser() {
    connect(library_browser_, &LibraryBrowserWidget::trackDoubleClicked, this, &MainWindow::onLibraryDoubleClick);
    QTableView* table = library_browser_->tableView();
    connect(table, &QAbstractItemView::clicked, this, &MainWindow::onLibraryIntelColumnClicked);
    connect(library_browser_, &LibraryBrowserWidget::contextMenuRequested, this, &MainWindow::onLibraryContextMenu);
    connect(library_browser_, &LibraryBrowserWidget::categorySelected, this, [this](int64_t id) {
        library_model_->setCategoryFilter(id);
        library_model_->refresh();
    });
    connect(library_browser_, &LibraryBrowserWidget::addAllToQueueRequested, this,
            &MainWindow::onCategoryAddAllToQueue);
    connect(library_browser_, &LibraryBrowserWidget::createPlaylistFromCategoryRequested, this,
            &MainWindow::onCreatePlaylistFromCategory);
    connect(library_browser_, &LibraryBrowserWidget::addFolderToLibraryRequested, this,
            &MainWindow::addFolderToLibrary);
    connect(library_browser_, &LibraryBrowserWidget::addFilesToLibraryRequested, this, &MainWindow::addFilesToLibrary);
    if (LibraryCategoryPanel* panel = library_browser_->categoryPanel())
        connect(panel, &LibraryCategoryPanel::libraryScanRequested, this,
                [this] { statusBar()->showMessage(QStringLiteral("Scanning library..."), 5000); });
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindow::onLibrarySelectionChanged);
}

void MainWindow::buildLibraryMenus() {
    QMenu* lib = menu(Menu::Library);
    connect(lib->addAction(QStringLiteral("&Scan Library...")), &QAction::triggered, this, &MainWindow::onScanLibrary);
    QAction* retag = lib->addAction(QStringLiteral("&Force Re-Read All Tags"));
    retag->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    retag->setToolTip(QStringLiteral("Re-read ID3/FLAC/MP4 tags for every file in library (fixes empty/stale tags)"));
    connect(retag, &QAction::triggered, this, &MainWindow::onForceScanAll);
    connect(lib->addAction(QStringLiteral("Library &Settings...")), &QAction::triggered, this,
            &MainWindow::onLibrarySettings);
    lib->addSeparator();
    QAction* tagManager = lib->addAction(QStringLiteral("🏷  &Tag Manager..."));
    tagManager->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    tagManager->setToolTip(
        QStringLiteral("Open the mass tag editor — inline ID3/FLAC/MP4 editing for multiple tracks"));
    connect(tagManager, &QAction::triggered, this, &MainWindow::onTagManager);

    // The View menu's twin has no key: bound twice, Ctrl+Shift+T would
    // fire neither entry.
    QMenu* view = menu(Menu::View);
    view->addSeparator();
    QAction* pro = view->addAction(QStringLiteral("Tag Manager &Pro..."));
    pro->setToolTip(QStringLiteral("Open Tag Manager Pro — standalone pop-out batch ID3/FLAC/MP4 tag editor"));
    connect(pro, &QAction::triggered, this, &MainWindow::onTagManager);
}

bool MainWindow::libraryOpen() const {
    return library_ && library_->isOpen();
}

QList<int> MainWindow::selectedLibraryRows(int limit) const {
    return selectedSourceRows(library_browser_ ? library_browser_->tableView() : nullptr, library_model_,
                              library_proxy_, limit);
}

std::vector<int64_t> MainWindow::selectedLibraryTrackIds() const {
    std::vector<int64_t> ids;
    const QList<int> rows = selectedLibraryRows();
    ids.reserve(size_t(rows.size()));
    for (int row : rows) ids.push_back(library_model_->trackIdAt(row));
    return ids;
}

std::vector<TrackRecord> MainWindow::selectedLibraryTracks() const {
    std::vector<TrackRecord> tracks;
    const QList<int> rows = selectedLibraryRows();
    tracks.reserve(size_t(rows.size()));
    for (int row : rows) tracks.push_back(library_model_->trackAt(row));
    return tracks;
}

int MainWindow::writeSelectedTracks(const std::function<void(int64_t)>& write) {
    const std::vector<int64_t> ids = selectedLibraryTrackIds();
    LibraryTransaction batch(*library_);
    for (int64_t id : ids) write(id);
    return int(ids.size());
}

void MainWindow::onLibraryScanProgress(int scanned, int total) {
    if (total <= 0) return;
    const int percent = int(float(scanned) / float(total) * 100.0f);
    statusBar()->showMessage(QStringLiteral("Scanning… %1/%2 (%3%)").arg(scanned).arg(total).arg(percent));
}

void MainWindow::onLibraryScanFinished(int added, int updated, int removed) {
    library_model_->onLibraryChanged();
    library_proxy_->invalidate();
    library_browser_->tableView()->viewport()->update();
    if (LibraryCategoryPanel* panel = library_browser_->categoryPanel()) panel->rebuildTree();
    statusBar()->showMessage(
        QStringLiteral("Library scan complete: +%1 added, %2 updated, %3 removed").arg(added).arg(updated).arg(removed),
        8000);
}

void MainWindow::onScanLibrary() {
    onLibrarySettings();
}

void MainWindow::onLibrarySettings() {
    LibrarySettingsDialog dialog(library_, this);
    dialog.exec();
    library_model_->onLibraryChanged();
}

void MainWindow::onForceScanAll() {
    if (!library_) return;
    // The library drops a re-tag while a scan or another re-tag runs: say so
    // instead of announcing work that never starts.
    if (!library_->isOpen() || library_->isScanning()) {
        statusBar()->showMessage(QStringLiteral("Cannot re-read tags now — a library scan is running or the library "
                                                "is not open"),
                                 5000);
        return;
    }
    library_->startRetagAll();
    statusBar()->showMessage(QStringLiteral("Re-reading all tags from disk..."), 5000);
}

bool MainWindow::startLibraryScan(const QStringList& folders) {
    // The library drops a scan while another scan or a re-tag runs.
    if (!libraryOpen() || library_->isScanning()) {
        statusBar()->showMessage(
            QStringLiteral("Cannot scan now — a library scan is running or the library is not open"), 5000);
        return false;
    }
    std::vector<std::string> list;
    for (const QString& folder : folders) list.push_back(folder.toStdString());
    library_->startScan(list, scanExtensions());
    return true;
}

void MainWindow::addFolderToLibrary() {
    const QString folder =
        Prompts::current().existingDirectory(this, QStringLiteral("Add Folder to Library"), QDir::homePath(),
                                             QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (folder.isEmpty()) return;
    if (startLibraryScan({folder})) statusBar()->showMessage(QStringLiteral("Scanning %1...").arg(folder), 5000);
}

void MainWindow::addFilesToLibrary() {
    const QStringList files = Prompts::current().openFileNames(
        this, QStringLiteral("Add Files to Library"), QDir::homePath(),
        QStringLiteral("Audio Files (*.mp3 *.flac *.ogg *.aac *.m4a *.wav *.opus *.wv *.ape *.aiff *.alac *.wma);;"
                       "All Files (*)"));
    if (files.isEmpty()) return;
    QSet<QString> folders;
    for (const QString& file : files) folders.insert(QFileInfo(file).absolutePath());
    if (startLibraryScan(folders.values()))
        statusBar()->showMessage(QStringLiteral("Scanning %1 file(s)...").arg(files.size()), 5000);
}

bool MainWindow::playLibraryRow(int row) {
    const TrackRecord track = library_model_->trackAt(row);
    if (track.file_path.empty()) return false;
    const QString path = QString::fromStdString(track.file_path);
    // A file that is gone leaves what plays, the queue and the current track
    // as they were; one the engine cannot play (its start has ended what
    // played) leaves the queue and the current track. Played straight on:
    // the output runs on the new track while the window takes in the change.
    const QFileInfo file(path);
    if (!engine_ || !file.isFile() || !file.isReadable() || !engine_->playFile(path)) {
        statusBar()->showMessage(QStringLiteral("Cannot play file: %1").arg(path), 5000);
        return false;
    }
    playlist_model_->clear();
    playlist_model_->appendTrack(track);
    queue_->setModel(playlist_model_);
    queue_->jumpTo(0);
    current_track_id_ = track.id;
    refreshQueueView();
    return true;
}

void MainWindow::onLibraryDoubleClick(const QModelIndex& index) {
    if (!index.isValid() || !library_proxy_) return;
    const int row = library_proxy_->mapToSource(index).row();
    if (row < 0 || row >= library_model_->rowCount()) return;
    playLibraryRow(row);
}

void MainWindow::onPlayNow() {
    const QList<int> rows = selectedLibraryRows(2);
    if (rows.size() == 1) playLibraryRow(rows.first());
}

void MainWindow::onLibrarySelectionChanged() {
    if (!library_browser_ || !library_model_ || !library_proxy_) return;
    const QItemSelectionModel* selection = library_browser_->tableView()->selectionModel();
    if (!selection || !selection->hasSelection()) {
        // The cover stays: it may be the playing track's.
        clearTrackIntel();
        return;
    }
    const QList<int> rows = selectedLibraryRows(1);
    if (rows.isEmpty()) return;
    TrackRecord track = library_model_->trackAt(rows.first());
    const QPixmap cover = track.file_path.empty() ? QPixmap() : showCover(track.file_path);
    if (track.title.empty()) track.title = track.file_path;
    showTrackIntel(track, QString(), QString(), cover);
}

void MainWindow::onLibraryIntelColumnClicked(const QModelIndex& index) {
    if (!index.isValid() || !library_proxy_) return;
    const QModelIndex source = library_proxy_->mapToSource(index);
    if (source.column() != 0) return;
    const QString artist = QString::fromStdString(library_model_->trackAt(source.row()).artist);
    if (artist.isEmpty()) return;
    // Saved reports open without a back-end; only a new one needs it.
    if (libraryOpen() && library_->artistIntelCount(artist.toStdString()) >= 1)
        showArtistIntelDialog(artist, false);
    else if (ai_service_ && ai_service_->isConfigured())
        showArtistIntelDialog(artist, true);
    else
        statusBar()->showMessage(QStringLiteral("Configure AI backend in Preferences first"), 3000);
}

void MainWindow::onEditTags() {
    const std::vector<int64_t> ids = selectedLibraryTrackIds();
    if (ids.empty()) return;
    TrackEditorDialog editor(library_, ids, this);
    connect(&editor, &TrackEditorDialog::tagsUpdated, this, [this] {
        library_model_->refresh();
        statusBar()->showMessage(QStringLiteral("Tags updated"), 3000);
    });
    editor.exec();
}

void MainWindow::onTagManager() {
    auto* manager = new TagManagerDialog(selectedLibraryTrackIds(), library_, ai_service_, this);
    manager->setAttribute(Qt::WA_DeleteOnClose);
    connect(manager, &QDialog::finished, this, [this, manager] {
        // The manager writes files only: their rows take the new tags before
        // the view reloads, so the message below is true.
        rereadTrackFiles(manager->savedPaths());
        library_model_->refresh();
        statusBar()->showMessage(QStringLiteral("Tag Manager closed — library refreshed"), 3000);
    });
    manager->show();
}

void MainWindow::rereadTrackFiles(const QStringList& paths) {
    if (paths.isEmpty() || !libraryOpen()) return;
    // Files are read first, outside the batch, as the scanner does.
    std::vector<std::pair<std::string, TrackTags>> read;
    TagIO io;
    for (const QString& path : paths) {
        TrackTags tags;
        if (io.readTags(path.toStdString(), tags, false))
            read.emplace_back(path.toStdString(), std::move(tags));
        else
            std::fprintf(stderr, "[MainWindow] Cannot read tags, row kept as it is: %s\n", path.toUtf8().constData());
    }
    LibraryTransaction batch(*library_);
    for (const auto& [path, tags] : read) {
        const int64_t id = library_->trackByPath(path).id;
        if (id > 0) library_->updateTrackTags(id, tags);
    }
}

bool MainWindow::closeTagManagers() {
    // Each runs its own close guard; one the user keeps open stops the close.
    for (TagManagerDialog* manager : findChildren<TagManagerDialog*>()) {
        if (!manager->isVisible()) continue;
        if (manager->close()) continue;
        // Going on would take the library from under the files still being
        // written, and their rows would never be read back.
        if (manager->isSaving())
            statusBar()->showMessage(
                QStringLiteral("The Tag Manager is still saving: Quillon can be closed once Save All has finished."),
                5000);
        // Its Save left files unwritten: their edits would go with it.
        else if (manager->closeKeptUnsavedRows())
            statusBar()->showMessage(
                QStringLiteral(
                    "Quillon was not closed: the Tag Manager could not save every file and keeps their edits."),
                5000);
        return false;
    }
    return true;
}

void MainWindow::onCategoryAddAllToQueue(int64_t category_id) {
    if (!libraryOpen() || category_id < 0) return;
    std::vector<TrackRecord> tracks = library_->tracksInCategory(category_id, kCategoryOrder);
    const int added = int(tracks.size());
    // Playback, a stream and AutoDJ go on: only the rows grow, in one step.
    playlist_model_->appendTracks(std::move(tracks));
    queue_->setModel(playlist_model_);
    refreshQueueView();
    statusBar()->showMessage(QStringLiteral("Added %1 track(s) from category to queue").arg(added), 3000);
}

void MainWindow::onCreatePlaylistFromCategory(int64_t category_id, const QString& name) {
    if (!libraryOpen() || category_id < 0) return;
    const std::vector<TrackRecord> tracks = library_->tracksInCategory(category_id, kCategoryOrder);
    if (tracks.empty()) {
        statusBar()->showMessage(QStringLiteral("Category has no tracks."), 3000);
        return;
    }
    const int64_t playlist = library_->createPlaylist(name.toStdString(), std::string());
    if (playlist <= 0) {
        std::fprintf(stderr, "[MainWindow] Cannot create the playlist \"%s\"\n", name.toUtf8().constData());
        statusBar()->showMessage(QStringLiteral("Failed to create playlist \"%1\"").arg(name), 5000);
        return;
    }
    {
        LibraryTransaction batch(*library_);
        for (const TrackRecord& track : tracks) library_->addTrackToPlaylist(playlist, track.id, -1);
    }
    statusBar()->showMessage(
        QStringLiteral("Created playlist \"%1\" with %2").arg(name, trackCountText(qint64(tracks.size()))), 3000);
    refreshPlaylistLibrary();
}

}  // namespace qln
