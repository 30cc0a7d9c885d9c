// MainWindow: YouTube addresses. A watch URL is resolved and played as an
// audio stream; a playlist or channel is listed and saved among the stream
// favourites; Cache && Play downloads a playlist's audio into a folder of its
// own under "YouTubeCache", queues it, plays it and switches AutoDJ on.
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "audio/PlayerEngine.h"
#include "browser/YouTubeCacheFolder.h"
#include "browser/YtAudioResolver.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "library/TagIO.h"
#include "platform/AppPaths.h"
#include "platform/TrackCountText.h"
#include "ui/MainWindow.h"
#include "ui/TransportBar.h"

namespace qln {

namespace {

// Resolves YouTube addresses for playing or saving, and downloads a playlist's audio track by
// track for the queue. openYouTubeCollection keeps one resolver for plain requests, while caching
// uses a fresh resolver to list the tracks and a lasting one to download them. A caching run lives
// in the shared list, index, folder and run number: cacheNextTrack handles the track at the index,
// each result moves the index on, and at the end queueCachedFolder appends the files, plays the
// first and switches AutoDJ on. Replacing or cancelling a run raises the run number, so that a
// delayed step of the old run does nothing. Downloads go one at a time.
const char kPendingUrl[] = "pending_url";

// These endings decide both what counts as a cached file and what a finished run queues. A name
// with another ending, such as "song.webm.part", is neither counted nor queued.
const QStringList& allAudioPatterns() {
    static const QStringList patterns = {"*.mp3", "*.m4a", "*.opus", "*.ogg", "*.webm", "*.weba"};
    return patterns;
}

const QStringList& completeFolderPatterns() {
    static const QStringList patterns = {"*.mp3", "*.m4a", "*.opus", "*.ogg"};
    return patterns;
}

// Looks at the folder itself and not below it. A folder that does not exist counts as 0.
int audioFileCount(const QString& dir) {
    return int(QDir(dir).entryList(allAudioPatterns(), QDir::Files, QDir::Unsorted).size());
}

// A playlist or a channel: "list=", "/channel/", or a path segment that
// begins with "@" (a channel's handle).
bool isCollectionUrl(const QString& url) {
    if (YtAudioResolver::isPlaylistUrl(url) || url.contains(QStringLiteral("/channel/"))) return true;
    // Just the path is split, so an "@" in the query does not count. "/@name/videos" gives "",
    // "@name" and "videos" and is a collection; "/watch" is not.
    const QStringList segments = QUrl(url).path(QUrl::FullyDecoded).split('/');
    return std::any_of(segments.cbegin(), segments.cend(), [](const QString& s) { return s.startsWith('@'); });
}

// A record for one cached file: its tags when it has them; a title that
// only the file name gives is split at its first " - " into artist and
// title (not when the name begins with it).
TrackRecord cachedTrack(TagIO& tags, const QFileInfo& file) {
    TrackRecord record;
    record.file_path = file.absoluteFilePath().toStdString();
    TrackTags read;
    bool titleFromName = false;
    if (tags.readTags(record.file_path, read, false, &titleFromName)) {
        // A title that was merely derived from the file name is dropped here, so that the split
        // below works on the name itself. When the tags cannot be read at all, the title is empty
        // and takes the same road.
        record.title = titleFromName ? std::string() : read.title;
        record.artist = read.artist;
        record.album = read.album;
        record.genre = read.genre;
        record.duration_ms = read.duration_ms;
    }
    if (record.title.empty()) {
        const QString base = file.completeBaseName();
        const int sep = base.indexOf(QStringLiteral(" - "));
        // "Foo - Bar - Live.mp3" has its first separator at 3, giving the artist "Foo" and, from
        // position 6, the title "Bar - Live". " - Bar" has it at 0 and stays whole as the title.
        if (sep > 0) {
            record.artist = base.left(sep).toStdString();
            record.title = base.mid(sep + 3).toStdString();
        } else {
            record.title = base.toStdString();
        }
    }
    return record;
}

}  // namespace

YtAudioResolver* MainWindow::makeYouTubeResolver() {
    // The window is the parent, which is what lets stopVideoAtClose find and cancel each resolver
    // among its direct children.
    auto* resolver = new YtAudioResolver(this);
    // The resolve limit decides for both: at zero or below, the resolver keeps its own limits and
    // the download limit is not passed on.
    if (yt_resolve_limit_ms_ > 0)
        resolver->setTimeLimits(yt_resolve_limit_ms_, yt_download_limit_ms_, YtAudioResolver::kStopWaitMs);
    connect(resolver, &YtAudioResolver::resolving, this,
            [this](const QString& message) { statusBar()->showMessage(message); });
    return resolver;
}

// Applies to resolvers made afterwards. One that already exists keeps the limits it was created
// with.
void MainWindow::setYouTubeTimeLimits(int resolveMs, int downloadMs) {
    yt_resolve_limit_ms_ = resolveMs;
    yt_download_limit_ms_ = downloadMs;
}

void MainWindow::openYouTubeCollection(const QString& url) {
    // Made at the first request and then kept, so the signals are connected once; connecting at
    // each call would run the handlers several times per result.
    if (!yt_resolver_) {
        yt_resolver_ = makeYouTubeResolver();
        connect(yt_resolver_, &YtAudioResolver::trackResolved, this, [this](const YtTrackInfo& track) {
            statusBar()->showMessage(QStringLiteral("Playing: %1 — %2").arg(track.artist, track.title), 4000);
            if (engine_) engine_->loadStream(track.audioUrl);
            transport_bar_->setLive(true);
            refreshQueueView();
        });
        connect(yt_resolver_, &YtAudioResolver::playlistResolved, this, &MainWindow::onYouTubePlaylistResolved);
        connect(yt_resolver_, &YtAudioResolver::failed, this, [this](const QString& message) {
            statusBar()->showMessage(QStringLiteral("YouTube Music error: ") + message, 6000);
        });
    }
    // The playlistResolved signal carries a title and tracks but no address, so the URL is left on
    // the resolver for onYouTubePlaylistResolved to save with the favourite.
    yt_resolver_->setProperty(kPendingUrl, url);
    if (isCollectionUrl(url))
        yt_resolver_->resolvePlaylist(url);
    else
        yt_resolver_->resolveTrack(url);
}

void MainWindow::onYouTubePlaylistResolved(const QString& title, const QList<YtTrackInfo>& tracks) {
    if (tracks.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Playlist is empty"), 3000);
        return;
    }
    if (library_) {
        const QString url = yt_resolver_ ? yt_resolver_->property(kPendingUrl).toString() : QString();
        const QString count = trackCountText(tracks.size());
        const QString name =
            title.isEmpty() ? QStringLiteral("Playlist (%1)").arg(count) : QStringLiteral("%1 (%2)").arg(title, count);
        // A URL already stored keeps its favourite as it is.
        if (!url.isEmpty())
            library_->addStreamFavorite(url.toStdString(), name.toStdString(), MediaBrowserWidget::kPlaylistKind, 0);
    }
    statusBar()->showMessage(QStringLiteral("Saved playlist: \"%1\" (%2)").arg(title, trackCountText(tracks.size())),
                             4000);
    if (media_browser_) media_browser_->refreshYouTubeEntries();
}

void MainWindow::cacheYouTubePlaylist(const QString& url) {
    // Each caching request lists with a resolver of its own, so it does not overwrite the address
    // waiting on the one openYouTubeCollection keeps. It is released in both outcomes: by
    // onCachePlaylistResolved, or by the failure handler below.
    YtAudioResolver* resolver = makeYouTubeResolver();
    resolver->setProperty(kPendingUrl, url);
    connect(resolver, &YtAudioResolver::playlistResolved, this,
            [this, resolver](const QString& title, const QList<YtTrackInfo>& tracks) {
                onCachePlaylistResolved(resolver, title, tracks);
            });
    connect(resolver, &YtAudioResolver::failed, this, [this, resolver](const QString& message) {
        resolver->deleteLater();
        statusBar()->showMessage(QStringLiteral("Playlist error: ") + message, 5000);
    });
    resolver->resolvePlaylist(url);
}

void MainWindow::onCachePlaylistResolved(YtAudioResolver* resolver, const QString& title,
                                         const QList<YtTrackInfo>& tracks) {
    // Called from the resolver's own signal, so it cannot be deleted on the spot.
    if (resolver) resolver->deleteLater();
    // An empty listing returns before the shared state is touched, so a run already going carries
    // on.
    if (tracks.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Playlist is empty"), 3000);
        return;
    }
    // A run still going is replaced: its download ends, its delayed steps lapse.
    if (yt_cache_resolver_) yt_cache_resolver_->cancelDownload();
    // A failed download waits 500 ms before the next step. If run 3 is replaced in that time, its
    // timer finds 4 here and stops, instead of starting a second download in the new run.
    ++yt_cache_run_;
    yt_cache_dir_ = YouTubeCacheFolder::forTitle(AppPaths::file(QStringLiteral("YouTubeCache")), title);
    QDir().mkpath(yt_cache_dir_);
    yt_cache_tracks_ = tracks;
    yt_cache_index_ = 0;
    const int files = audioFileCount(yt_cache_dir_);
    // Files are compared with tracks by number, not by name: 9 files for 12 tracks start a
    // download run from index 0, while 12 files go straight to the queue.
    if (files < tracks.size()) {
        closeCacheDialog();
        auto* dialog = new QDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(QStringLiteral("Caching YouTube Playlist"));
        dialog->setMinimumWidth(450);
        dialog->setModal(false);
        auto* layout = new QVBoxLayout(dialog);
        auto* heading = new QLabel(QStringLiteral("Caching playlist: %1").arg(title), dialog);
        // A label would otherwise guess whether its text is markup, and the title comes from
        // outside. As plain text, angle brackets in it are shown as they are.
        heading->setTextFormat(Qt::PlainText);
        heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 14px; color: #14b8a6;"));
        layout->addWidget(heading);
        yt_cache_label_ = new QLabel(QStringLiteral("Starting download..."), dialog);
        yt_cache_label_->setTextFormat(Qt::PlainText);
        layout->addWidget(yt_cache_label_);
        yt_cache_progress_ = new QProgressBar(dialog);
        // The maximum is the track count and the value the index of the current track, so with 12
        // tracks the fifth shows "4 / 12 tracks".
        yt_cache_progress_->setRange(0, int(tracks.size()));
        yt_cache_progress_->setValue(0);
        yt_cache_progress_->setFormat(tracks.size() == 1 ? QStringLiteral("%v / %m track")
                                                         : QStringLiteral("%v / %m tracks"));
        layout->addWidget(yt_cache_progress_);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
        layout->addWidget(cancel, 0, Qt::AlignRight);
        connect(cancel, &QPushButton::clicked, this, &MainWindow::cancelCaching);
        yt_cache_dialog_ = dialog;
        dialog->show();
        cacheNextTrack();
        return;
    }
    // An empty list stands for "nothing being cached", so a stray call of cacheNextTrack ends at
    // its first test.
    yt_cache_tracks_.clear();
    queueCachedFolder(yt_cache_dir_, completeFolderPatterns());
    statusBar()->showMessage(
        QStringLiteral("Playlist already cached (%1) — starting AutoDJ").arg(trackCountText(files)), 4000);
}

// One step of the run, called at its start, after each finished download and, delayed, after a
// failed one. With 3 tracks, indexes 0, 1 and 2 each start a download and index 3 takes the
// finishing branch.
void MainWindow::cacheNextTrack() {
    if (yt_cache_tracks_.isEmpty()) return;  // nothing being cached
    if (yt_cache_index_ >= yt_cache_tracks_.size()) {
        if (yt_cache_label_) yt_cache_label_->setText(QStringLiteral("All tracks cached!"));
        // Queues what the folder holds, not what this run fetched: files from earlier runs are
        // included and skipped tracks are absent, so the number shown can differ from the
        // playlist's.
        const int loaded = queueCachedFolder(yt_cache_dir_, allAudioPatterns());
        statusBar()->showMessage(QStringLiteral("Cached %1 — AutoDJ enabled").arg(trackCountText(loaded)), 5000);
        if (media_browser_) media_browser_->refreshYouTubeEntries();
        if (yt_cache_dialog_) {
            // The dialog stays for 1.5 seconds so that the last message can be read. The timer
            // holds its own guarded pointer: a dialog closed meanwhile is noticed, and the dialog
            // of a run begun meanwhile is not closed in its place.
            const QPointer<QDialog> dialog = yt_cache_dialog_;
            QTimer::singleShot(1500, this, [this, dialog] {
                if (!dialog) return;
                dialog->close();
                if (yt_cache_dialog_ == dialog) yt_cache_dialog_.clear();
            });
        }
        yt_cache_tracks_.clear();
        yt_cache_index_ = 0;
        return;
    }
    // This refers into the shared list, so it must not be used once the list is cleared. That is
    // why the nested call below, which clears it, is followed by a return.
    const YtTrackInfo& track = yt_cache_tracks_.at(yt_cache_index_);
    if (yt_cache_label_)
        yt_cache_label_->setText(
            QStringLiteral("Downloading: %1").arg(track.title.isEmpty() ? track.pageUrl : track.title));
    if (yt_cache_progress_) yt_cache_progress_->setValue(yt_cache_index_);
    if (audioFileCount(yt_cache_dir_) >= yt_cache_tracks_.size()) {
        // As many files as tracks: a folder an earlier run left filled.
        yt_cache_index_ = int(yt_cache_tracks_.size());
        cacheNextTrack();
        return;
    }
    // Kept for later tracks and runs, so its signals are connected once. The handlers work on the
    // shared index rather than on a track of their own.
    if (!yt_cache_resolver_) {
        yt_cache_resolver_ = makeYouTubeResolver();
        connect(yt_cache_resolver_, &YtAudioResolver::downloadFinished, this, [this] {
            ++yt_cache_index_;
            cacheNextTrack();
        });
        connect(yt_cache_resolver_, &YtAudioResolver::downloadFailed, this, &MainWindow::onCacheDownloadFailed);
    }
    yt_cache_resolver_->download(track.pageUrl, yt_cache_dir_);
}

// A failed track is passed over and the run goes on. The message counts from 1, so index 0 reads
// "Skipped track 1", and it is built before the index moves.
void MainWindow::onCacheDownloadFailed(const QString& error) {
    if (yt_cache_label_)
        yt_cache_label_->setText(
            QStringLiteral("Skipped track %1: %2").arg(QString::number(yt_cache_index_ + 1), error));
    ++yt_cache_index_;
    const int run = yt_cache_run_;
    // The pause leaves the reason readable, since the next step writes the next title into the
    // same label.
    QTimer::singleShot(500, this, [this, run] {
        if (run == yt_cache_run_) cacheNextTrack();
    });
}

void MainWindow::cancelCaching() {
    if (yt_cache_resolver_) yt_cache_resolver_->cancelDownload();
    // With the list empty, a step that still arrives does nothing, and the new run number stops
    // the delayed ones. No files are deleted here, so finished tracks count when the playlist is
    // cached again.
    yt_cache_tracks_.clear();
    yt_cache_index_ = 0;
    ++yt_cache_run_;
    closeCacheDialog();
    statusBar()->showMessage(QStringLiteral("Playlist caching cancelled"), 3000);
}

void MainWindow::closeCacheDialog() {
    if (!yt_cache_dialog_) return;
    yt_cache_dialog_->close();  // deleted on close
    // Qt deletes a dialog closed this way later, from the event loop. Clearing the pointer now
    // keeps other code from using it in between.
    yt_cache_dialog_.clear();
}

int MainWindow::queueCachedFolder(const QString& dir, const QStringList& patterns) {
    // Sorted by name, so the files enter the playlist in file name order, which need not be the
    // order of the online playlist.
    const QFileInfoList files = QDir(dir).entryInfoList(patterns, QDir::Files, QDir::Name);
    std::vector<TrackRecord> records;
    records.reserve(size_t(files.size()));
    TagIO tags;
    for (const QFileInfo& file : files) records.push_back(cachedTrack(tags, file));
    // Must be read before the append: with 20 rows present, the new files begin at row 20, and
    // that is the row jumpTo is given.
    const int first = playlist_model_->rowCount();
    // One batch: one change of the playlist, one refresh of the queue view.
    playlist_model_->appendTracks(std::move(records));
    queue_dock_->show();
    // The first track cached plays, not whatever stood first in the playlist
    // before; it starts before AutoDJ, whose first track then follows it.
    if (!files.isEmpty()) {
        const QString path = queue_->jumpTo(first);
        // An empty path from jumpTo starts nothing and leaves the present stream and its title as
        // they are.
        if (engine_ && !path.isEmpty()) {
            // The player turns from whatever stream it held to the queue.
            engine_->forgetStreamUrl();
            stream_title_.clear();
            transport_bar_->setLive(false);
            engine_->playFile(path);
            current_track_id_ = 0;
        }
    }
    // AutoDJ that is already on is left as it is.
    if (autodj_ && !autodj_->isEnabled()) {
        autodj_->setEnabled(true);
        if (autodj_button_) {
            // Ticking the button would emit its signals and run whatever is connected to them,
            // although the engine has just been switched on directly.
            const QSignalBlocker block(autodj_button_);
            autodj_button_->setChecked(true);
        }
    }
    return int(files.size());
}

}  // namespace qln
