// MainWindow: saving the queue (library playlist, playlist file), the
// Playlist table, importing and scheduled playlist files, carts and the
// queue track's place on disk.
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QStatusBar>
#include <QTableView>

#include "audio/PlayerEngine.h"
#include "broadcast/CartWall.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistExporter.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "library/PlaylistReader.h"
#include "platform/DesktopLauncher.h"
#include "platform/TrackCountText.h"
#include "platform/widgets/Prompts.h"
#include "ui/MainWindow.h"

#include <QTabWidget>

namespace qln {

namespace {

// The trimmed name asked for, empty when cancelled.
QString askName(QWidget* parent, const QString& title) {
    // Cancelling, an empty entry and one of spaces alone all come back as an empty string, so
    // callers need a single test to stop.
    bool ok = false;
    const QString name = Prompts::current().text(parent, title, QStringLiteral("Playlist name:"), QString(), &ok);
    return ok ? name.trimmed() : QString();
}

// Keeps the order but skips records without a path, so the result can be shorter than the input:
// five tracks, two of them without a path, give three. Callers therefore test the result for
// emptiness, not just the tracks.
std::vector<std::string> playlistsFiles(const std::vector<TrackRecord>& tracks) {
    std::vector<std::string> paths;
    for (const TrackRecord& t : tracks)
        if (!t.file_path.empty()) paths.push_back(t.file_path);
    return paths;
}

// The entries' locations; none when any holds a control character, as a
// binary file read as text does: such a file is not a playlist.
std::vector<std::string> entryLocations(const QString& path) {
    std::vector<std::string> paths;
    std::vector<PlaylistEntry> entries = PlaylistReader::read(path.toUtf8().toStdString());
    paths.reserve(entries.size());
    for (PlaylistEntry& e : entries) {
        // Read as unsigned: where char is signed, the bytes of UTF-8 letters (0x80 and up) would
        // be negative, fall below 0x20 and reject any playlist with an accented file name. One
        // control character drops the whole list, entries already collected included.
        for (unsigned char c : e.location)
            if (c < 0x20 || c == 0x7f) return {};
        paths.push_back(std::move(e.location));
    }
    return paths;
}

// Adds the queue's library tracks (files outside the library are left out)
// to a playlist, appended or at their queue rows; returns how many.
int addQueueTracksToPlaylist(MediaLibrary& library, const PlaylistModel& queue, int64_t playlistId, bool keepRows) {
    int added = 0;
    for (int i = 0; i < queue.rowCount(); ++i) {
        const int64_t trackId = queue.trackIdAt(i);
        if (trackId <= 0) continue;
        // With keepRows, skipped rows leave gaps: library tracks at rows 0 and 2 get positions 0
        // and 2. Without it, -1 asks for the end of the playlist.
        library.addTrackToPlaylist(playlistId, trackId, keepRows ? i : -1);
        ++added;
    }
    return added;
}

}  // namespace

void MainWindow::showPlaylistTableContextMenu(const QPoint& pos) {
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("💾  Save Queue as Playlist...")), &QAction::triggered, this,
            &MainWindow::saveQueueAsLibraryPlaylist);
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("🗑  Clear Queue")), &QAction::triggered, this, [this] {
        playlist_model_->clear();
        statusBar()->showMessage(QStringLiteral("Queue cleared"), 2000);
    });
    // The position is taken relative to the viewport, not the table, whose header would shift the
    // menu. exec() blocks, so the menu on the stack outlives the action chosen from it.
    menu.exec(playlist_table_->viewport()->mapToGlobal(pos));
}

void MainWindow::saveQueueAsLibraryPlaylist() {
    if (!library_->isOpen() || playlist_model_->rowCount() == 0) {
        statusBar()->showMessage(QStringLiteral("Queue is empty — add tracks first"), 3000);
        return;
    }
    const QString name = askName(this, QStringLiteral("Save Queue as Playlist"));
    if (name.isEmpty()) return;
    // The playlist has to exist before the tracks go in, as each is added by the new id. A failure
    // here stops before any track is touched.
    const int64_t id = library_->createPlaylist(name.toStdString(), "");
    if (id < 0) {
        statusBar()->showMessage(QStringLiteral("Failed to create playlist in library"), 3000);
        return;
    }
    // Appended rather than placed by row, so files outside the library leave no gaps in the
    // positions, unlike in newPlaylistFromQueue().
    const int added = addQueueTracksToPlaylist(*library_, *playlist_model_, id, false);
    refreshPlaylistLibrary();
    statusBar()->showMessage(QStringLiteral("Saved %1 track(s) as \"%2\"").arg(QString::number(added), name), 4000);
}

