// MainWindow: the Video tab and its pop-out window, the status bar's video
// buffer bar, the video entries of File and View, the centre tab bar's menu,
// the roads that open a URL in the video player and the status query of a
// video stream's server.
#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeySequence>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>

#include <algorithm>

#include "audio/PlayerEngine.h"
#include "browser/RedactedUrl.h"
#include "browser/YtAudioResolver.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "platform/widgets/Prompts.h"
#include "tools/LibraryBrowserWidget.h"
#include "ui/MainWindow.h"
#include "ui/TransportBar.h"

namespace qln {

namespace {

// Builds the video player as a tab of the centre tabs, with its buffer bar and menu entries, and
// moves it between the tab and a window of its own. Menu, browser and stream requests to play a
// URL meet in playVideo, which brings the player into view and hands it the address; where there
// is no player, stream and browser requests go to the audio engine. Whether the player is popped
// out is read from its parent widget, so code that moves it has to leave the parent right. For a
// video stream the server's status document is also fetched, and its answer is fed into the
// handler that audio stream headers use. At close, resolvers and playback are stopped and a
// popped-out player is put back among the tabs.
const char kVideoIcon[] = ":/icons/video.svg";

// What a server says of a source's bitrate, within what a header may say.
int sourceBitrate(const QJsonObject& source) {
    // A bitrate that is missing, or sent as text such as "128", reads as 0; -5 also gives 0 and
    // 20000 gives 10000. Zero matters further on: onStreamHeadersReceived then leaves a
    // favourite's stored bitrate alone.
    return std::clamp(source.value(QLatin1String("bitrate")).toInt(), 0, 10000);
}

}  // namespace

void MainWindow::buildVideoTab() {
    // The picture is a native window, and so become its ancestors; their
    // siblings (the docks above all) stay plain widgets, so that a dock
    // floated out and back keeps one backing store and no stray window.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    video_player_ = new VideoPlayerWidget(center_tabs_);
    // The tab goes in front, so tabs already present move up by one. saveLayout stores the current
    // tab by position, which means the Video tab counts in that number and has to exist before
    // restoreLayout applies it.
    center_tabs_->insertTab(0, video_player_, QIcon(kVideoIcon), QStringLiteral("Video"));
    connect(video_player_, &VideoPlayerWidget::titleChanged, this,
            [this](const QString& title) { setWindowTitle(title + QStringLiteral(" — Quillon")); });
    // Progress is a fraction: 0.25 sets the bar to 25 and shows it, 1.0 sets it to 100 and hides
    // it. The bar is made separately, in buildVideoBufferBar, hence the null test.
    connect(video_player_, &VideoPlayerWidget::bufferProgressChanged, this, [this](float progress) {
        if (!video_buffer_bar_) return;
        video_buffer_bar_->setValue(int(progress * 100.0f));
        video_buffer_bar_->setVisible(progress < 1.0f);
    });
    connect(video_player_, &VideoPlayerWidget::requestPopOut, this, &MainWindow::onVideoPlayerPopOut);
    connect(video_player_, &VideoPlayerWidget::requestDockIn, this, &MainWindow::onVideoPlayerDockIn);

    QTabBar* bar = center_tabs_->tabBar();
    // With the custom policy the tab bar emits a signal instead of handling the right click
    // itself; without it showCentreTabContextMenu would not be called.
    bar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(bar, &QWidget::customContextMenuRequested, this, &MainWindow::showCentreTabContextMenu);
}

void MainWindow::buildVideoBufferBar() {
    video_buffer_bar_ = new QProgressBar(this);
    video_buffer_bar_->setRange(0, 100);
    video_buffer_bar_->setValue(0);
    video_buffer_bar_->setTextVisible(false);
    video_buffer_bar_->setFixedSize(120, 12);
    video_buffer_bar_->setToolTip(QStringLiteral("Video stream buffer"));
    video_buffer_bar_->setStyleSheet(
        "QProgressBar { background:#333; border:none; border-radius:2px; }"
        "QProgressBar::chunk { background:#1db954; }");
    video_buffer_bar_->hide();
    // A permanent widget keeps its place at the right end and is not covered by the temporary
    // messages that showMessage puts up while a video buffers.
    statusBar()->addPermanentWidget(video_buffer_bar_, 0);
}

void MainWindow::buildVideoMenus() {
    QMenu* file = menu(Menu::File);
    const QList<QAction*> entries = file->actions();
    QAction* after = nullptr;
    // Finds the entry that follows "Open Stream URL", because insertAction places a new action
    // before a given one. The text is compared with its ampersand and dots, so a changed label
    // there no longer matches. With no match, or with that entry last, "after" stays null and the
    // new action goes to the end of the menu.
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i]->text() == QStringLiteral("Open Stream &URL...")) after = entries.value(i + 1);
    auto* openVideo = new QAction(QStringLiteral("Open &Video URL..."), file);
    openVideo->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    file->insertAction(after, openVideo);
    connect(openVideo, &QAction::triggered, this, &MainWindow::onOpenVideoUrl);

    QMenu* view = menu(Menu::View);
    QAction* first = view->actions().value(0);
    auto* showVideo = new QAction(QIcon(kVideoIcon), QStringLiteral("&Video Player"), view);
    showVideo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    showVideo->setToolTip(QStringLiteral("Show the video player tab"));
    view->insertAction(first, showVideo);
    // Inserted before the old first entry but after the new one, so the order becomes Video
    // Player, separator, old first entry. An empty menu gets no separator.
    if (first) view->insertSeparator(first);
    connect(showVideo, &QAction::triggered, this, &MainWindow::showVideoPlayer);
}

