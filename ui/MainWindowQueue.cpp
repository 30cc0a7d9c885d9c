// MainWindow: the "Queue" dock's list (its three display modes), its
// double-click, drops onto it and its context menu.
#include <QAction>
#include <QDockWidget>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>

#include "audio/PlayerEngine.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "library/TrackIdsMime.h"
#include "ui/MainWindow.h"
#include "ui/OneLine.h"
#include "ui/QueueListWidget.h"
#include "ui/TransportBar.h"

namespace qln {

namespace {

const QColor kNowColour(20, 184, 166);
const QColor kDimColour(90, 101, 128);
const QColor kPlaceholderColour(154, 165, 176);
const QString kNowMark = QStringLiteral("\u25B6 ");

// Without a title the whole file path is shown, even if an artist is known; without an artist, the
// title stands alone.
QString playlistLabel(const TrackRecord& t) {
    const QString title = QString::fromStdString(t.title);
    const QString artist = QString::fromStdString(t.artist);
    if (title.isEmpty()) return QString::fromStdString(t.file_path);
    if (artist.isEmpty()) return title;
    return artist + QStringLiteral(" — ") + title;
}

QString autoDjLabel(const TrackRecord& t) {
    if (!t.title.empty()) return playlistLabel(t);
    const QString path = QString::fromStdString(t.file_path);
    // Only the file name: in "/music/a.mp3" the last slash is at 6, so the text starts at 7,
    // "a.mp3". With no slash lastIndexOf() gives -1, and the text from 0 is the whole path.
    return path.mid(path.lastIndexOf('/') + 1);
}

// Only the values a track has are listed, so a track with none gives an empty string, and the
// caller then sets no tooltip.
QString autoDjTooltip(const TrackRecord& t) {
    QStringList parts;
    // No decimals are shown: 127.6 reads "BPM: 128".
    if (t.bpm > 0) parts << QStringLiteral("BPM: %1").arg(double(t.bpm), 0, 'f', 0);
    // The star is repeated as many times as the rating, so 3 gives three stars.
    if (t.rating > 0) parts << QString(t.rating, QChar(0x2605));
    if (!t.genre.empty()) parts << QString::fromStdString(t.genre);
    return parts.join(QStringLiteral("  \u00B7  "));
}

QListWidgetItem* addRow(QListWidget* list, const QString& text, const QColor& colour = QColor(), bool bold = false,
                        bool italic = false, bool selectable = true) {
    // Created with the list as parent, the item appends itself and belongs to the list. The
    // pointer returned is good only until the next clear(), which deletes it.
    auto* item = new QListWidgetItem(text, list);
    // The default colour is an invalid one and means that the list's own text colour is kept.
    if (colour.isValid()) item->setForeground(colour);
    if (bold || italic) {
        QFont font = item->font();
        font.setBold(bold);
        font.setItalic(italic);
        item->setFont(font);
    }
    if (!selectable) item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    return item;
}

}  // namespace

// The order of the tests matters: AutoDJ wins even while a stream plays. A stopped stream still
// counts as Stream while its address is remembered and the playlist has no rows, which keeps the
// line to double-click for reconnecting; once there are rows, they are shown instead. The view,
// the double-click and the context menu all ask here, so they agree on what a line means.
MainWindow::QueueViewMode MainWindow::queueViewMode() const {
    if (autodj_ && autodj_->isEnabled()) return QueueViewMode::AutoDj;
    if (engine_ && (engine_->isStream() || (!engine_->streamUrl().isEmpty() && playlist_model_->rowCount() == 0)))
        return QueueViewMode::Stream;
    return QueueViewMode::Playlist;
}

void MainWindow::refreshQueueView() {
    if (!queue_list_) return;
    queue_list_->clear();
    switch (queueViewMode()) {
        case QueueViewMode::AutoDj:
            fillAutoDjRows();
            return;
        case QueueViewMode::Stream:
            fillStreamRows();
            return;
        case QueueViewMode::Playlist:
            break;
    }
    const int n = playlist_model_->rowCount();
    const int p = queue_->position();
    // The position is an index into the play order, not a row: with the order 2, 0, 1 and position
    // 0, row 2 is marked. A position outside the order gives -1, which matches no row.
    const int current = (p >= 0 && p < queue_->order().size()) ? queue_->order().at(p) : -1;
    for (int i = 0; i < n; ++i) {
        const QString label = playlistLabel(playlist_model_->queueFieldsAt(i));
        if (i == current)
            addRow(queue_list_, kNowMark + label, kNowColour, true);
        else
            addRow(queue_list_, label);
    }
    // Done after the loop, as the item exists only once its row has been added, and only if the
    // row is below n.
    if (current >= 0 && current < n) queue_list_->scrollToItem(queue_list_->item(current));
}

void MainWindow::fillStreamRows() {
    // The headers can be missing. Below they are read again only when the station name is not
    // empty, which cannot happen without them.
    const IcyHeaders* headers = engine_->currentStreamHeaders();
    const QString station = headers ? QString::fromStdString(headers->name) : QString();
    // The stream's own title first, then its station, then what the
    // connection is doing: never the title of a file played before.
    QString label = stream_title_;
    if (label.isEmpty()) label = station;
    if (label.isEmpty()) {
        switch (stream_state_) {
            case StreamState::Connecting:
                label = QStringLiteral("Connecting…");
                break;
            case StreamState::Buffering:
                label = QStringLiteral("Buffering stream…");
                break;
            case StreamState::Playing:
                label = QStringLiteral("Streaming");
                break;
            case StreamState::Reconnecting:
                label = QStringLiteral("Reconnecting to stream…");
                break;
            case StreamState::Error:
                label = QStringLiteral("Stream error — double-click to retry");
                break;
            case StreamState::Idle:
                label = QStringLiteral("Disconnected — double-click to reconnect");
                break;
        }
        // A stopped player overrides the connection's last state, so a leftover "Buffering" is not
        // shown; an error keeps its own text. This applies only when neither a title nor a station
        // name is known.
        if (engine_->state() == PlayerState::Stopped && stream_state_ != StreamState::Error)
            label = QStringLiteral("Disconnected — double-click to reconnect");
    }
    addRow(queue_list_, kNowMark + label, kNowColour, true);
    if (station.isEmpty()) return;
    // Details that are missing are left out, so the line may read "Station | 128 kbps | Jazz" or
    // just "Station".
    QString line = station;
    if (headers->bitrate > 0) line += QStringLiteral(" | %1 kbps").arg(headers->bitrate);
    if (!headers->genre.empty()) line += QStringLiteral(" | ") + QString::fromStdString(headers->genre);
    addRow(queue_list_, QStringLiteral("   ") + line, kDimColour, false, true, false);
}

void MainWindow::fillAutoDjRows() {
    if (current_track_id_ > 0) {
        const TrackRecord track = library_->trackById(current_track_id_);
        // A record without an id above 0 means the track was not found; the row then shows the
        // mark alone.
        const QString label = track.id > 0 ? autoDjLabel(track) : QString();
        addRow(queue_list_, kNowMark + label, kNowColour, true, false, false);
    }
    const std::vector<TrackRecord> pre = autodj_->preQueue();
    // Numbers count the upcoming tracks only; the current one above carries the mark instead.
    int number = 1;
    for (const TrackRecord& t : pre) {
        QListWidgetItem* item = addRow(queue_list_, QStringLiteral("%1.  ").arg(number++) + autoDjLabel(t), kDimColour);
        const QString tip = autoDjTooltip(t);
        if (!tip.isEmpty()) item->setToolTip(tip);
    }
    // The counterpart of the first test: this line appears exactly when neither a current track
    // nor an upcoming one has given the list a row.
    if (pre.empty() && current_track_id_ < 1)
        addRow(queue_list_, QStringLiteral("AutoDJ — building queue from library…"), kPlaceholderColour, false, false,
               false);
}

void MainWindow::onQueueDoubleClick(int row) {
    const QueueViewMode mode = queueViewMode();
    // Stream mode is only reported when there is an engine, so it can be used below without a
    // further test. A stream playing while AutoDJ is on is handled here as well.
    if (mode == QueueViewMode::Stream || (mode == QueueViewMode::AutoDj && engine_ && engine_->isStream())) {
        // A stream that is already playing is not interrupted, and without a remembered address
        // there is nothing to reconnect to.
        if (engine_->state() == PlayerState::Playing || engine_->streamUrl().isEmpty()) return;
        engine_->reconnect();
        transport_bar_->setLive(true);
        refreshQueueView();
        queue_dock_->show();
        return;
    }
    // AutoDJ's lines are not playlist rows: a double-click there plays nothing.
    if (mode != QueueViewMode::Playlist) return;
    // Play Now in the context menu calls this too, with a row fixed when the menu opened.
    if (row < 0 || row >= playlist_model_->rowCount()) return;
    const QString path = queue_->jumpTo(row);
    if (path.isEmpty()) return;
    // Played straight on, as Next does: the output runs on the new track
    // while the window takes in the change.
    engine_->playFile(path);
    current_track_id_ = playlist_model_->trackIdAt(row);
    refreshQueueView();
}

void MainWindow::addDroppedTrackIdsToQueue(const QByteArray& bytes) {
    // The payload's own reading (the library models' drops read it the
    // same way); ids that are not above 0 name no track.
    std::vector<int64_t> ids = TrackIdsMime::decode(bytes);
    ids.erase(std::remove_if(ids.begin(), ids.end(), [](int64_t id) { return id <= 0; }), ids.end());
    // One look-up for the whole drop, not one query per id, of what the
    // queue reads: the model completes a row when someone asks for it whole.
    std::vector<TrackRecord> tracks = library_->queueFieldsByIds(ids);
    // Returns before appendToQueue(), so a drop that names no known track does not stop a stream
    // or switch AutoDJ off.
    if (tracks.empty()) return;
    appendToQueue(std::move(tracks));
}

void MainWindow::onAddToQueueFromBrowser(const QString& location, const QString& title) {
    if (location.isEmpty()) return;
    TrackRecord track;
    track.file_path = location.toStdString();
    // The location stands in for a missing title, so the row has a label either way.
    track.title = oneLine(title.isEmpty() ? location : title).toStdString();
    // Passed as a whole record: it was made here from a location and a title, not from the queue's
    // fields of a library track.
    appendToQueue({std::move(track)}, true);
}

void MainWindow::appendToQueue(std::vector<TrackRecord> tracks, bool wholeRecords) {
    // Counted before the vector is moved into the model, as the message at the end still needs it.
    const int added = int(tracks.size());
    switchPlayerToQueue();
    // One change signal for the whole batch, after the switch: the play order
    // and the view are rebuilt once, from the list as it ends up.
    if (added == 0)
        refreshQueueView();
    else if (wholeRecords)
        playlist_model_->appendTracks(std::move(tracks));
    else
        playlist_model_->appendQueueFields(std::move(tracks));
    queue_dock_->show();
    statusBar()->showMessage(QStringLiteral("Added %1 track(s) to queue").arg(added), 3000);
}

void MainWindow::switchPlayerToQueue() {
    // Only a stream is stopped; a file that is playing goes on while tracks are added behind it.
    if (engine_ && engine_->isStream()) {
        engine_->stop();
        transport_bar_->setLive(false);
    }
    // Without this, a remembered address and a playlist with no rows would keep queueViewMode() on
    // Stream.
    if (engine_) engine_->forgetStreamUrl();
    stream_title_.clear();
    if (autodj_ && autodj_->isEnabled()) {
        autodj_->setEnabled(false);
        // The button is not changed by switching the engine off here, so it is brought into line
        // by hand.
        autodj_button_->setChecked(false);
    }
    queue_->setModel(playlist_model_);
}

void MainWindow::moveQueueRow(int from, int to, int select) {
    playlist_model_->moveRow(from, to);
    refreshQueueView();
    // Has to come last: the refresh clears the list and its selection with it. The row is the one
    // the track has moved to, so repeated moves follow the same track.
    queue_list_->setCurrentRow(select);
}

void MainWindow::showQueueContextMenu(const QPoint& pos) {
    // The entries act on the list's current row, while pos only decides where the menu opens. The
    // row is read once and copied into each action.
    const int row = queue_list_->currentRow();
    const int count = queue_list_->count();
    const int playlistRows = playlist_model_->rowCount();
    const bool stream = engine_ && engine_->isStream();
    // Rows of AutoDJ's or a stream's lines are not playlist rows: the row
    // entries would act on an unrelated playlist row, so they are disabled.
    const bool rowsArePlaylist = queueViewMode() == QueueViewMode::Playlist;
    const bool valid = rowsArePlaylist && row >= 0 && row < count;
    const bool inPlaylist = valid && row < playlistRows;

    QMenu menu(this);
    if (stream) {
        connect(menu.addAction(QStringLiteral("📡  Show Station Info")), &QAction::triggered, this,
                &MainWindow::onShowStationInfo);
        connect(menu.addAction(QStringLiteral("⭐  Add to Stream Favorites")), &QAction::triggered, this,
                &MainWindow::onBookmarkCurrentStream);
        menu.addSeparator();
    }
    QAction* play = menu.addAction(QStringLiteral("▶  Play Now"));
    play->setEnabled(inPlaylist);
    connect(play, &QAction::triggered, this, [this, row] { onQueueDoubleClick(row); });
    menu.addSeparator();
    struct Move {
        const char* text;
        bool enabled;
        int to;
        int select;
    };
    // With 5 lines and row 3, Up goes to 2, Top to 0, and both Down and Bottom to 4. Row 0
    // disables the first two entries and the last row the other two. Without a valid row the
    // targets make no sense, but all four entries are disabled then.
    const Move moves[] = {
        {"⬆  Move to Top", valid && row > 0, 0, 0},
        {"↑  Move Up", valid && row > 0, row - 1, row - 1},
        {"↓  Move Down", valid && row < count - 1, row + 1, std::min(row + 1, count - 1)},
        {"⬇  Move to Bottom", valid && row < count - 1, count - 1, count - 1},
    };
    for (const Move& m : moves) {
        QAction* a = menu.addAction(QString::fromUtf8(m.text));
        a->setEnabled(m.enabled);
        connect(a, &QAction::triggered, this, [this, row, m] { moveQueueRow(row, m.to, m.select); });
    }
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("✕  Remove from Queue"));
    remove->setEnabled(inPlaylist);
    connect(remove, &QAction::triggered, this, [this, row] {
        // Tested again when the action runs, since exec() keeps handling events and the queue may
        // have become shorter while the menu was open.
        if (row < 0 || row >= playlist_model_->rowCount()) return;
        playlist_model_->removeRow(row);
        refreshQueueView();
        statusBar()->showMessage(QStringLiteral("Removed track from queue"), 2000);
    });
    QAction* clear = menu.addAction(QStringLiteral("🗑  Clear Queue"));
    clear->setEnabled(count > 0);
    connect(clear, &QAction::triggered, this, [this] {
        playlist_model_->clear();
        refreshQueueView();
        statusBar()->showMessage(QStringLiteral("Queue cleared"), 2000);
    });
    // These entries read the playlist model and not the lines shown, so they are offered in AutoDJ
    // mode too as long as the playlist has rows.
    if (playlistRows > 0 && !stream) {
        menu.addSeparator();
        connect(menu.addAction(QStringLiteral("💾  Save Queue to File...")), &QAction::triggered, this,
                &MainWindow::saveQueueToFile);
        QMenu* save = menu.addMenu(QStringLiteral("💾  Save Queue to Playlist"));
        connect(save->addAction(QStringLiteral("✚  Create New Playlist...")), &QAction::triggered, this,
                &MainWindow::newPlaylistFromQueue);
        const std::vector<PlaylistInfo> lists = library_->playlists();
        if (!lists.empty()) save->addSeparator();
        for (const PlaylistInfo& info : lists) {
            // The id and name are copied for the action because the lists are gone by the time the
            // menu runs at the end.
            const qint64 id = info.id;
            const QString name = QString::fromStdString(info.name);
            connect(save->addAction(name), &QAction::triggered, this,
                    [this, id, name] { addQueueToPlaylist(id, name); });
        }
    }
    // These entries need the file or tags of one playlist row, so they appear only for such a row
    // instead of being shown disabled.
    if (!stream && inPlaylist) {
        menu.addSeparator();
        connect(menu.addAction(QStringLiteral("Show in File Manager")), &QAction::triggered, this,
                [this, row] { showQueueTrackInFileManager(row); });
        connect(menu.addAction(QStringLiteral("Edit Tags...")), &QAction::triggered, this,
                [this, row] { editQueueTrackTags(row); });
        addArtistIntelEntries(menu, row);
    }
    // Blocks until the menu closes, so the chosen action runs while the menu and its actions still
    // exist.
    menu.exec(queue_list_->viewport()->mapToGlobal(pos));
}

}  // namespace qln