void MainWindow::newPlaylistFromQueue() {
    const QString name = askName(this, QStringLiteral("New Playlist from Queue"));
    if (name.isEmpty()) return;
    const int64_t id = library_->createPlaylist(name.toStdString(), "");
    if (id <= 0) {
        statusBar()->showMessage(QStringLiteral("Failed to create playlist"), 3000);
        return;
    }
    // Each track keeps its queue row as its position.
    const int added = addQueueTracksToPlaylist(*library_, *playlist_model_, id, true);
    statusBar()->showMessage(QStringLiteral("Created \"%1\" with %2").arg(name, trackCountText(added)), 3000);
    refreshPlaylistLibrary();
}

// The queue's library tracks go after those the playlist already holds. The id and name are the
// ones the queue's context menu read when it was opened.
void MainWindow::addQueueToPlaylist(qint64 playlistId, const QString& name) {
    const int added = addQueueTracksToPlaylist(*library_, *playlist_model_, playlistId, false);
    statusBar()->showMessage(QStringLiteral("Added %1 to \"%2\"").arg(trackCountText(added), name), 3000);
    refreshPlaylistLibrary();
}

void MainWindow::saveQueueToFile() {
    const QString path = Prompts::current().saveFileName(
        this, QStringLiteral("Save Queue As Playlist"), QDir::homePath() + QStringLiteral("/queue"),
        QStringLiteral("M3U Playlist (*.m3u);;M3U8 UTF-8 (*.m3u8);;PLS Playlist (*.pls);;XSPF Playlist "
                       "(*.xspf);;ASX Playlist (*.asx)"));
    if (path.isEmpty()) return;
    std::vector<TrackRecord> tracks;
    // A playlist file holds only what the queue's rows hold.
    for (int i = 0; i < playlist_model_->rowCount(); ++i) tracks.push_back(playlist_model_->queueFieldsAt(i));
    // The format follows the chosen path, not the filter picked in the dialog, which is not handed
    // back here.
    if (PlaylistExporter::write(tracks, path, PlaylistExporter::formatFromPath(path), QStringLiteral("Quillon Queue")))
        statusBar()->showMessage(QStringLiteral("Queue saved to %1").arg(QFileInfo(path).fileName()), 3000);
    else
        statusBar()->showMessage(QStringLiteral("Failed to save queue"), 3000);
}

void MainWindow::showQueueTrackInFileManager(int row) {
    // The row was fixed when the context menu was built, so it is checked against the model as it
    // is now.
    if (row < 0 || row >= playlist_model_->rowCount()) return;
    revealTrackFile(playlist_model_->filePathAt(row));
}

void MainWindow::revealTrackFile(const QString& path) {
    // A file that is gone is said so, and no file manager is started on a
    // folder that may not hold it any more.
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists()) {
        statusBar()->showMessage(QStringLiteral("File not found: %1").arg(path), 3000);
        return;
    }
    // The desktop's file manager shows the file selected (absolute path, no
    // shell).
    if (!DesktopLauncher::current().revealFile(file.absoluteFilePath()))
        statusBar()->showMessage(QStringLiteral("Cannot show file: %1").arg(path), 3000);
}

void MainWindow::onPlaylistDoubleClick(const QModelIndex& index) {
    if (!index.isValid()) return;
    // jumpTo() moves the queue's position and answers with the file to play; an empty path leaves
    // the player and the current track id untouched.
    const QString path = queue_->jumpTo(index.row());
    if (path.isEmpty()) return;
    engine_->playFile(path);
    current_track_id_ = playlist_model_->trackIdAt(index.row());
}

void MainWindow::onImportPlaylist() {
    const QString path =
        Prompts::current().openFileName(this, QStringLiteral("Import Playlist"), QString(),
                                        QStringLiteral("Playlists (*.m3u *.m3u8 *.pls *.xspf *.txt);;All Files (*)"));
    if (path.isEmpty()) return;
    const std::vector<std::string> paths = entryLocations(path);
    // A file with no entries, or one rejected for control characters, ends here without a message,
    // and the queue stays as it was.
    if (paths.empty()) return;
    playlist_model_->setTracksFromPaths(paths);
    queue_->setModel(playlist_model_);
    center_tabs_->setCurrentWidget(playlist_page_);
    // No timeout is given, so this message stays until another one replaces it.
    statusBar()->showMessage(QStringLiteral("Loaded %1 from playlist").arg(trackCountText(qint64(paths.size()))));
}

void MainWindow::addCartToPlaylist(const QString& path) {
    if (path.isEmpty()) return;
    TrackRecord track;
    track.file_path = path.toStdString();
    // Up to the last dot: "station.id.mp3" is "station.id", not "station".
    const QString title = QFileInfo(path).completeBaseName();
    track.title = title.toStdString();
    // The record carries a path and a title only; it is not looked up in the library.
    playlist_model_->appendTrack(track);
    statusBar()->showMessage(QStringLiteral("Cart added to playlist: %1").arg(title), 3000);
}

