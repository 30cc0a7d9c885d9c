// MainWindow: the Bookmarks list of stream favourites, the favourites
// dialogs, Open Stream URL and the media browser's requests.
#include <QAction>
#include <QDockWidget>
#include <QIcon>
#include <QKeySequence>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <QUrl>
#include <QUrlQuery>

#include "audio/PlayerEngine.h"
#include "browser/RedactedUrl.h"
#include "browser/VideoUrl.h"
#include "browser/YtAudioResolver.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "browser/widgets/OpenUrlDialog.h"
#include "browser/widgets/StreamBookmarkManager.h"
#include "browser/widgets/StreamFavoritesDialog.h"
#include "library/MediaLibrary.h"
#include "library/StreamFavorite.h"
#include "platform/widgets/Prompts.h"
#include "ui/MainWindow.h"
#include "ui/TransportBar.h"

namespace qln {

namespace {

// The data a Bookmarks row carries besides its text.
constexpr int kFavouriteIdRole = Qt::UserRole;
// Holds the address that gets played. The row's text can't serve for that, since it may show a
// name, bitrate and genre instead.
constexpr int kStreamUrlRole = Qt::UserRole + 1;
// May be empty; openBookmarkStationPage then falls back to the stream address.
constexpr int kWebsiteRole = Qt::UserRole + 2;

// A bookmark opens in the video player by a narrower rule than other roads:
// rtmp, WebM, Matroska, MP4 and HLS only (a ".mov" bookmark plays as audio).
bool isBookmarkVideoUrl(const QString& url) {
    const QString u = url.toLower();
    if (u.startsWith(QLatin1String("rtmp://"))) return true;
    for (const char* marker : {".webm", ".mkv", ".mp4", ".m3u8"})
        if (u.contains(QLatin1String(marker))) return true;
    return false;
}

}  // namespace

// The browser widget only emits requests; playing, storing and queueing are done by this window's
// slots, wired here.
void MainWindow::buildMediaBrowser() {
    media_browser_ = new MediaBrowserWidget(library_, this);
    media_browser_dock_ = makeDock(QStringLiteral("Media Browser"), QStringLiteral("MediaBrowserDock"), media_browser_,
                                   Qt::RightDockWidgetArea);
    connect(media_browser_, &MediaBrowserWidget::tuneInRequested, this, &MainWindow::onTuneInFromBrowser);
    connect(media_browser_, &MediaBrowserWidget::addFavoriteRequested, this, &MainWindow::onAddFavoriteFromBrowser);
    connect(media_browser_, &MediaBrowserWidget::addToQueueRequested, this, &MainWindow::onAddToQueueFromBrowser);
    connectBrowserVideoRequests();
    connect(media_browser_, &MediaBrowserWidget::statusMessage, this,
            [this](const QString& msg, int timeout) { statusBar()->showMessage(msg, timeout); });
    connect(media_browser_, &MediaBrowserWidget::popoutToggleRequested, this, &MainWindow::onOpenMediaBrowser);
}

// Adds the stream entries to the File menu just above Preferences and the browser's toggle to
// View. The File menu must already hold its Preferences entry for the placement to work.
void MainWindow::buildStreamMenus() {
    QMenu* file = menu(Menu::File);
    QAction* preferences = nullptr;
    // The match is on the exact text, ampersand and ellipsis included. If no entry matches, the
    // pointer stays null and Qt appends the new entries and the separator at the end of the menu.
    for (QAction* a : file->actions())
        if (a->text() == QStringLiteral("&Preferences…")) preferences = a;
    // Each call inserts directly before Preferences, so the entries appear in the order of the
    // calls below.
    auto addEntry = [this, file, preferences](const QString& text, const QKeySequence& key, auto slot) {
        auto* a = new QAction(text, file);
        if (!key.isEmpty()) a->setShortcut(key);
        file->insertAction(preferences, a);
        connect(a, &QAction::triggered, this, slot);
    };
    addEntry(QStringLiteral("Open Stream &URL..."), QKeySequence(Qt::CTRL | Qt::Key_U), &MainWindow::onOpenUrl);
    addEntry(QStringLiteral("Stream &Favorites..."), QKeySequence(Qt::CTRL | Qt::Key_F),
             &MainWindow::onStreamFavorites);
    addEntry(QStringLiteral("Stream &Bookmark Manager..."), QKeySequence(Qt::CTRL | Qt::Key_B),
             &MainWindow::onStreamBookmarkManager);
    addEntry(QStringLiteral("Bookmark This Stream"), QKeySequence(), &MainWindow::onBookmarkCurrentStream);
    file->insertSeparator(preferences);

    QMenu* view = menu(Menu::View);
    view->addSeparator();
    media_browser_action_ = view->addAction(QIcon::fromTheme(QStringLiteral("network-wireless")),
                                            QStringLiteral("&Media Browser (Internet Radio)"));
    media_browser_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    media_browser_action_->setCheckable(true);
    media_browser_action_->setChecked(false);
    // The tooltip takes its host name from the directory address, so the two can't drift apart.
    const QString host = QUrl(QString::fromLatin1(MediaBrowserWidget::kXiphDirectoryUrl)).host();
    media_browser_action_->setToolTip(
        QStringLiteral("Open the Internet Radio browser (%1 station directory)").arg(host));
    // This listens to triggered, not toggled, because setChecked() emits only the latter.
    // onOpenMediaBrowser can therefore clear the mark without running the hide branch.
    connect(media_browser_action_, &QAction::triggered, this, [this](bool on) {
        if (on)
            onOpenMediaBrowser();
        else if (media_browser_dock_)
            media_browser_dock_->hide();
    });
}

// Rebuilds the whole list from the library. clear() deletes the old rows, so no QListWidgetItem
// pointer taken earlier may be used after this call.
void MainWindow::refreshBookmarksView() {
    if (!bookmarks_list_ || !library_) return;
    bookmarks_list_->clear();
    for (const StreamFavorite& f : library_->streamFavorites()) {
        const QString url = QString::fromStdString(f.url);
        // A favourite named "Jazz" with 128 kbps and genre "Smooth" reads "Jazz — 128 kbps
        // [Smooth]"; one without a name shows its address.
        QString text = f.name.empty() ? url : QString::fromStdString(f.name);
        // Zero stands for an unknown bitrate: onOpenUrl and onAddFavoriteFromBrowser store 0, and
        // such rows show no figure.
        if (f.bitrate_kbps > 0) text += QStringLiteral(" — %1 kbps").arg(f.bitrate_kbps);
        if (!f.genre.empty()) text += QStringLiteral(" [%1]").arg(QString::fromStdString(f.genre));
        // List items show plain text: a name with markup stays as typed.
        auto* item = new QListWidgetItem(text);
        item->setData(kFavouriteIdRole, qint64(f.id));
        item->setData(kStreamUrlRole, url);
        item->setData(kWebsiteRole, QString::fromStdString(f.website_url));
        item->setToolTip(url);
        // The list takes ownership of the item here and frees it at the next clear().
        bookmarks_list_->addItem(item);
    }
}

void MainWindow::onBookmarkContextMenu(const QPoint& pos) {
    QListWidgetItem* item = bookmarks_list_->itemAt(pos);
    if (!item) return;
    QMenu menu(this);
    connect(menu.addAction(QStringLiteral("Play Stream")), &QAction::triggered, this,
            [this, item] { onBookmarkDoubleClick(item); });
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Show Station Info")), &QAction::triggered, this,
            [this, item] { openBookmarkStationPage(item); });
    menu.addSeparator();
    // The id is copied out so that removal doesn't depend on the row, which refreshBookmarksView
    // deletes.
    const qint64 id = item->data(kFavouriteIdRole).toLongLong();
    connect(menu.addAction(QStringLiteral("Remove Bookmark")), &QAction::triggered, this, [this, id] {
        // A row without a stored id reads as 0 here; valid ids start at 1, as in
        // onBookmarkCurrentStream.
        if (id <= 0 || !library_) return;
        library_->deleteStreamFavorite(id);
        refreshBookmarksView();
        statusBar()->showMessage(QStringLiteral("Bookmark removed"), 3000);
    });
    // The position is in viewport coordinates, as itemAt() expects, so it is mapped through the
    // viewport and not the list with its frame. exec() returns only when the menu closes, which
    // lets the menu live on the stack.
    menu.exec(bookmarks_list_->viewport()->mapToGlobal(pos));
}

