#include "browser/widgets/VideoPlayerWidget.h"

#include <QActionGroup>
#include <QAudioDevice>
#include <QAudioOutput>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSize>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "browser/DemuxRehearsal.h"
#include "browser/HlsRelay.h"
#include "browser/RedactedUrl.h"
#include "browser/RtmpIoDevice.h"
#include "browser/TransferGuard.h"
#include "browser/VideoStreamResolver.h"
#include "browser/WebVideoDevice.h"
#include "browser/YtDlpJson.h"
#include "browser/widgets/ControlRowFitter.h"
#include "browser/widgets/TvColorDialog.h"

namespace qln {

namespace {

// How often a web seek that waits for the media player's read looks again.
constexpr int kSeekRetryMs = 20;

// How long a read of the pipe device on the media player's own thread may
// wait for ffmpeg's next bytes: the media player takes an empty read as the
// end of the stream. On this thread the device waits a moment at most.
constexpr int kPipeReadWaitMs = 5000;

const QString kNoTime = QStringLiteral("--:-- / --:--");

// The raised look of the bar's buttons, for push buttons or the speed tool button.
QString raisedButtonStyle(const QString& type, const QString& extra) {
    return QString(
               "%1 {"
               "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #546070, stop:1 #3a4a58);"
               "  color: #ffffff; font-weight: bold; border-radius: 5px; padding: 4px;"
               "  border-top: 2px solid #6e808e; border-left: 1px solid #5e707e;"
               "  border-bottom: 2px solid #1a2430; border-right: 1px solid #1a2430;%2"
               "}"
               "%1:hover {"
               "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #6e8090, stop:1 #4a5a68);"
               "  border-top: 2px solid #9aacba; border-left: 1px solid #8a9caa;"
               "  border-bottom: 2px solid #0e1820; border-right: 1px solid #0e1820;"
               "}"
               "%1:pressed {"
               "  background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #253040, stop:1 #354050);"
               "  border-top: 2px solid #0e1820; border-left: 1px solid #0e1820;"
               "  border-bottom: 2px solid #6e808e; border-right: 1px solid #6e808e;"
               "  padding-top: 5px; padding-bottom: 3px;"
               "}")
        .arg(type, extra);
}

const QString& barButtonStyle() {
    static const QString style = raisedButtonStyle("QPushButton", QString());
    return style;
}

const QString& speedButtonStyle() {
    static const QString style =
        raisedButtonStyle("QToolButton", " font-size: 12px;") + "QToolButton::menu-indicator { image: none; }";
    return style;
}

QPushButton* barButton(QWidget* parent, const char* name, const QString& tooltip, const QString& icon, int size,
                       int iconSize) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setToolTip(tooltip);
    button->setIcon(QIcon(icon));
    button->setFixedSize(size, size);
    button->setIconSize(QSize(iconSize, iconSize));
    button->setStyleSheet(barButtonStyle());
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QLabel* badge(QWidget* parent, const char* name, const QString& text, const char* background) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QString("QLabel { background: %1; color: #ffffff; font-weight: bold; font-size: 11px; "
                                 "border-radius: 4px; padding: 2px 6px; }")
                             .arg(QLatin1String(background)));
    label->hide();
    return label;
}

}  // namespace

VideoPlayerWidget::VideoPlayerWidget(QWidget* parent)
    : QWidget(parent),
      pipeReadWaitMs(kPipeReadWaitMs),
      openLimitMs(kOpenLimitMs),
      webHoldBytes(WebVideoDevice::kHoldBytes),
      webAheadBytes(WebVideoDevice::kAheadBytes) {
    qRegisterMetaType<ResolvedVideoSource>();
    qRegisterMetaType<VideoAdjustments>();
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setStyleSheet("background-color: #000000;");
    setupUi();
}

VideoPlayerWidget::~VideoPlayerWidget() {
    if (hlsRelay) hlsRelay->interrupt();
    if (rtmpDevice) rtmpDevice->interruptReads();
    if (webDevice) webDevice->interruptReads();
    player->stop();
    player->setVideoOutput(nullptr);
    resolver->cleanup();
    dropHlsRelay();
    dropWebDevice();
    if (localFile) {
        player->setSource(QUrl());
        delete localFile;
        localFile = nullptr;
    }
    if (rtmpDevice) {
        player->setSourceDevice(nullptr);
        rtmpDevice->close();
        delete rtmpDevice;
        rtmpDevice = nullptr;
    }
    if (colorDialog) {
        colorDialog->close();
        delete colorDialog;
        colorDialog = nullptr;
    }
    // A picture still full screen on its own is a window without a parent.
    if (!videoWidget->parent()) delete videoWidget;
}

