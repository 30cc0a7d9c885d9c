#pragma once

#include <QDeadlineTimer>
#include <QMediaPlayer>
#include <QString>
#include <QWidget>

#include "browser/ResolvedVideoSource.h"
#include "browser/VideoAdjustments.h"

class QAudioOutput;
class QFile;
class QKeyEvent;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;
class QUrl;
class QVideoWidget;

namespace qln {

class HlsRelay;
class RtmpIoDevice;
class TvColorDialog;
class WebVideoDevice;
class VideoStreamResolver;

// Whether a dropped URL is something the player opens: a local file with a
// video suffix, or an http(s)/rtmp(s) address.
bool isAcceptedDropUrl(const QUrl& url);

// The program's video player: a black picture with a bar of controls under
// it, status overlays over the picture, a right-click menu, keys, drag and
// drop, full screen and a playback-speed menu. openUrl hands the address to
// the video stream resolver; files, http addresses, HLS playlists and the
// media addresses yt-dlp finds go to the media player as they are, RTMP and
// WebM streams through the ffmpeg pipe device. Live sources hide the seek
// bar and show the live badge.
//
// Docked, the player is a child of the main window's tab widget; popped
// out, a window of its own. It asks for either move by requestPopOut and
// requestDockIn; the main window moves it and calls popOut or dockIn.
// While the player or its picture has the focus, its keys (Space, Escape,
// F, F11, Left, Right) are its own, whatever the host window binds them to;
// in docked full screen, where the picture is a window of its own, they
// work there too.
//
// Texts from outside (server, yt-dlp and ffmpeg messages, titles) are shown
// as plain text.
//
// The media back-end opens a web address on the calling thread and waits
// there on the server, with no check of its TLS certificate. So a web video
// file never reaches it as an address: a WebVideoDevice fetches it on a
// thread of its own with the certificate checked, and the back-end gets the
// device once the device holds all that the back-end reads to open the file
// (within 15 s from the start of the open, else the player reports it); its
// reads on this thread wait at most a moment. The back-end reads on this thread when it
// seeks, too: the player's seeks wait until the device holds what that
// reads. An HLS playlist, whose playlists, segments and keys the back-end
// fetches itself, reaches it as the address of an HlsRelay, which fetches
// them with the certificate checked and holds what the back-end reads while
// it opens the stream before the back-end is given the address (within 15 s
// of silence, and 15 s from the start of the open in all, else the player
// reports it). A playlist is told by what the server sends the device, never
// by its address: then the device stops, and the playlist goes to the relay
// and plays as live, as every HLS source does. Any other scheme ends in an
// error. A local file reaches the back-end as an open file (the back-end
// would look for it by a Latin-1 form of its path), and only when its
// format names no further addresses (a local HLS, DASH or ffconcat list
// would have the back-end fetch them itself). The back-end also crashes on a
// clip's sound when no audio device exists, so the player's audio output is
// attached only while one does.
//
// An RTMP or WebM stream goes through the ffmpeg pipe device likewise: the
// back-end gets it once it holds all that the back-end's opening reads of
// the stream (or all there is, once ffmpeg has ended), within the same
// 15 s, and its reads on this thread wait at most a moment.
//
// Threads: GUI thread only. Opening an RTMP/WebM source waits for ffmpeg's
// program to start, stopping for the killed ffmpeg to end; neither waits on
// a server.
class VideoPlayerWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHideControlsMs = 5000;
    static constexpr qint64 kSkipMs = 10000;
    // How long a web source's server may stay silent, and a pipe stream may
    // take to start, before the player gives up.
    static constexpr int kOpenLimitMs = 15000;
    // The seek bar's width before any control that can give way is shown:
    // narrower, a drag cannot place a position in a film.
    static constexpr int kUsableSeekWidth = 120;

    explicit VideoPlayerWidget(QWidget* parent = nullptr);
    ~VideoPlayerWidget() override;

    void openUrl(const QString& url);
    // Stops what plays and ends its ffmpeg and yt-dlp children.
    void stop();
    void popOut();
    void dockIn(QWidget* container);
    // Back from full screen, the picture inside the player again.
    void leaveFullScreen();

    QString title() const { return currentTitle; }
    bool isFullScreenShown() const { return isFullscreen; }
    QMediaPlayer* mediaPlayer() const { return player; }
    VideoAdjustments colorValues() const { return colorAdjustments; }