// Also serves the context menu's "Play Stream". Everything it needs comes from the row's data, so
// the library is not asked again.
void MainWindow::onBookmarkDoubleClick(QListWidgetItem* item) {
    if (!item) return;
    const QString url = item->data(kStreamUrlRole).toString();
    if (url.isEmpty()) return;
    // Without a video player even a video address goes on to the audio engine.
    if (video_player_ && isBookmarkVideoUrl(url)) {
        playVideo(url);
        return;
    }
    // A bookmark plays as it was stored: no web-player conversion.
    if (engine_) engine_->loadStream(url);
    transport_bar_->setLive(true);
    refreshQueueView();
    queue_dock_->show();
}

void MainWindow::openBookmarkStationPage(QListWidgetItem* item) {
    if (!item) return;
    QString site = item->data(kWebsiteRole).toString();
    if (site.isEmpty()) site = item->data(kStreamUrlRole).toString();
    openStationSite(site);
}

void MainWindow::onBookmarkCurrentStream() {
    if (!engine_ || !engine_->isStream() || !library_) {
        Prompts::current().information(this, QStringLiteral("Bookmark"),
                                       QStringLiteral("No stream is currently playing."));
        return;
    }
    const QString url = engine_->streamUrl();
    if (url.isEmpty()) return;
    // An id of 1 or more means the address is already stored, so the same stream isn't bookmarked
    // twice from here.
    if (library_->streamFavoriteByUrl(url.toStdString()).id >= 1) {
        Prompts::current().information(this, QStringLiteral("Bookmark"),
                                       QStringLiteral("This stream is already bookmarked."));
        return;
    }
    StreamFavorite favourite;
    favourite.url = url.toStdString();
    // The headers may be absent. The favourite is then saved without name, genre or bitrate from
    // the stream, and its address is what identifies it.
    if (const IcyHeaders* headers = engine_->currentStreamHeaders()) {
        favourite.name = headers->name;
        favourite.genre = headers->genre;
        favourite.bitrate_kbps = headers->bitrate;
    }
    library_->addStreamFavorite(favourite);
    statusBar()->showMessage(QStringLiteral("Stream bookmarked"), 3000);
}