void VideoPlayerWidget::setupUi() {
    player = new QMediaPlayer(this);
    audioOutput = new QAudioOutput(this);
    audioOutput->setVolume(0.8f);
    attachAudioOutput();
    videoWidget = new QVideoWidget(this);
    videoWidget->setObjectName("videoWidget");
    videoWidget->setAttribute(Qt::WA_NativeWindow);
    videoWidget->setMouseTracking(true);
    videoWidget->setAcceptDrops(true);
    videoWidget->installEventFilter(this);
    player->setVideoOutput(videoWidget);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(videoWidget, 1);
    buildControlsBar();
    layout->addWidget(controlsBar, 0);

    resolver = new VideoStreamResolver(this);
    connect(resolver, &VideoStreamResolver::resolving, this, &VideoPlayerWidget::onSourceResolving);
    connect(resolver, &VideoStreamResolver::resolved, this, &VideoPlayerWidget::onSourceResolved);
    connect(resolver, &VideoStreamResolver::failed, this, &VideoPlayerWidget::onSourceFailed);

    connect(player, &QMediaPlayer::mediaStatusChanged, this, &VideoPlayerWidget::onMediaStatusChanged);
    connect(player, &QMediaPlayer::playbackStateChanged, this, &VideoPlayerWidget::onPlaybackStateChanged);
    connect(player, &QMediaPlayer::positionChanged, this, &VideoPlayerWidget::onPositionChanged);
    connect(player, &QMediaPlayer::durationChanged, this, &VideoPlayerWidget::onDurationChanged);
    connect(player, &QMediaPlayer::bufferProgressChanged, this, &VideoPlayerWidget::onBufferProgressChanged);
    connect(player, &QMediaPlayer::metaDataChanged, this, &VideoPlayerWidget::onMetaDataChanged);
    connect(player, &QMediaPlayer::errorOccurred, this, &VideoPlayerWidget::onPlayerError);

    bufferBar = new QProgressBar(this);
    bufferBar->setObjectName("bufferBar");
    bufferBar->setRange(0, 100);
    bufferBar->setValue(0);
    bufferBar->setTextVisible(false);
    bufferBar->setFixedHeight(4);
    bufferBar->setStyleSheet(
        "QProgressBar { background: transparent; border: none; }QProgressBar::chunk { background: #1db954; }");
    bufferBar->hide();
    bufferBar->raise();

    overlayLabel = new QLabel(this);
    overlayLabel->setObjectName("overlayLabel");
    overlayLabel->setAlignment(Qt::AlignCenter);
    // Its texts come from servers, yt-dlp and ffmpeg: never markup.
    overlayLabel->setTextFormat(Qt::PlainText);
    overlayLabel->setStyleSheet(
        "QLabel { background: rgba(0,0,0,160); color: #ffffff; border-radius: 8px; padding: 10px 18px; "
        "font-size: 14px; }");
    overlayLabel->hide();
    overlayLabel->raise();

    controlsHideTimer = new QTimer(this);
    controlsHideTimer->setObjectName("controlsHideTimer");
    controlsHideTimer->setSingleShot(true);
    connect(controlsHideTimer, &QTimer::timeout, this, &VideoPlayerWidget::onControlsHideTimer);
}

