// The media browser's list page for saved YouTube entries: one view per kind
// (videos, playlists, artist and podcaster pages), the audio already
// downloaded for a saved playlist, their context menus and add dialogs.
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QStackedWidget>

#include "browser/YouTubeCacheFolder.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "platform/AppPaths.h"

namespace qln {

namespace {

// Shows saved YouTube entries and downloaded audio in one list widget that all views share. Each
// view sets the title, calls resetListPane with its double-click and menu handlers, and then fills
// the list; that order matters, because the reset creates the widget and empties it. Items carry
// their URL or file path in the user role, and the handlers turn it into signals for playing,
// queueing or caching. Removing an entry or adding a video changes the library first and then
// builds the view again.
const QString kVideoSymbol = QStringLiteral("\U0001F3AC  ");
const QString kAudioSymbol = QStringLiteral("\U0001F3B5  ");
const QString kPageSymbol = QStringLiteral("\U0001F464  ");

const char kListStyle[] =
    "QListWidget { background:#0f172a; color:#e2e8f0; border:none; font-size:13px; }"
    "QListWidget::item { padding:6px 8px; border-bottom:1px solid #1e293b; }"
    "QListWidget::item:selected { background:#1e293b; color:#e2e8f0; }"
    "QListWidget::item:hover { background:#263245; }";

// Whatever is neither a playlist nor a channel gets the video symbol, so callers filter out other
// genres beforehand.
QString symbolOf(const std::string& kind) {
    if (kind == MediaBrowserWidget::kPlaylistKind) return kAudioSymbol;
    if (kind == MediaBrowserWidget::kChannelKind) return kPageSymbol;
    return kVideoSymbol;
}

// The line an empty view shows: no flags, so nothing selects, opens or
// offers it.
void addPlaceholder(QListWidget* list, const QString& text) {
    auto* item = new QListWidgetItem(text, list);
    item->setFlags(Qt::NoItemFlags);
}

void copyToClipboard(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

}  // namespace

// Takes the pane over for a new view. Its old items are deleted by clear(), so a pointer to one
// must not be used after this call.
void MediaBrowserWidget::resetListPane(std::function<void(QListWidgetItem*)> activate,
                                       std::function<void(QPoint)> menu) {
    // Created on first use and kept from then on; the stack owns it.
    if (!listPane) {
        listPane = new QListWidget(contentStack);
        listPane->setObjectName("listPane");
        listPane->setContextMenuPolicy(Qt::CustomContextMenu);
        listPane->setAccessibleName(tr("YouTube List"));
        listPane->setStyleSheet(QLatin1String(kListStyle));
        contentStack->addWidget(listPane);
    }
    listPane->clear();
    // The widget outlives each view, so the previous handlers have to be detached. Otherwise a
    // double-click would also run the action of every view shown before.
    disconnect(listActivation);
    disconnect(listMenu);
    listActivation = connect(listPane, &QListWidget::itemDoubleClicked, this, [activate](QListWidgetItem* item) {
        // Every item carries its address or file: without one there is nothing to open.
        if (item && item->flags() != Qt::NoItemFlags && !item->data(Qt::UserRole).toString().isEmpty()) activate(item);
    });
    // With an empty function nothing is connected, and a right-click in that view does nothing.
    if (menu) listMenu = connect(listPane, &QListWidget::customContextMenuRequested, this, menu);
    contentStack->setCurrentWidget(listPane);
}

// Returns null for blank space, for the placeholder line and before the pane exists. The menus
// then leave out the actions that need an entry.
QListWidgetItem* MediaBrowserWidget::listItemAt(QPoint pos) const {
    QListWidgetItem* item = listPane ? listPane->itemAt(pos) : nullptr;
    return item && item->flags() != Qt::NoItemFlags ? item : nullptr;
}

// Appends to listPane, so resetListPane must have run before. The tooltip text has to contain a %1
// for the URL.
void MediaBrowserWidget::fillKindList(const char* kind, const QString& tooltip, const QString& placeholder) {
    // Without a library there is nothing to list, not even the hint.
    if (!library) return;
    int count = 0;
    for (const StreamFavorite& favorite : library->streamFavorites()) {
        if (favorite.genre != kind) continue;
        const QString url = QString::fromStdString(favorite.url);
        auto* item = new QListWidgetItem(symbolOf(favorite.genre) + entryText(favorite), listPane);
        item->setData(Qt::UserRole, url);
        item->setToolTip(tooltip.arg(url));
        ++count;
    }
    // Counts only entries of this kind: a library full of radio stations still shows the hint.
    if (count == 0) addPlaceholder(listPane, placeholder);
}

void MediaBrowserWidget::showYouTubeVideosPane() {
    titleLabel->setText(tr("YouTube — Saved Videos"));
    // The handlers read the URL from the item at the moment of the click, so they need no
    // knowledge of how the list was filled.
    resetListPane([this](QListWidgetItem* item) { emit openVideoRequested(item->data(Qt::UserRole).toString()); },
                  [this](QPoint pos) { showYouTubeVideosMenu(pos); });
    fillKindList(kVideoKind, tr("Double-click to play video\n%1"),
                 tr("No videos saved yet.\nRight-click to add a video URL."));
}

// A double-click asks for the playlist to be cached, whereas adding one through the prompt emits
// youtubePlaylistRequested; the two signals are not interchangeable.
void MediaBrowserWidget::showYouTubePlaylistsPane() {
    titleLabel->setText(tr("YouTube — Saved Playlists"));
    resetListPane(
        [this](QListWidgetItem* item) { emit youtubePlaylistCacheRequested(item->data(Qt::UserRole).toString()); },
        [this](QPoint pos) { showYouTubePlaylistsMenu(pos); });
    fillKindList(kPlaylistKind, tr("Double-click to cache && play via AutoDJ\n%1"),
                 tr("No playlists saved yet.\nRight-click here to add a YouTube playlist URL."));
}

// Channel pages use the playlist cache signal as well, so its receiver gets both kinds of URL.
void MediaBrowserWidget::showYouTubeChannelsPane() {
    titleLabel->setText(tr("YouTube — Artist / Podcaster Pages"));
    resetListPane(
        [this](QListWidgetItem* item) { emit youtubePlaylistCacheRequested(item->data(Qt::UserRole).toString()); },
        [this](QPoint pos) { showYouTubeChannelsMenu(pos); });
    fillKindList(kChannelKind, tr("Double-click to cache & play via AutoDJ\n%1"),
                 tr("No artist/podcaster pages saved yet.\nRight-click to add a channel URL."));
}

// The folder follows from the entry's name alone and the URL plays no part, so the name has to be
// the text the entry is listed under.
QString MediaBrowserWidget::youTubeCacheFolder(const QString& name) {
    return YouTubeCacheFolder::forTitle(AppPaths::file(QStringLiteral("YouTubeCache")),
                                        YouTubeCacheFolder::titleOfEntry(name));
}

// Lists what is already on disk and downloads nothing. The name selects the folder, and the URL is
// only kept for the menu's cache action.
void MediaBrowserWidget::showYouTubeCachePane(const QString& name, const QString& playlistUrl) {
    titleLabel->setText(tr("YouTube — %1").arg(name));
    resetListPane(
        [this](QListWidgetItem* item) { emit addToQueueRequested(item->data(Qt::UserRole).toString(), item->text()); },
        [this, playlistUrl](QPoint pos) { showYouTubeCacheMenu(pos, playlistUrl); });
    // A folder that does not exist gives an empty list and so ends in the placeholder. The files
    // come in the order of their names.
    const QFileInfoList files =
        QDir(youTubeCacheFolder(name))
            .entryInfoList({"*.mp3", "*.m4a", "*.opus", "*.ogg", "*.webm", "*.weba"}, QDir::Files, QDir::Name);
    TagIO tagReader;
    for (const QFileInfo& file : files) {
        const QString path = file.absoluteFilePath();
        TrackTags tags;
        // Starts out as true, so the file name is used unless the reader reports a real title.
        bool titleIsFileName = true;
        QString text;
        // The tags are used only if reading succeeds, the title does not merely repeat the file
        // name, and it is not empty. Otherwise the row shows the file name without its last
        // suffix: "a.b.mp3" becomes "a.b".
        if (tagReader.readTags(path.toStdString(), tags, false, &titleIsFileName) && !titleIsFileName &&
            !tags.title.empty()) {
            const QString title = QString::fromStdString(tags.title);
            const QString artist = QString::fromStdString(tags.artist);
            text = artist.isEmpty() ? title : artist + QStringLiteral(" — ") + title;
            // Whole seconds, rounded down: 245000 ms gives 245 and is shown as [4:05]. Minutes are
            // not split into hours, so 3725 seconds read [62:05]. Anything under a second shows no
            // duration.
            const qint64 seconds = tags.duration_ms / 1000;
            if (seconds > 0) text += QStringLiteral("  [%1:%2]").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0'));
        } else {
            text = file.completeBaseName();
        }
        auto* item = new QListWidgetItem(kAudioSymbol + text, listPane);
        // Here the role holds a file path rather than a URL; double-click and menu pass it to the
        // queue.
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
    }
    if (files.isEmpty()) {
        addPlaceholder(listPane,
                       tr("No cached files yet.\nRight-click and select \"Cache & Play (AutoDJ)\" to download."));
    }
}

// Mixes all three kinds in one list, in the library's order, with playlists and channels marked by
// a prefix. The view has no context menu.
void MediaBrowserWidget::showSavedEntriesList() {
    titleLabel->setText(tr("YouTube — Saved Videos"));
    if (!library) {
        showMessage(tr("No media library available").toHtmlEscaped());
        return;
    }
    resetListPane([this](QListWidgetItem* item) { activateSavedVideoItem(item); }, {});
    for (const StreamFavorite& favorite : library->streamFavorites()) {
        QString prefix;
        if (favorite.genre == kPlaylistKind)
            prefix = QStringLiteral("[PLAYLIST] ");
        else if (favorite.genre == kChannelKind)
            prefix = QStringLiteral("[CHANNEL] ");
        else if (favorite.genre != kVideoKind)
            continue;
        auto* item = new QListWidgetItem(symbolOf(favorite.genre) + prefix + entryText(favorite), listPane);
        item->setData(Qt::UserRole, QString::fromStdString(favorite.url));
        // In a mixed list the URL does not tell the kind, so it is stored as well;
        // activateSavedVideoItem chooses its signal by it.
        item->setData(Qt::UserRole + 1, QString::fromStdString(favorite.genre));
        item->setToolTip(QString::fromStdString(favorite.url));
    }
}

// Depends on both roles set by showSavedEntriesList. An item without a stored kind is opened as a
// video.
void MediaBrowserWidget::activateSavedVideoItem(QListWidgetItem* item) {
    if (!item) return;
    const QString url = item->data(Qt::UserRole).toString();
    const QString kind = item->data(Qt::UserRole + 1).toString();
    if (url.isEmpty()) return;
    if (kind == QLatin1String(kPlaylistKind))
        emit youtubePlaylistRequested(url);
    else if (kind == QLatin1String(kChannelKind))
        emit youtubeChannelRequested(url);
    else
        emit openVideoRequested(url);
}

// Takes the view to show again as a method pointer, so one helper serves all three menus. The
// deletion already refreshes the tree; the list pane has to be rebuilt separately, and only after
// the library has changed.
void MediaBrowserWidget::removeListedEntry(const QString& url, void (MediaBrowserWidget::*rebuild)()) {
    if (!library || url.isEmpty()) return;
    deleteYouTubeFavorite(url);
    (this->*rebuild)();
}

void MediaBrowserWidget::showYouTubeVideosMenu(QPoint pos) {
    const QListWidgetItem* item = listItemAt(pos);
    // The actions capture this copy instead of the item, because Remove rebuilds the pane and
    // thereby deletes the item while the menu call is still running.
    const QString url = item ? item->data(Qt::UserRole).toString() : QString();
    QMenu menu(this);
    connect(menu.addAction(tr("Add Video Stream URL…")), &QAction::triggered, this,
            &MediaBrowserWidget::promptAddYouTubeVideoFromPane);
    if (item) {
        menu.addSeparator();
        connect(menu.addAction(tr("Play Video")), &QAction::triggered, this, [this, url] {
            if (!url.isEmpty()) emit openVideoRequested(url);
        });
        connect(menu.addAction(tr("Remove")), &QAction::triggered, this,
                [this, url] { removeListedEntry(url, &MediaBrowserWidget::showYouTubeVideosPane); });
        connect(menu.addAction(tr("Copy URL")), &QAction::triggered, this, [url] { copyToClipboard(url); });
    }
    // The position is relative to the viewport, not to the list widget with its frame. exec()
    // returns only after the menu has closed, which is why the menu can live on the stack.
    menu.exec(listPane->viewport()->mapToGlobal(pos));
}

// Adding is offered on blank space too, since an empty view would otherwise give no way to start.
void MediaBrowserWidget::showYouTubePlaylistsMenu(QPoint pos) {
    const QListWidgetItem* item = listItemAt(pos);
    const QString url = item ? item->data(Qt::UserRole).toString() : QString();
    QMenu menu(this);
    connect(menu.addAction(tr("Add Playlist Stream URL…")), &QAction::triggered, this,
            &MediaBrowserWidget::promptAddYouTubePlaylistFromPane);
    if (item) {
        menu.addSeparator();
        // The doubled ampersand shows as a single one; alone it would mark the next character as a
        // keyboard shortcut.
        connect(menu.addAction(tr("Cache && Play (AutoDJ)")), &QAction::triggered, this, [this, url] {
            if (!url.isEmpty()) emit youtubePlaylistCacheRequested(url);
        });
        connect(menu.addAction(tr("Remove Playlist")), &QAction::triggered, this,
                [this, url] { removeListedEntry(url, &MediaBrowserWidget::showYouTubePlaylistsPane); });
    }
    menu.exec(listPane->viewport()->mapToGlobal(pos));
}

void MediaBrowserWidget::showYouTubeChannelsMenu(QPoint pos) {
    const QListWidgetItem* item = listItemAt(pos);
    const QString url = item ? item->data(Qt::UserRole).toString() : QString();
    QMenu menu(this);
    connect(menu.addAction(tr("Add Artist / Podcaster URL…")), &QAction::triggered, this,
            &MediaBrowserWidget::promptAddYouTubeChannel);
    if (item) {
        menu.addSeparator();
        connect(menu.addAction(tr("Cache && Play (AutoDJ)")), &QAction::triggered, this, [this, url] {
            if (!url.isEmpty()) emit youtubePlaylistCacheRequested(url);
        });
        connect(menu.addAction(tr("Remove")), &QAction::triggered, this,
                [this, url] { removeListedEntry(url, &MediaBrowserWidget::showYouTubeChannelsPane); });
        connect(menu.addAction(tr("Copy URL")), &QAction::triggered, this, [url] { copyToClipboard(url); });
    }
    menu.exec(listPane->viewport()->mapToGlobal(pos));
}

// The entries act on two levels: the first takes the whole playlist, the others just the file
// under the pointer.
void MediaBrowserWidget::showYouTubeCacheMenu(QPoint pos, const QString& playlistUrl) {
    const QListWidgetItem* item = listItemAt(pos);
    const QString path = item ? item->data(Qt::UserRole).toString() : QString();
    const QString text = item ? item->text() : QString();
    QMenu menu(this);
    // Offered even where no file is hit, because this action is what the placeholder of an empty
    // cache points to.
    connect(menu.addAction(tr("Cache && Play All (AutoDJ)")), &QAction::triggered, this, [this, playlistUrl] {
        if (!playlistUrl.isEmpty()) emit youtubePlaylistCacheRequested(playlistUrl);
    });
    menu.addSeparator();
    if (item) {
        connect(menu.addAction(tr("Play This Track")), &QAction::triggered, this,
                [this, path, text] { emit addToQueueRequested(path, text); });
        connect(menu.addAction(tr("Copy File Path")), &QAction::triggered, this, [path] { copyToClipboard(path); });
    }
    menu.exec(listPane->viewport()->mapToGlobal(pos));
}

// Differs from promptAddYouTubeArtist only in the dialog's title.
void MediaBrowserWidget::promptAddYouTubeChannel() {
    promptChannel(tr("Add YouTube Channel"));
}

// The pane is not rebuilt here, as nothing has been saved yet: the URL only goes out with the
// signal.
void MediaBrowserWidget::promptAddYouTubePlaylistFromPane() {
    bool ok = false;
    const QString url =
        promptLine(tr("Add YouTube Playlist"), tr("Paste a YouTube Music or YouTube playlist URL:"), &ok);
    if (!ok || url.isEmpty()) return;
    emit youtubePlaylistRequested(url);
    emit statusMessage(tr("Resolving YouTube playlist..."), 0);
}

void MediaBrowserWidget::promptAddYouTubeVideoFromPane() {
    // The tree has been refreshed by promptAndSaveVideo, but the list still shows the old entries
    // until it is filled again. After a cancelled prompt it stays as it is.
    if (promptAndSaveVideo()) showYouTubeVideosPane();
}

}  // namespace qln