void MainWindow::onStreamBookmarkManager() {
    if (!library_) return;
    // The dialog lives on the stack and exec() blocks, so play requests arrive while it is still
    // open and the connection ends with it.
    StreamBookmarkManager dialog(library_, this);
    connect(&dialog, &StreamBookmarkManager::playStream, this, &MainWindow::playFavouriteStream);
    dialog.exec();
}

void MainWindow::onStreamFavorites() {
    StreamFavoritesDialog dialog(library_, this);
    connect(&dialog, &StreamFavoritesDialog::playStream, this, &MainWindow::playFavouriteStream);
    dialog.exec();
}

// Plays what either favourites dialog asks for. The video test sees the address as stored; only
// the audio path converts web-player pages.
void MainWindow::playFavouriteStream(const QString& url) {
    if (video_player_ && isVideoUrl(url)) {
        playVideo(url);
        return;
    }
    startUserStream(webPlayerToStreamUrl(url));
    refreshQueueView();
}

// The common audio start for dialogs, typed addresses and the browser. It doesn't refresh the
// queue view; callers that want that do it afterwards.
void MainWindow::startUserStream(const QString& url) {
    // With no timeout given, this message stays until another one replaces or clears it.
    statusBar()->showMessage(QStringLiteral("Buffering stream..."));
    if (engine_) engine_->loadStream(url);
    transport_bar_->setLive(true);
    queue_dock_->show();
}