void VideoPlayerWidget::buildControlsBar() {
    controlsBar = new QWidget(this);
    controlsBar->setObjectName("VideoControlsBar");
    controlsBar->setStyleSheet(
        "QWidget#VideoControlsBar {  background: #334155;  border-top: 1px solid #1e293b;}QLabel {  color: #ffffff;  "
        "font-weight: bold;  font-size: 12px;  background: transparent;}");
    controlsBar->setFixedHeight(60);
    auto* row = new QHBoxLayout(controlsBar);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(6);

    stopButton = barButton(controlsBar, "stopButton", "Stop", ":/icons/stop.svg", 36, 22);
    connect(stopButton, &QPushButton::clicked, this, &VideoPlayerWidget::stopAndReset);
    skipBackButton =
        barButton(controlsBar, "skipBackButton", "Skip back 10 seconds", ":/icons/video_skip_back.svg", 36, 22);
    connect(skipBackButton, &QPushButton::clicked, this, &VideoPlayerWidget::onSkipBack);
    playPauseButton = barButton(controlsBar, "playPauseButton", "Play / Pause  [Space]", ":/icons/play.svg", 42, 26);
    connect(playPauseButton, &QPushButton::clicked, this, &VideoPlayerWidget::onPlayPause);
    skipForwardButton =
        barButton(controlsBar, "skipForwardButton", "Skip forward 10 seconds", ":/icons/video_skip_fwd.svg", 36, 22);
    connect(skipForwardButton, &QPushButton::clicked, this, &VideoPlayerWidget::onSkipForward);
    row->addWidget(stopButton);
    row->addWidget(skipBackButton);
    row->addWidget(playPauseButton);
    row->addWidget(skipForwardButton);
    row->addSpacing(4);

    seekSlider = new QSlider(Qt::Horizontal, controlsBar);
    seekSlider->setObjectName("seekSlider");
    seekSlider->setRange(0, 1000);
    seekSlider->setFocusPolicy(Qt::NoFocus);
    seekSlider->setStyleSheet(
        "QSlider::groove:horizontal { background: #475569; height: 5px; border-radius: 2px; }"
        "QSlider::handle:horizontal { background: #ffffff; width: 13px; height: 13px; margin: -4px 0; "
        "border-radius: 7px; border: 1px solid #94a3b8; }"
        "QSlider::sub-page:horizontal { background: #38bdf8; border-radius: 2px; }");
    connect(seekSlider, &QSlider::sliderMoved, this, &VideoPlayerWidget::onSeekSliderMoved);
    row->addWidget(seekSlider, 1);

    timeLabel = new QLabel(kNoTime, controlsBar);
    timeLabel->setObjectName("timeLabel");
    timeLabel->setAlignment(Qt::AlignCenter);
    timeLabel->setStyleSheet(
        "color: #e2e8f0; font-size: 12px; font-weight: bold; min-width: 116px; background: transparent;");
    row->addWidget(timeLabel);
    row->addSpacing(4);

    muteButton = barButton(controlsBar, "muteButton", "Mute", ":/icons/volume.svg", 36, 22);
    connect(muteButton, &QPushButton::clicked, this, &VideoPlayerWidget::onMute);
    row->addWidget(muteButton);
    volumeSlider = new QSlider(Qt::Horizontal, controlsBar);
    volumeSlider->setObjectName("volumeSlider");
    volumeSlider->setRange(0, 100);
    volumeSlider->setValue(80);
    volumeSlider->setFixedWidth(82);
    volumeSlider->setFocusPolicy(Qt::NoFocus);
    volumeSlider->setStyleSheet(
        "QSlider::groove:horizontal { background: #475569; height: 4px; }"
        "QSlider::handle:horizontal { background: #ffffff; width: 11px; height: 11px; margin: -3px 0; "
        "border-radius: 6px; border: 1px solid #94a3b8; }"
        "QSlider::sub-page:horizontal { background: #94a3b8; }");
    connect(volumeSlider, &QSlider::valueChanged, this, &VideoPlayerWidget::onVolumeChanged);
    row->addWidget(volumeSlider);
    row->addSpacing(6);

    liveBadge = badge(controlsBar, "liveBadge", " LIVE ", "#dc2626");
    resolutionBadge = badge(controlsBar, "resolutionBadge", QString(), "#0369a1");
    row->addWidget(liveBadge);
    row->addWidget(resolutionBadge);

    speedButton = new QToolButton(controlsBar);
    speedButton->setObjectName("speedButton");
    speedButton->setText(QString::fromUtf8("1\u00d7"));
    speedButton->setToolTip("Playback speed");
    speedButton->setFixedSize(42, 36);
    speedButton->setStyleSheet(speedButtonStyle());
    speedButton->setPopupMode(QToolButton::InstantPopup);
    speedButton->setFocusPolicy(Qt::NoFocus);
    auto* speedMenu = new QMenu(speedButton);
    auto* speeds = new QActionGroup(speedMenu);
    const QList<QPair<const char*, double>> rates = {{"0.5\u00d7", 0.5},   {"0.75\u00d7", 0.75}, {"1\u00d7", 1.0},
                                                     {"1.25\u00d7", 1.25}, {"1.5\u00d7", 1.5},   {"2\u00d7", 2.0}};
    for (const auto& [label, rate] : rates) {
        QAction* action = speedMenu->addAction(QString::fromUtf8(label));
        action->setCheckable(true);
        action->setChecked(rate == 1.0);
        speeds->addAction(action);
        connect(action, &QAction::triggered, this, [this, action, rate = rate] {
            player->setPlaybackRate(rate);
            speedButton->setText(action->text());
        });
    }
    speedButton->setMenu(speedMenu);
    row->addWidget(speedButton);
    row->addSpacing(2);

    colorButton = barButton(controlsBar, "colorButton", "Video Color Adjustments", ":/icons/video_color.svg", 36, 22);
    connect(colorButton, &QPushButton::clicked, this, &VideoPlayerWidget::onColorSettings);
    fullscreenButton = barButton(controlsBar, "fullscreenButton", "Fullscreen  [F]", ":/icons/fullscreen.svg", 36, 22);
    connect(fullscreenButton, &QPushButton::clicked, this, &VideoPlayerWidget::onFullscreen);
    popOutButton =
        barButton(controlsBar, "popOutButton", "Pop out to floating window", ":/icons/video_popout.svg", 36, 22);
    connect(popOutButton, &QPushButton::clicked, this, &VideoPlayerWidget::onPopOutClicked);
    row->addWidget(colorButton);
    row->addWidget(fullscreenButton);
    row->addWidget(popOutButton);

    // Beside the docks of a narrow window the bar is shorter than the whole
    // row: rather than overlap, the least needed controls give way, the
    // speed and colour buttons first, play and the time never. They give
    // way before the seek bar gets too short to place a position with.
    auto* fitter = new ControlRowFitter(controlsBar, row,
                                        {{speedButton},
                                         {colorButton},
                                         {skipBackButton, skipForwardButton},
                                         {volumeSlider},
                                         {popOutButton},
                                         {fullscreenButton},
                                         {muteButton},
                                         {stopButton}});
    fitter->keepUsable(seekSlider, kUsableSeekWidth);
}