void MainWindow::connectBrowserVideoRequests() {
    connect(media_browser_, &MediaBrowserWidget::openVideoRequested, this, &MainWindow::onOpenVideoFromBrowser);
    connect(media_browser_, &MediaBrowserWidget::youtubePlaylistRequested, this, &MainWindow::openYouTubeCollection);
    connect(media_browser_, &MediaBrowserWidget::youtubePlaylistCacheRequested, this,
            &MainWindow::cacheYouTubePlaylist);
    // Playlists and channels share one slot; openYouTubeCollection tells the kinds of address
    // apart by the URL itself.
    connect(media_browser_, &MediaBrowserWidget::youtubeChannelRequested, this, &MainWindow::openYouTubeCollection);
}

// Taking the page out of the tab widget does not make this true by itself: Qt leaves a removed
// page's parent in place, and it is the lack of a parent that counts as popped out.
bool MainWindow::videoPlayerPoppedOut() const {
    return video_player_ && !video_player_->parentWidget();
}

void MainWindow::showVideoPlayer() {
    if (!video_player_) return;
    if (videoPlayerPoppedOut()) {
        video_player_->show();
        video_player_->raise();
        video_player_->activateWindow();
        return;
    }
    // Covers a player that still has a parent but is no tab. Without the test a page already in
    // the tabs would be inserted a second time.
    if (center_tabs_->indexOf(video_player_) < 0)
        center_tabs_->insertTab(0, video_player_, QIcon(kVideoIcon), QStringLiteral("Video"));
    center_tabs_->setCurrentWidget(video_player_);
}

// Needs a player: there is no null test here, so the callers make it first. The player is brought
// into view before it is given the URL.
void MainWindow::playVideo(const QString& url) {
    showVideoPlayer();
    video_player_->openUrl(url);
}

void MainWindow::openVideoStream(const QString& url) {
    if (!video_player_ || url.isEmpty()) {
        if (engine_) engine_->loadStream(url);
        transport_bar_->setLive(true);
        return;
    }
    playVideo(url);
    transport_bar_->setLive(true);
    statusBar()->showMessage(QStringLiteral("Opening video stream: %1").arg(RedactedUrl::of(url)), 4000);
    // Video has its own in-flight pointer, so asking for its status does not abort the listener
    // query of an audio stream. A null reply means that nothing was asked, for instance for a URL
    // without an explicit port, whose QUrl::port() is -1.
    QNetworkReply* reply = sendStatusRequest(QUrl(url), video_status_reply_);
    if (!reply) return;
    QNetworkAccessManager* manager = reply->manager();
    // The URL travels with the reply because showVideoStreamStatus needs its path to pick the
    // mount and its scheme for the secure flag.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, manager, url] { showVideoStreamStatus(reply, manager, url); });
}