void MainWindow::onOpenUrl() {
    OpenUrlDialog dialog(library_, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // Converting first means the favourite and all tests below work on the stream address, not on
    // the player page. An empty entry comes back empty and ends here.
    const QString url = webPlayerToStreamUrl(dialog.url());
    if (url.isEmpty()) return;
    // Stored before playback is tried, so the address is kept whether or not it plays. Name and
    // genre are empty, so its row shows just the address.
    if (library_) library_->addStreamFavorite(url.toStdString(), std::string(), std::string(), 0);
    // Tested before the video rule, so an address that both would accept is opened as a YouTube
    // collection.
    if (YtAudioResolver::isYouTubeUrl(url)) {
        openYouTubeCollection(url);
        return;
    }
    if (video_player_ && isVideoUrl(url)) {
        playVideo(url);
        statusBar()->showMessage(QStringLiteral("Opening video stream: %1").arg(RedactedUrl::of(url)), 4000);
        return;
    }
    startUserStream(url);
    refreshQueueView();
}

void MainWindow::onAddFavoriteFromBrowser(const QString& url, const QString& name, const QString& genre) {
    if (!library_ || url.isEmpty()) return;
    library_->addStreamFavorite(url.toStdString(), name.toStdString(), genre.toStdString(), 0);
    statusBar()->showMessage(QStringLiteral("Added to favorites: %1").arg(name), 3000);
}

// Unlike the favourites dialogs, the browser sends video addresses through openVideoStream, not
// playVideo.
void MainWindow::onTuneInFromBrowser(const QString& url) {
    if (url.isEmpty()) return;
    if (video_player_ && isVideoUrl(url)) {
        openVideoStream(url);
        return;
    }
    startUserStream(webPlayerToStreamUrl(url));
    // No library track plays now: AutoDJ votes have nothing to act on.
    current_track_id_ = 0;
}

void MainWindow::onOpenMediaBrowser() {
    if (!media_browser_dock_) return;
    // While the browser is the "Radio" tab its dock is empty: the View entry
    // and the browser's own button bring the tab forward instead.
    if (mediaBrowserInTab()) {
        center_tabs_->setCurrentWidget(media_browser_);
        // Clicking the checkable View entry has already ticked it. No dock was opened, so the tick
        // is taken off again.
        if (media_browser_action_) media_browser_action_->setChecked(false);
        return;
    }
    // The flag is cleared before the layout is checked, so grouping is tried once only and later
    // opens leave the user's arrangement alone.
    if (group_browser_on_open_) {
        group_browser_on_open_ = false;
        if (dockWidgetArea(media_browser_dock_) == Qt::RightDockWidgetArea &&
            dockWidgetArea(stream_info_dock_) == Qt::RightDockWidgetArea && !media_browser_dock_->isFloating() &&
            !stream_info_dock_->isFloating())
            tabifyDockWidget(stream_info_dock_, media_browser_dock_);
    }
    // A visible dock may still be tabbed behind another one, so it is raised and not just left as
    // it is.
    if (media_browser_dock_->isVisible()) {
        media_browser_dock_->raise();
        media_browser_dock_->activateWindow();
    } else {
        media_browser_dock_->show();
        // show() alone can leave the dock behind its tab neighbours; raise() brings its tab to the
        // front.
        media_browser_dock_->raise();
    }
}

QString MainWindow::webPlayerToStreamUrl(const QString& url) {
    const QUrl page(url);
    if (!page.isValid()) return url;
    const QString id = QUrlQuery(page).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    // Both signs are needed: "webplayer" in the path, matched with case, and a non-empty id. An id
    // alone is common in ordinary addresses.
    if (!page.path(QUrl::FullyDecoded).contains(QStringLiteral("webplayer")) || id.isEmpty()) return url;
    // Built from an empty address, so user info, fragment and other query items of the page are
    // left out.
    QUrl stream;
    stream.setScheme(page.scheme());
    stream.setHost(page.host());
    // port() is -1 when the page names none; the scheme's default port then stays implied.
    if (page.port() > 0) stream.setPort(page.port());
    stream.setPath(QStringLiteral("/stream"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), id);
    query.addQueryItem(QStringLiteral("buf"), QStringLiteral("small"));
    stream.setQuery(query);
    return stream.toString();
}

}  // namespace qln