void VideoPlayerWidget::showOverlayMessage(const QString& text) {
    // Failures quote addresses (the network layer's own texts among them):
    // a stream key, password or token never shows.
    overlayLabel->setText(RedactedUrl::inText(text));
    overlayLabel->adjustSize();
    positionOverlays();
    overlayLabel->show();
    overlayLabel->raise();
}

void VideoPlayerWidget::positionOverlays() {
    const int w = width();
    const int h = height();
    const int b = controlsBar->isVisible() ? controlsBar->height() : 0;
    bufferBar->setGeometry(0, 0, w, 4);
    const QSize hint = overlayLabel->sizeHint();
    overlayLabel->setGeometry((w - hint.width()) / 2, (h - b - hint.height()) / 2, hint.width(), hint.height());
}

void VideoPlayerWidget::showControls() {
    controlsBar->show();
    controlsVisible = true;
    if (isFullscreen) setCursor(Qt::ArrowCursor);
    positionOverlays();
}

void VideoPlayerWidget::restartHideTimer() {
    controlsHideTimer->start(kHideControlsMs);
}

void VideoPlayerWidget::openUrl(const QString& url) {
    stopAndReset();
    currentTitle = url;
    isLive = false;
    showOverlayMessage("Resolving...");
    showControls();
    resolver->resolve(url);
}

void VideoPlayerWidget::stop() {
    stopAndReset();
}