void MainWindow::loadScheduledPlaylist(const QString& path) {
    const std::vector<std::string> paths = entryLocations(path);
    // An unusable file leaves both the queue and what is on air alone, since the reload and the
    // step to the next track come after this test.
    if (paths.empty()) return;
    playlist_model_->setTracksFromPaths(paths);
    queue_->setModel(playlist_model_);
    // A scheduled change goes on air at once: the queue starts from its
    // first entry (or AutoDJ moves on while it runs).
    onNextTrack();
    statusBar()->showMessage(QStringLiteral("Scheduler: loaded ") + path, 5000);
}

void MainWindow::onLoadPlaylistToCartSlot(int slotIndex) {
    if (!cart_wall_) return;
    const std::vector<PlaylistInfo> lists = library_->playlists();
    if (lists.empty()) {
        statusBar()->showMessage(QStringLiteral("No saved playlists — create one first in the Playlist tab"), 4000);
        return;
    }
    QStringList names;
    // Names and lists run in parallel: entry n of one belongs to entry n of the other. The choice
    // is turned back into a playlist by that index, so no list may be filtered or sorted on its
    // own.
    for (const PlaylistInfo& info : lists) names << QString::fromStdString(info.name);
    bool ok = false;
    const QString choice =
        Prompts::current().item(this, QStringLiteral("Load Playlist — Cart Slot %1").arg(slotIndex + 1),
                                QStringLiteral("Select a playlist to cycle in this cart slot:"), names, 0, false, &ok);
    if (!ok || choice.isEmpty()) return;
    const int at = int(names.indexOf(choice));
    // Tested for -1 before the cast, as a negative index turned into size_t would be a huge one.
    if (at < 0 || lists[size_t(at)].id < 0) return;
    const std::vector<std::string> paths = playlistsFiles(library_->playlistTracks(lists[size_t(at)].id));
    // The playlist may hold tracks and still end here, when none of them has a file path.
    if (paths.empty()) {
        statusBar()->showMessage(QStringLiteral("Playlist \"%1\" has no local files").arg(choice), 3000);
        return;
    }
    loadCartPlaylistAndReport(slotIndex, paths,
                              QStringLiteral("Loaded \"%1\" (%2) into cart slot %3 — cycling enabled")
                                  .arg(choice, trackCountText(qint64(paths.size())), QString::number(slotIndex + 1)),
                              choice);
}

void MainWindow::onPlaylistLibraryCartWall(int64_t playlistId, const QString& name) {
    if (!cart_wall_) return;
    const std::vector<TrackRecord> tracks = library_->playlistTracks(playlistId);
    // Asked before the prompt, so nobody picks a slot for an empty playlist.
    if (tracks.empty()) {
        statusBar()->showMessage(QStringLiteral("Playlist \"%1\" is empty — add tracks first").arg(name), 3000);
        return;
    }
    // Slots are counted straight through all the banks: 4 banks of 12, say, offer 1 to 48. The
    // user counts from 1 and the cart wall from 0, so slot 13 is passed on as index 12.
    const int slotCount = cart_wall_->banks() * cart_wall_->slotsPerBank();
    bool ok = false;
    const int number =
        Prompts::current().integer(this, QStringLiteral("Load Playlist to Cart Wall"),
                                   QStringLiteral("Cart slot (1\u2013%1):").arg(slotCount), 1, 1, slotCount, 1, &ok);
    // The range is tested again after the prompt. A wall without slots makes slotCount 0, and then
    // no number passes.
    if (!ok || number < 1 || number > slotCount) return;
    const std::vector<std::string> paths = playlistsFiles(tracks);
    if (paths.empty()) {
        statusBar()->showMessage(QStringLiteral("Playlist \"%1\" has no local files").arg(name), 3000);
        return;
    }
    loadCartPlaylistAndReport(number - 1, paths,
                              QStringLiteral("Loaded playlist \"%1\" (%2) into cart slot %3 — cycling enabled")
                                  .arg(name, trackCountText(qint64(paths.size())), QString::number(number)),
                              name);
}

// Callers make sure that the cart wall exists and that paths is not empty. They also build the
// success text beforehand, and the callback keeps its own copies of the strings, because it may
// run after the caller has returned.
void MainWindow::loadCartPlaylistAndReport(int slotIndex, const std::vector<std::string>& paths,
                                           const QString& loadedText, const QString& name) {
    // The message waits for the slot's answer: a playlist none of whose
    // files loads is reported as such, not as a loaded playlist. A load
    // replaced or cleared before it ends says nothing, then or later.
    cart_wall_->loadCartPlaylist(slotIndex, paths, [this, slotIndex, loadedText, name](bool loaded) {
        if (loaded)
            statusBar()->showMessage(loadedText, 5000);
        else
            statusBar()->showMessage(QStringLiteral("Failed to load playlist \"%1\" into cart slot %2")
                                         .arg(name, QString::number(slotIndex + 1)),
                                     5000);
    });
}

}  // namespace qln
