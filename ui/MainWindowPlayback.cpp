// MainWindow: the transport, the engine's signals, the play order, opening a
// file and AutoDJ's hand-overs, and the connections that carry them.
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMetaObject>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>

#include <algorithm>

#include "audio/PlayerEngine.h"
#include "intel/widgets/AiTickerWidget.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "platform/TrackCountText.h"
#include "platform/widgets/Prompts.h"
#include "ui/MainWindow.h"
#include "ui/NowPlayingTicker.h"
#include "ui/SpectrumWidget.h"
#include "ui/StreamInfoPanel.h"
#include "ui/TextEntryKeys.h"
#include "ui/TransportBar.h"
#include "ui/VuMeterWidget.h"

namespace qln {

namespace {
}

void MainWindow::buildControlsMenu() {
    QMenu* controls = menu(Menu::Controls);
    QAction* playPause = controls->addAction(QStringLiteral("Play/Pause"));
    playPause->setShortcut(QKeySequence(Qt::Key_Space));
    QAction* stop = controls->addAction(QStringLiteral("Stop"));
    stop->setShortcut(QKeySequence(Qt::Key_Escape));
    // Escape in a search box or a cell being edited is the entry's own.
    qApp->installEventFilter(new TextEntryKeys(this));
    if (engine_) {
        connect(playPause, &QAction::triggered, this, &MainWindow::onPlayPressed);
        connect(stop, &QAction::triggered, engine_, &PlayerEngine::stop);
    }
    controls->addSeparator();
    QAction* next = controls->addAction(QStringLiteral("Next Track"));
    next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
    connect(next, &QAction::triggered, this, &MainWindow::onNextTrack);
    QAction* prev = controls->addAction(QStringLiteral("Previous Track"));
    prev->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
    connect(prev, &QAction::triggered, this, &MainWindow::onPrevTrack);
    controls->addSeparator();
    QAction* shuffle = controls->addAction(QStringLiteral("Shuffle"));
    shuffle->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(shuffle, &QAction::triggered, this, &MainWindow::onToggleShuffle);
    QAction* repeat = controls->addAction(QStringLiteral("Repeat"));
    repeat->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(repeat, &QAction::triggered, this, &MainWindow::onCycleRepeat);
    controls->addSeparator();
    autodj_action_ = controls->addAction(QStringLiteral("Toggle &AutoDJ"));
    autodj_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    autodj_action_->setCheckable(true);
    autodj_action_->setChecked(false);
    autodj_action_->setToolTip(QStringLiteral("AutoDJ: automatically select next track by weight"));
    connect(autodj_action_, &QAction::triggered, this, &MainWindow::onToggleAutoDj);
    if (autodj_) connect(autodj_, &AutoDjEngine::enabledChanged, autodj_action_, &QAction::setChecked);
    QAction* up = controls->addAction(QStringLiteral("AutoDJ Vote &Up (current track)"));
    up->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
    connect(up, &QAction::triggered, this, &MainWindow::onAutoDjVoteUp);
    QAction* down = controls->addAction(QStringLiteral("AutoDJ Vote &Down (current track)"));
    down->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    connect(down, &QAction::triggered, this, &MainWindow::onAutoDjVoteDown);
}

void MainWindow::connectAutoDj() {
    // A large library takes about a second to read: switching on must not
    // hold the window for it.
    autodj_->setLoadInBackground(true);
    connect(autodj_, &AutoDjEngine::nextTrackQueued, this, &MainWindow::onAutoDjNext);
    connect(autodj_, &AutoDjEngine::noCandidatesAvailable, this, &MainWindow::onAutoDjNoCandidates);
    connect(autodj_, &AutoDjEngine::preQueueChanged, this, &MainWindow::refreshQueueView);
    connect(autodj_, &AutoDjEngine::enabledChanged, this, &MainWindow::onAutoDjEnabledChanged);
    // AutoDJ hears the end of a track first and names the track that ended
    // before it starts the next; the play is counted for that one.
    connect(autodj_, &AutoDjEngine::trackFinished, this, &MainWindow::onAutoDjTrackFinished);
}

void MainWindow::connectTransport() {
    if (engine_) {
        connect(transport_bar_, &TransportBar::playClicked, this, &MainWindow::onPlayPressed);
        connect(transport_bar_, &TransportBar::pauseClicked, engine_, &PlayerEngine::pause);
        connect(transport_bar_, &TransportBar::stopClicked, engine_, &PlayerEngine::stop);
        connect(transport_bar_, &TransportBar::seekRequested, engine_, &PlayerEngine::seek);
        connect(transport_bar_, &TransportBar::volumeChanged, engine_, &PlayerEngine::setVolume);
        connect(transport_bar_, &TransportBar::prevClicked, this, &MainWindow::onPrevTrack);
        connect(transport_bar_, &TransportBar::nextClicked, this, &MainWindow::onNextTrack);
    }
    connect(transport_bar_, &TransportBar::fxMenuRequested, this, &MainWindow::onFxMenu);
}

void MainWindow::connectEngine() {
    if (!engine_) return;
    connect(engine_, &PlayerEngine::stateChanged, this, [this] { onPlayerStateChanged(); });
    connect(engine_, &PlayerEngine::positionChanged, this, &MainWindow::onPositionChanged);
    connect(engine_, &PlayerEngine::durationChanged, this, &MainWindow::onDurationChanged);
    connect(engine_, &PlayerEngine::trackChanged, this, &MainWindow::onTrackChanged);
    connect(engine_, &PlayerEngine::levelsChanged, this, &MainWindow::onLevelsChanged);
    connect(engine_, &PlayerEngine::endOfTrack, this, &MainWindow::onEndOfTrack);
    connect(engine_, &PlayerEngine::streamMetadataChanged, this, &MainWindow::onStreamMetadataChanged);
    connect(engine_, &PlayerEngine::streamStateChanged, this, &MainWindow::onStreamStateChanged);
    connect(engine_, &PlayerEngine::streamHeadersReceived, this, &MainWindow::onStreamHeadersReceived);
    connect(engine_, &PlayerEngine::bufferingProgress, this, &MainWindow::onBufferingProgress);
}

void MainWindow::onTrackChanged(const QString& title, const QString& artist) {
    transport_bar_->setTrackText(title, artist);
    const bool stream = engine_ && engine_->isStream();
    // A stream's title line has already put artist, title and station into
    // the window title; only the station name (before any title) goes here.
    if (!stream || stream_title_.isEmpty()) setWindowTitle(title + QStringLiteral(" — Quillon"));
    if (!stream) {
        if (ai_ticker_) ai_ticker_->setTrack(title, artist);
        if (now_playing_ticker_) now_playing_ticker_->clear();
        if (stream_info_dock_) stream_info_dock_->hide();
        if (stream_info_panel_) stream_info_panel_->reset();
    }
    // Cover and facts belong to the file the engine has just opened: the
    // queue's current entry is stale after Open File or an AutoDJ track, and
    // a stream has no file.
    const QString path = (engine_ && !stream) ? engine_->currentPath() : QString();
    if (path.isEmpty()) {
        clearCover();
        // A stream keeps the panel on its station.
        if (!stream) clearTrackIntel();
        return;
    }
    const QPixmap cover = showCover(path.toStdString());
    const TrackRecord record = library_->trackByPath(path.toStdString());
    showTrackIntel(record, title, artist, cover);
    if (!now_playing_ticker_) return;
    if (record.id > 0)
        now_playing_ticker_->setTrack(QString::fromStdString(record.title), QString::fromStdString(record.artist),
                                      QString::fromStdString(record.album), QString::fromStdString(record.format),
                                      record.sample_rate, record.bitrate_kbps, record.channels, record.duration_ms);
    else
        now_playing_ticker_->setTrack(title, artist, QString(), QString(), 0, 0, 0, 0);
}

void MainWindow::onAutoDjTrackFinished(int64_t track_id) {
    ended_track_id_ = track_id;
}

void MainWindow::onEndOfTrack() {
    // The window's current id may already name AutoDJ's next track here, so
    // the play goes to the one AutoDJ reported as ended (a file outside the
    // library, or one removed meanwhile, is not counted).
    const int64_t id = ended_track_id_;
    ended_track_id_ = 0;
    const bool autoDjOn = autodj_ && autodj_->isEnabled();
    if (id > 0) {
        library_->recordTrackPlay(id);
        // With AutoDJ on it already holds the track that has just started.
        if (autodj_ && !autoDjOn) autodj_->onCurrentTrackChanged(id, QString());
    }
    if (autoDjOn) return;
    onNextTrack();
}

void MainWindow::onPlayerStateChanged() {
    if (!engine_) return;
    const PlayerState state = engine_->state();
    transport_bar_->setPlaying(state == PlayerState::Playing);
    if (state == PlayerState::Stopped || state == PlayerState::Paused)
        spectrum_->rest();
    else if (state == PlayerState::Playing)
        spectrum_->resume();
    // A stream's own states speak for it ("Connecting to stream…",
    // "Streaming: <station>"): the engine's loading and playing, which follow
    // them at once, would hide them. The stop that follows a stream error
    // leaves the error's text standing.
    const bool keepError = state == PlayerState::Stopped && keep_stream_error_;
    keep_stream_error_ = false;
    if (keepError) return;
    if (engine_->isStream() && (state == PlayerState::Loading || state == PlayerState::Playing)) return;
    switch (state) {
    case PlayerState::Stopped: statusBar()->showMessage(QStringLiteral("Stopped")); break;
    case PlayerState::Loading: statusBar()->showMessage(QStringLiteral("Loading...")); break;
    case PlayerState::Playing: statusBar()->showMessage(QStringLiteral("Playing")); break;
    case PlayerState::Paused: statusBar()->showMessage(QStringLiteral("Paused")); break;
    default: break;
    }
}

void MainWindow::onPositionChanged(int64_t pos_ms) {
    transport_bar_->setPosition(pos_ms);
}

void MainWindow::onDurationChanged(int64_t dur_ms) {
    transport_bar_->setDuration(dur_ms);
}

void MainWindow::onLevelsChanged(float left_db, float right_db) {
    vu_meter_->setLevels(left_db, right_db);
    // Levels come only with blocks that hold audio: the tap is feeding the
    // spectrum, whose timer may have idled at rest.
    spectrum_->wake();
}

void MainWindow::onBufferingProgress(float ratio) {
    if (stream_buffer_bar_) stream_buffer_bar_->setValue(int(ratio * 100.0f));
}

void MainWindow::playQueuePath(const QString& path) {
    // Played straight on: the output runs on from the tail of a track that
    // ended, with no stop and restart of the device between two tracks of
    // the queue; one cut off by Next is dropped. Either way the new track is
    // heard while the window takes in the change (its cover, its facts).
    if (engine_) engine_->playFile(path);
    // The row the queue's position designates in its play order: with
    // shuffle on it is not the row of that number.
    const int position = queue_->position();
    const QList<int>& order = queue_->order();
    if (position < 0 || position >= order.size()) return;
    const int row = order[position];
    if (row < 0 || row >= playlist_model_->rowCount()) return;
    playlist_table_->selectRow(row);
    current_track_id_ = playlist_model_->trackIdAt(row);
}

void MainWindow::onPlayPressed() {
    if (!engine_) return;
    if (engine_->state() == PlayerState::Playing) {
        engine_->pause();
        return;
    }
    if (engine_->isStream() || !engine_->currentPath().isEmpty()) {
        engine_->play();
        return;
    }
    QString path = queue_->currentPath();
    if (path.isEmpty() && !queue_->order().isEmpty()) path = queue_->jumpTo(queue_->order().first());
    if (path.isEmpty()) {
        transport_bar_->setPlaying(false);
        statusBar()->showMessage(QStringLiteral("Nothing to play — open a file or add tracks to the queue"), 4000);
        return;
    }
    playQueuePath(path);
}

void MainWindow::onNextTrack() {
    if (autodj_ && autodj_->isEnabled()) {
        autodj_->skipToNext();
        return;
    }
    const QString path = queue_->next();
    if (path.isEmpty()) {
        transport_bar_->setPlaying(false);
        transport_bar_->setPosition(0);
        statusBar()->showMessage(QStringLiteral("End of playlist"));
        return;
    }
    playQueuePath(path);
}

void MainWindow::onPrevTrack() {
    const QString path = queue_->previous();
    if (path.isEmpty()) return;
    playQueuePath(path);
}

void MainWindow::onToggleShuffle() {
    const bool on = !queue_->isShuffle();
    queue_->setShuffle(on);
    statusBar()->showMessage(on ? QStringLiteral("Shuffle: ON") : QStringLiteral("Shuffle: OFF"), 2000);
}

void MainWindow::onCycleRepeat() {
    switch (queue_->repeatMode()) {
    case RepeatOff:
        queue_->setRepeatMode(RepeatAll);
        statusBar()->showMessage(QStringLiteral("Repeat: All"), 2000);
        break;
    case RepeatAll:
        queue_->setRepeatMode(RepeatOne);
        statusBar()->showMessage(QStringLiteral("Repeat: One"), 2000);
        break;
    case RepeatOne:
        queue_->setRepeatMode(RepeatOff);
        statusBar()->showMessage(QStringLiteral("Repeat: Off"), 2000);
        break;
    }
}

void MainWindow::onToggleAutoDj() {
    if (!autodj_) return;
    autodj_failures_ = 0;
    autodj_->setEnabled(!autodj_->isEnabled());
    // A click that changed nothing must not leave a mark that lies.
    const bool on = autodj_->isEnabled();
    if (autodj_button_ && autodj_button_->isChecked() != on) {
        const QSignalBlocker block(autodj_button_);
        autodj_button_->setChecked(on);
    }
    if (autodj_action_) autodj_action_->setChecked(on);
}

void MainWindow::onAutoDjEnabledChanged(bool enabled) {
    if (autodj_button_) {
        const QSignalBlocker block(autodj_button_);
        autodj_button_->setChecked(enabled);
        autodj_button_->setIcon(QIcon(enabled ? QStringLiteral(":/icons/autodj_on.svg")
                                              : QStringLiteral(":/icons/autodj_off.svg")));
        autodj_button_->setToolTip(enabled ? QStringLiteral("AutoDJ ON — click to disable")
                                           : QStringLiteral("AutoDJ OFF — click to enable"));
    }
    // The on-air lamp is left to the encoder link: AutoDJ is not a broadcast.
    statusBar()->showMessage(enabled ? QStringLiteral("AutoDJ enabled — ON AIR")
                                     : QStringLiteral("AutoDJ disabled — OFF AIR"),
                             3000);
}

void MainWindow::onAutoDjVoteUp() {
    if (!autodj_ || current_track_id_ <= 0) return;
    autodj_->voteUp(current_track_id_);
    statusBar()->showMessage(QStringLiteral("AutoDJ weight increased for this track"), 2000);
}

void MainWindow::onAutoDjVoteDown() {
    if (!autodj_ || current_track_id_ <= 0) return;
    autodj_->voteDown(current_track_id_);
    statusBar()->showMessage(QStringLiteral("AutoDJ weight decreased for this track"), 2000);
}

void MainWindow::onAutoDjNext(const QString& path, int64_t track_id) {
    if (path.isEmpty() || !engine_) return;
    const QString name = QFileInfo(path).fileName();
    if (!engine_->playFile(path)) {
        // Asked again from the event loop, never from inside AutoDJ's own
        // call: a library of broken files must not grow the stack.
        ++autodj_failures_;
        const int limit = autodj_ ? std::max(1, int(autodj_->config().queue_depth)) : 1;
        if (autodj_ && autodj_failures_ >= limit) {
            autodj_failures_ = 0;
            autodj_->setEnabled(false);
            statusBar()->showMessage(
                QStringLiteral("AutoDJ switched off: %1 in a row could not be played").arg(trackCountText(limit)),
                8000);
            return;
        }
        statusBar()->showMessage(QStringLiteral("AutoDJ: cannot play %1 — skipped").arg(name), 4000);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (autodj_ && autodj_->isEnabled()) autodj_->skipToNext();
            },
            Qt::QueuedConnection);
        return;
    }
    autodj_failures_ = 0;
    current_track_id_ = track_id;
    showAutoDjTrackIntel(track_id);
    transport_bar_->setPlaying(true);
    statusBar()->showMessage(QStringLiteral("AutoDJ ▶ %1").arg(name), 4000);
}

void MainWindow::onAutoDjNoCandidates() {
    if (library_ && library_->trackCount() == 0)
        statusBar()->showMessage(QStringLiteral("AutoDJ: the library is empty — add a music folder in Library ▸ "
                                                "Scan Library… and scan it, then switch AutoDJ on"),
                                 10000);
    else
        statusBar()->showMessage(QStringLiteral("AutoDJ: no eligible tracks — add music to library first"), 8000);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (autodj_) autodj_->setEnabled(false);
        },
        Qt::QueuedConnection);
}

void MainWindow::onOpenFile() {
    const QString path = Prompts::current().openFileName(
        this, QStringLiteral("Open Audio File"), QString(),
        QStringLiteral("Audio Files (*.mp3 *.flac *.ogg *.opus *.wav *.aac *.m4a *.aiff *.wma *.ape);;All Files (*)"));
    if (path.isEmpty() || !engine_) return;
    if (!engine_->playFile(path)) return;
    const TrackRecord record = library_->trackByPath(path.toStdString());
    if (record.id <= 0) return;
    playlist_model_->clear();
    playlist_model_->appendTrack(record);
    queue_->setModel(playlist_model_);
    queue_->jumpTo(0);
    current_track_id_ = record.id;
}

}  // namespace qln