void VideoPlayerWidget::stopAndReset() {
    // A back-end thread waiting in the pipe device for data lets go first,
    // so stopping the media player never waits on it.
    if (rtmpDevice) rtmpDevice->interruptReads();
    if (webDevice) webDevice->interruptReads();
    if (hlsRelay) hlsRelay->interrupt();
    if (player->playbackState() != QMediaPlayer::StoppedState) player->stop();
    dropHlsRelay();
    resolver->cleanup();
    dropWebDevice();
    if (rtmpDevice) {
        player->setSourceDevice(nullptr);
        rtmpDevice->close();
        delete rtmpDevice;
        rtmpDevice = nullptr;
    }
    player->setSource(QUrl());
    delete localFile;
    localFile = nullptr;
    pendingSeekMs = -1;
    sourceError.clear();
    isLive = false;
    bufferBar->setValue(0);
    bufferBar->hide();
    liveBadge->hide();
    resolutionBadge->hide();
    timeLabel->setText(kNoTime);
    overlayLabel->hide();
}

void VideoPlayerWidget::onSourceResolving(QString msg) {
    showOverlayMessage(msg);
}

void VideoPlayerWidget::onSourceFailed(QString msg) {
    showOverlayMessage("Error: " + msg);
}

void VideoPlayerWidget::onSourceResolved(ResolvedVideoSource src) {
    isLive = src.isLive;
    if (!src.title.isEmpty()) {
        currentTitle = src.title;
        emit titleChanged(currentTitle);
    }
    seekSlider->setVisible(!isLive);
    liveBadge->setVisible(isLive);
    // A path that names a file in the working directory is that file.
    if (src.kind != FfmpegPipe) {
        openSource(QUrl::fromUserInput(src.url, QDir::currentPath(), QUrl::AssumeLocalFile));
    } else if (YtDlpJson::isHttpUrl(src.pipeUrl)) {
        openSource(QUrl::fromUserInput(src.pipeUrl));
    } else {
        rtmpDevice = new RtmpIoDevice(src.pipeUrl, resolver->ffmpegPath(), this);
        rtmpDevice->setReadWait(pipeReadWaitMs);
        connect(rtmpDevice, &RtmpIoDevice::ffmpegError, this,
                [this](const QString& message) { showFailure("Stream error: " + message); });
        if (!rtmpDevice->open(QIODevice::ReadOnly))
            showOverlayMessage("Failed to open stream device");
        else
            holdPipe();
    }
}

void VideoPlayerWidget::holdPipe() {
    // The media player opens a device on this thread and reads the stream's
    // start there, for as long as its probe wants. ffmpeg first probes its
    // own input (seconds for a live stream) and a server may stall at any
    // point: the device goes to the media player only once it holds all
    // that probe reads, or all there is once ffmpeg has ended, within the
    // open limit.
    RtmpIoDevice* device = rtmpDevice;
    auto* limit = new QTimer(device);
    limit->setObjectName("pipeOpenLimit");
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, device] {
        if (rtmpDevice != device) return;
        rtmpDevice = nullptr;
        device->interruptReads();
        device->close();
        device->deleteLater();  // inside its own timer's signal
        showFailure("Error: " + TransferGuard::lateStartText(openLimitMs));
    });
    // Held while the limit runs; handing over stops it (before the media
    // player's reads, which take ffmpeg's next bytes in, come back here).
    connect(device, &QIODevice::readyRead, this, [this, device, limit] {
        if (rtmpDevice == device && limit->isActive() && device->holdsStreamStart()) startPipePlayback();
    });
    connect(device, &RtmpIoDevice::ffmpegExited, this, [this, device, limit](int exitCode) {
        if (rtmpDevice != device || !limit->isActive()) return;
        limit->stop();
        // What is held is all there is: the back-end's probe meets its end
        // instead of waiting. A failed ffmpeg is reported by its error.
        if (exitCode == 0 && device->bytesAvailable() > 0)
            startPipePlayback();
        else if (exitCode == 0)
            showFailure("Error: The stream ended before it started");
    });
    limit->start(openLimitMs);
}

void VideoPlayerWidget::openSource(const QUrl& url) {
    openDeadline = QDeadlineTimer(openLimitMs);
    // Every web address goes through a device first, whatever its text
    // says: an HLS playlist is told by what the server sends, and goes on
    // to a relay that fetches what it names.
    if (TransferGuard::isWebUrl(url)) {
        openWebFile(url);
        return;
    }
    // The back-end opens any other scheme itself (hls+, crypto, tcp, data,
    // concat, ...): only a local file reaches it by address, and only one
    // whose format names no further addresses.
    if (!url.isLocalFile()) {
        showFailure("Error: Unsupported URL scheme: " + RedactedUrl::of(url.toString()));
        return;
    }
    openLocalFile(url.toLocalFile());
}