void MainWindow::showVideoStreamStatus(QNetworkReply* reply, QNetworkAccessManager* manager, const QString& url) {
    // This runs inside the reply's own finished signal, so both objects are deleted later, not at
    // once. It stands before the early returns so that failed and aborted requests are released
    // too; each request has its own manager.
    reply->deleteLater();
    manager->deleteLater();
    // Compared first, so that an older reply finishing late does not clear the pointer to a newer
    // request.
    if (video_status_reply_ == reply) video_status_reply_.clear();
    // Unlike the listener figures, a blank before the document is allowed.
    const QJsonDocument document = QJsonDocument::fromJson(readStatusBody(reply));
    // One test covers several failures: readStatusBody returns nothing for a network error, an
    // abort or an oversized answer, and parsing nothing gives a null document, as malformed text
    // does.
    if (document.isNull()) return;
    const QJsonObject icestats = document.object().value(QLatin1String("icestats")).toObject();
    const QJsonValue sources = icestats.value(QLatin1String("source"));
    QJsonObject source;
    if (sources.isArray()) {
        // The mount that plays, by the opened URL's path; else the first.
        const QString path = QUrl(url).path(QUrl::FullyDecoded);
        const QJsonArray all = sources.toArray();
        for (const QJsonValue& candidate : all) {
            const QJsonObject mount = candidate.toObject();
            // The listen URL is a full address, so the path is looked for inside it: with mounts
            // /a.ogg and /b.ogg, a URL ending in /b.ogg picks the second. An empty path is
            // contained in any text, so the first mount is then taken.
            if (mount.value(QLatin1String("listenurl")).toString().contains(path)) {
                source = mount;
                break;
            }
        }
        if (source.isEmpty() && !all.isEmpty()) source = all.first().toObject();
    } else {
        // A missing "source", or one of another type, turns into an empty object here and ends at
        // the test below.
        source = sources.toObject();
    }
    if (source.isEmpty()) return;

    auto text = [&source](const char* key) { return source.value(QLatin1String(key)).toString(); };
    // The mount's fields are recast as stream headers so that the info panel, the ticker and the
    // station intel are filled the same way as for an audio stream. A missing text field becomes
    // an empty string.
    IcyHeaders headers;
    headers.name = text("server_name").toStdString();
    headers.genre = text("genre").toStdString();
    headers.url = text("server_url").toStdString();
    headers.contentType = text("server_type").toStdString();
    headers.bitrate = sourceBitrate(source);
    // The secure flag comes from the URL that was opened, not from the status request, which goes
    // over plain HTTP in either case.
    onStreamHeadersReceived(headers, url.startsWith(QStringLiteral("https")));
    const int listeners = source.value(QLatin1String("listeners")).toInt();
    const int peak = source.value(QLatin1String("listener_peak")).toInt();
    // The texts are passed to one arg call, which replaces the markers in a single pass. With
    // chained calls a station name containing "%2" would have that part replaced by the next
    // value.
    statusBar()->showMessage(QStringLiteral("Video: %1 — %2 — %3 listeners (peak %4) — %5")
                                 .arg(text("server_name"), text("genre"), QString::number(listeners),
                                      QString::number(peak), icestats.value(QLatin1String("server_id")).toString()),
                             8000);
}

void MainWindow::onOpenVideoUrl() {
    bool ok = false;
    const QString text =
        Prompts::current()
            .text(this, QStringLiteral("Open Video URL"),
                  QStringLiteral("Enter a video URL (file, HTTP, HLS, RTMP, YouTube, Vimeo):"), QString(), &ok)
            .trimmed();
    // A cancelled prompt and blank input both end here without touching the video that is playing.
    if (!ok || text.isEmpty() || !video_player_) return;
    playVideo(text);
}