    // "m:ss"-style position texts: "05:07" below an hour, "1:05:07" from one on.
    static QString formatTime(qint64 ms);
    // The resolution badge's text for a picture height: "4K", "FHD", "HD", "SD".
    static QString resolutionText(int height);
    // For tests: how long a read of the ffmpeg pipe on the media player's
    // own thread waits for its next bytes.
    void setPipeReadWait(int ms) { pipeReadWaitMs = ms; }
    // For tests: how long a web source's server may stay silent, and a pipe
    // stream may take to start.
    void setOpenTimeLimit(int ms) { openLimitMs = ms; }
    // For tests and benchmarks: how much of a web file is held before it is
    // handed on, and how far its fetch runs ahead of the back-end.
    void setWebLimits(qint64 holdBytes, qint64 aheadBytes) {
        webHoldBytes = holdBytes;
        webAheadBytes = aheadBytes;
    }

signals:
    void titleChanged(QString title);
    void bufferProgressChanged(float progress);
    void requestPopOut();
    void requestDockIn();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void onSourceResolving(QString msg);
    void onSourceResolved(qln::ResolvedVideoSource src);
    void onSourceFailed(QString msg);
    void onMediaStatusChanged(QMediaPlayer::MediaStatus status);
    void onPlaybackStateChanged(QMediaPlayer::PlaybackState state);
    void onPositionChanged(qint64 pos);
    void onDurationChanged(qint64 dur);
    void onBufferProgressChanged(float progress);
    void onMetaDataChanged();
    void onPlayerError(QMediaPlayer::Error error, QString msg);
    void onPlayPause();
    void onSkipBack();
    void onSkipForward();
    void onSeekSliderMoved(int value);
    void onVolumeChanged(int value);
    void onMute();
    void onFullscreen();
    void onColorSettings();
    void onPopOutClicked();
    void onControlsHideTimer();
    void onColorAdjustmentsChanged(qln::VideoAdjustments adj);

private:
    void setupUi();
    void buildControlsBar();
    void showOverlayMessage(const QString& text);
    void positionOverlays();
    void showControls();
    void stopAndReset();
    // Holds the pipe device until the media player may open it.
    void holdPipe();
    void startPipePlayback();
    // A source by address: a web one through a device or a relay.
    void openSource(const QUrl& url);
    // An HLS playlist, through an HlsRelay.
    void openHls(const QUrl& url);
    void startHlsPlayback();
    void dropHlsRelay(bool later = false);
    // A web video file, through a WebVideoDevice; or a playlist, once the
    // device finds it is one.
    void openWebFile(const QUrl& url);
    void startWebPlayback();
    void dropWebDevice(bool later = false);
    // Moves the position; a web file's device first fetches what the media
    // player reads there on this thread.
    void seekTo(qint64 ms);
    void finishWebSeek(qint64 ms);
    // A local file, handed to the media player as an open device.
    void openLocalFile(const QString& path);
    void attachAudioOutput();
    void showFailure(const QString& text);
    void updateTimeLabel(qint64 pos, qint64 dur);
    void updateResolutionBadge();
    void restartHideTimer();
    bool isOwnWindow() const;
    // The player's keys, from the player itself or from its picture.
    static bool isPlayerKey(const QKeyEvent* event);
    bool handlePlayerKey(QKeyEvent* event);
    void showContextMenu(const QPoint& globalPos);
    void showOpenUrlDialog();
    bool acceptsDrag(const QMimeData* data) const;
    bool openDrop(const QMimeData* data);

    QMediaPlayer* player = nullptr;
    QAudioOutput* audioOutput = nullptr;
    QVideoWidget* videoWidget = nullptr;
    VideoStreamResolver* resolver = nullptr;
    RtmpIoDevice* rtmpDevice = nullptr;
    WebVideoDevice* webDevice = nullptr;
    QProgressBar* bufferBar = nullptr;
    QLabel* overlayLabel = nullptr;
    QWidget* controlsBar = nullptr;
    QPushButton* stopButton = nullptr;
    QPushButton* skipBackButton = nullptr;
    QPushButton* playPauseButton = nullptr;
    QPushButton* skipForwardButton = nullptr;
    QSlider* seekSlider = nullptr;
    QLabel* timeLabel = nullptr;
    QPushButton* muteButton = nullptr;
    QSlider* volumeSlider = nullptr;
    QLabel* liveBadge = nullptr;
    QLabel* resolutionBadge = nullptr;
    QToolButton* speedButton = nullptr;
    QPushButton* fullscreenButton = nullptr;
    QPushButton* popOutButton = nullptr;
    QPushButton* colorButton = nullptr;
    QTimer* controlsHideTimer = nullptr;
    QString currentTitle;
    bool isLive = false;
    bool isFullscreen = false;
    bool controlsVisible = true;
    bool seeking = false;
    bool muted = false;
    float savedVolume = 0.8f;
    TvColorDialog* colorDialog = nullptr;
    VideoAdjustments colorAdjustments;
    int pipeReadWaitMs;
    int openLimitMs;
    qint64 webHoldBytes;
    qint64 webAheadBytes;
    HlsRelay* hlsRelay = nullptr;
    // The local file the media player reads, or null.
    QFile* localFile = nullptr;
    // The end of the open limit of the web source being opened.
    QDeadlineTimer openDeadline;
    // The position a web file's seek goes to once its device holds what the
    // media player reads there, or -1.
    qint64 pendingSeekMs = -1;
    // The first failure reported for the current source. It stays in view:
    // the back-end reports a source it could not open as loaded right after
    // the error, and a complaint that follows ffmpeg's ("Could not open
    // file") says less.
    QString sourceError;
};

}  // namespace qln