void VideoPlayerWidget::openLocalFile(const QString& path) {
    // The back-end would open a file by a Latin-1 form of its path, which
    // names no file when the name holds other characters: it is handed the
    // open file instead, the very bytes probed here, with its address as
    // the name it tells formats by.
    auto* file = new QFile(path, this);
    const QUrl name = QUrl::fromLocalFile(path);
    QString refusal;
    if (!file->open(QIODevice::ReadOnly))
        refusal = QStringLiteral("The file could not be read: ") + file->errorString();
    else
        refusal = DemuxRehearsal::refusalOfDevice(*file, name.toEncoded(QUrl::PreferLocalFile));
    if (!refusal.isEmpty()) {
        delete file;
        showFailure("Error: " + refusal);
        return;
    }
    localFile = file;
    attachAudioOutput();
    player->setSourceDevice(file, name);
    // play() would clear the error of a source that did not open.
    if (sourceError.isEmpty()) player->play();
}

void VideoPlayerWidget::openHls(const QUrl& url) {
    showOverlayMessage("Loading...");
    hlsRelay = new HlsRelay(url, openLimitMs, this);
    // What is left of the open's limit, which the device's fetch began.
    hlsRelay->setOpenLimit(openLimitMs, int(qMax<qint64>(1, openDeadline.remainingTime())));
    connect(hlsRelay, &HlsRelay::ready, this, &VideoPlayerWidget::startHlsPlayback);
    connect(hlsRelay, &HlsRelay::failed, this, [this](const QString& message) {
        dropHlsRelay(true);  // inside its own signal
        showFailure("Error: " + message);
    });
    hlsRelay->start();
}

void VideoPlayerWidget::startHlsPlayback() {
    if (!hlsRelay) return;
    attachAudioOutput();
    // The back-end opens the relay's address here, on this thread, reading
    // only what the relay holds; once it has, its reads may wait.
    player->setSource(hlsRelay->relayUrl());
    hlsRelay->setOpened();
    if (sourceError.isEmpty()) player->play();
}

void VideoPlayerWidget::dropHlsRelay(bool later) {
    if (!hlsRelay) return;
    HlsRelay* relay = hlsRelay;
    hlsRelay = nullptr;
    relay->interrupt();
    if (later)
        relay->deleteLater();
    else
        delete relay;
}

void VideoPlayerWidget::openWebFile(const QUrl& url) {
    showOverlayMessage("Loading...");
    webDevice = new WebVideoDevice(url, openLimitMs, this);
    webDevice->setLimits(webHoldBytes, webAheadBytes, WebVideoDevice::kGuiWaitMs);
    connect(webDevice, &WebVideoDevice::ready, this, &VideoPlayerWidget::startWebPlayback);
    connect(webDevice, &WebVideoDevice::seekPrepared, this, &VideoPlayerWidget::finishWebSeek);
    connect(webDevice, &WebVideoDevice::playlist, this, [this](const QUrl& playlist) {
        dropWebDevice(true);  // inside its own signal
        isLive = true;
        seekSlider->hide();
        liveBadge->show();
        openHls(playlist);
    });
    connect(webDevice, &WebVideoDevice::failed, this, [this](const QString& message) {
        dropWebDevice(true);  // inside its own signal
        showFailure("Error: " + message);
    });
    webDevice->start();
}

void VideoPlayerWidget::startWebPlayback() {
    if (!webDevice) return;
    attachAudioOutput();
    // The address goes with it as the source's name only: with a device the
    // back-end opens nothing itself.
    player->setSourceDevice(webDevice, webDevice->url());
    if (sourceError.isEmpty()) player->play();
}

void VideoPlayerWidget::dropWebDevice(bool later) {
    if (!webDevice) return;
    WebVideoDevice* device = webDevice;
    webDevice = nullptr;
    device->interruptReads();
    if (player->sourceDevice() == device) player->setSourceDevice(nullptr);
    device->close();
    if (later)
        device->deleteLater();
    else
        delete device;
}