void MainWindow::onOpenVideoFromBrowser(const QString& url) {
    if (url.isEmpty()) return;
    if (!video_player_) {
        if (engine_) engine_->loadStream(url);
        statusBar()->showMessage(QStringLiteral("Loading: %1").arg(RedactedUrl::of(url)), 3000);
        return;
    }
    playVideo(url);
    statusBar()->showMessage(QStringLiteral("Opening video: %1").arg(RedactedUrl::of(url)), 3000);
}

void MainWindow::onVideoPlayerPopOut() {
    // A second request while the player is already a window does nothing, so popOut is not run
    // twice.
    if (!video_player_ || videoPlayerPoppedOut()) return;
    const int index = center_tabs_->indexOf(video_player_);
    if (index >= 0) center_tabs_->removeTab(index);
    video_player_->popOut();
    // A window of the program's, not its last: closing the main window ends
    // the program (the close takes the player back first).
    video_player_->setAttribute(Qt::WA_QuitOnClose, false);
}

void MainWindow::onVideoPlayerDockIn() {
    if (!video_player_) return;
    video_player_->dockIn(center_tabs_);
    // Adds the tab just when dockIn has not made the player one already.
    if (center_tabs_->indexOf(video_player_) < 0)
        center_tabs_->insertTab(0, video_player_, QIcon(kVideoIcon), QStringLiteral("Video"));
    center_tabs_->setCurrentWidget(video_player_);
    // The player's window may have been in front of this one, so the main window is brought
    // forward with the tab selected.
    show();
    raise();
    activateWindow();
}

void MainWindow::stopVideoAtClose() {
    // The YouTube resolvers' children (listing, resolving, downloading) end
    // here, before the worker pool does.
    for (YtAudioResolver* resolver : findChildren<YtAudioResolver*>(Qt::FindDirectChildrenOnly)) resolver->cancel();
    if (!video_player_) return;
    // A picture full screen is a window of its own: it goes with this one.
    video_player_->leaveFullScreen();
    video_player_->stop();
    // A popped-out player has no parent, and so would not be deleted along with the main window.
    // Putting it back among the tabs gives it an owner again; a docked one needs nothing more.
    if (!videoPlayerPoppedOut()) return;
    video_player_->hide();
    video_player_->dockIn(center_tabs_);
    center_tabs_->insertTab(0, video_player_, QIcon(kVideoIcon), QStringLiteral("Video"));
}

void MainWindow::showCentreTabContextMenu(const QPoint& pos) {
    QTabBar* bar = center_tabs_->tabBar();
    const int index = bar->tabAt(pos);
    // The empty part of the bar beside the tabs gives -1 and gets no menu.
    if (index < 0) return;
    QWidget* page = center_tabs_->widget(index);
    QMenu menu(this);
    // The page is tested for null first, since a null page would otherwise equal a player that
    // does not exist.
    if (page && page == video_player_) {
        connect(menu.addAction(QStringLiteral("Pop Out to Standalone Window")), &QAction::triggered, this,
                &MainWindow::onVideoPlayerPopOut);
        connect(menu.addAction(QStringLiteral("Open Video URL...")), &QAction::triggered, this,
                &MainWindow::onOpenVideoUrl);
    }
    if (page && page == library_browser_)
        connect(menu.addAction(QStringLiteral("Pop Out to Window")), &QAction::triggered, this,
                &MainWindow::onToggleLibraryPopout);
    addCloudTabEntries(menu, page);
    // A page for which none of the steps above added an entry shows no empty menu.
    if (menu.isEmpty()) return;
    // The position is relative to the tab bar, while exec wants screen coordinates. It returns
    // once the menu has closed, so the menu can live on the stack.
    menu.exec(bar->mapToGlobal(pos));
}

}  // namespace qln