void VideoPlayerWidget::attachAudioOutput() {
    // The media back-end crashes playing a clip's sound with no device to
    // play it on: the output is attached only while one exists.
    QAudioOutput* wanted = QMediaDevices::audioOutputs().isEmpty() ? nullptr : audioOutput;
    if (player->audioOutput() != wanted) player->setAudioOutput(wanted);
}

void VideoPlayerWidget::startPipePlayback() {
    if (!rtmpDevice || player->sourceDevice() == rtmpDevice) return;
    if (auto* limit = rtmpDevice->findChild<QTimer*>("pipeOpenLimit", Qt::FindDirectChildrenOnly)) limit->stop();
    attachAudioOutput();
    player->setSourceDevice(rtmpDevice, QUrl());
    player->play();
}

void VideoPlayerWidget::onMediaStatusChanged(QMediaPlayer::MediaStatus status) {
    switch (status) {
        case QMediaPlayer::LoadingMedia:
            showOverlayMessage("Loading...");
            break;
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferedMedia:
            if (!sourceError.isEmpty()) break;  // the failure stays in view
            overlayLabel->hide();
            bufferBar->setValue(100);
            bufferBar->hide();
            updateResolutionBadge();
            break;
        case QMediaPlayer::StalledMedia:
            showOverlayMessage("Buffering...");
            break;
        case QMediaPlayer::InvalidMedia:
            showFailure("Error: " + player->errorString());
            break;
        default:
            break;
    }
}

void VideoPlayerWidget::onPlaybackStateChanged(QMediaPlayer::PlaybackState state) {
    if (state == QMediaPlayer::PlayingState) {
        playPauseButton->setIcon(QIcon(":/icons/pause.svg"));
        playPauseButton->setToolTip("Pause  [Space]");
        if (isFullscreen) restartHideTimer();
        return;
    }
    playPauseButton->setIcon(QIcon(":/icons/play.svg"));
    playPauseButton->setToolTip("Play  [Space]");
    controlsHideTimer->stop();
    showControls();
}

void VideoPlayerWidget::onPositionChanged(qint64 pos) {
    const qint64 dur = player->duration();
    // While a web seek is on its way the slider stays where it was put.
    if (!seeking && pendingSeekMs < 0 && dur > 0) seekSlider->setValue(int(pos * 1000 / dur));
    updateTimeLabel(pos, dur);
}

void VideoPlayerWidget::onDurationChanged(qint64 dur) {
    updateTimeLabel(player->position(), dur);
    seekSlider->setVisible(!isLive && dur > 0);
}

void VideoPlayerWidget::onBufferProgressChanged(float progress) {
    const int p = int(progress * 100.0f);
    bufferBar->setValue(p);
    bufferBar->setVisible(progress < 1.0f);
    if (progress > 0.0f && progress < 1.0f)
        showOverlayMessage(QString("Buffering %1%...").arg(p));
    else if (progress >= 1.0f)
        overlayLabel->hide();
    emit bufferProgressChanged(progress);
}

void VideoPlayerWidget::onMetaDataChanged() {
    const QString title = player->metaData().stringValue(QMediaMetaData::Title);
    if (!title.isEmpty() && title != currentTitle) {
        currentTitle = title;
        emit titleChanged(currentTitle);
    }
    updateResolutionBadge();
}

void VideoPlayerWidget::onPlayerError(QMediaPlayer::Error error, QString msg) {
    if (error != QMediaPlayer::NoError) showFailure("Error: " + msg);
}

void VideoPlayerWidget::showFailure(const QString& text) {
    if (sourceError.isEmpty()) sourceError = text;
    showOverlayMessage(sourceError);
}

void VideoPlayerWidget::updateTimeLabel(qint64 pos, qint64 dur) {
    if (isLive)
        timeLabel->setText("LIVE / --:--");
    else if (dur > 0)
        timeLabel->setText(formatTime(pos) + " / " + formatTime(dur));
    else
        timeLabel->setText(kNoTime);
}

QString VideoPlayerWidget::formatTime(qint64 ms) {
    const qint64 h = ms / 3600000;
    const qint64 m = ms / 60000 - 60 * h;
    const qint64 s = ms / 1000 - 60 * (ms / 60000);
    if (h == 0) return QString("%1:%2").arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
    return QString("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
}

void VideoPlayerWidget::updateResolutionBadge() {
    const QSize resolution = player->metaData().value(QMediaMetaData::Resolution).toSize();
    if (!resolution.isValid()) {
        resolutionBadge->hide();
        return;
    }
    resolutionBadge->setText(resolutionText(resolution.height()));
    resolutionBadge->show();
}

QString VideoPlayerWidget::resolutionText(int height) {
    return height >= 2160 ? "4K" : height >= 1080 ? "FHD" : height >= 720 ? "HD" : "SD";
}

void VideoPlayerWidget::onPlayPause() {
    if (player->playbackState() == QMediaPlayer::PlayingState)
        player->pause();
    else
        player->play();
    restartHideTimer();
}

void VideoPlayerWidget::onSkipBack() {
    if (isLive) return;
    // From a seek still on its way, where the user already is.
    const qint64 from = pendingSeekMs >= 0 ? pendingSeekMs : player->position();
    seekTo(qMax<qint64>(0, from - kSkipMs));
    restartHideTimer();
}

void VideoPlayerWidget::onSkipForward() {
    if (isLive) return;
    qint64 target = (pendingSeekMs >= 0 ? pendingSeekMs : player->position()) + kSkipMs;
    const qint64 dur = player->duration();
    if (dur > 0 && dur < target) target = dur;
    seekTo(target);
    restartHideTimer();
}

void VideoPlayerWidget::onSeekSliderMoved(int value) {
    const qint64 dur = player->duration();
    if (isLive || dur <= 0) return;
    seeking = true;
    seekTo(qint64(value) * dur / 1000);
    seeking = false;
    restartHideTimer();
}

void VideoPlayerWidget::seekTo(qint64 ms) {
    if (!webDevice || player->sourceDevice() != webDevice) {
        player->setPosition(ms);
        return;
    }
    // The media player reads the new place on this thread, before it
    // returns: the device fetches it first, and the player seeks then.
    pendingSeekMs = ms;
    webDevice->prepareSeek(ms);
}

void VideoPlayerWidget::finishWebSeek(qint64 ms) {
    if (!webDevice || ms != pendingSeekMs) return;
    // The media player takes a seek between its reads only: while one of
    // them waits for the server, so would this thread.
    if (webDevice->readerWaiting()) {
        QTimer::singleShot(kSeekRetryMs, this, [this, ms] { finishWebSeek(ms); });
        return;
    }
    pendingSeekMs = -1;
    seeking = true;
    player->setPosition(ms);
    seeking = false;
}

void VideoPlayerWidget::onVolumeChanged(int value) {
    if (!muted) audioOutput->setVolume(float(value) / 100.0f);
}

void VideoPlayerWidget::onMute() {
    muted = !muted;
    if (muted) {
        savedVolume = audioOutput->volume();
        audioOutput->setVolume(0.0f);
        volumeSlider->setEnabled(false);
        muteButton->setIcon(QIcon(":/icons/volume_mute.svg"));
        muteButton->setToolTip("Unmute");
        return;
    }
    audioOutput->setVolume(savedVolume);
    volumeSlider->setValue(qRound(savedVolume * 100.0f));
    volumeSlider->setEnabled(true);
    muteButton->setIcon(QIcon(":/icons/volume.svg"));
    muteButton->setToolTip("Mute");
}

void VideoPlayerWidget::onControlsHideTimer() {
    if (!isFullscreen || player->playbackState() != QMediaPlayer::PlayingState) return;
    controlsBar->hide();
    controlsVisible = false;
    setCursor(Qt::BlankCursor);
    positionOverlays();
}

void VideoPlayerWidget::onColorSettings() {
    if (!colorDialog) {
        colorDialog = new TvColorDialog(this);
        colorDialog->setAdjustments(colorAdjustments);
        connect(colorDialog, &TvColorDialog::adjustmentsChanged, this, &VideoPlayerWidget::onColorAdjustmentsChanged);
    }
    colorDialog->show();
    colorDialog->raise();
    colorDialog->activateWindow();
}

void VideoPlayerWidget::onColorAdjustmentsChanged(VideoAdjustments adj) {
    // Kept for the dialog; the picture is drawn as it comes.
    colorAdjustments = adj;
}

void VideoPlayerWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    positionOverlays();
}

}  // namespace qln
