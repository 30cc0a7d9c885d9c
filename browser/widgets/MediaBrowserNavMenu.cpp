// The navigation tree's context menu: reload a directory, manage podcast
// feeds, add, play, cache, remove and copy saved YouTube entries.
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QMenu>
#include <QTreeWidget>

#include "browser/PodcastPlugin.h"
#include "browser/RadioDirectoryPlugin.h"
#include "browser/RedactedUrl.h"
#include "browser/YpDatabase.h"
#include "browser/widgets/MediaBrowserWidget.h"

namespace qln {

namespace {

// Names the Clipboard mode, so the text goes to the ordinary clipboard and not to the mouse
// selection that X11 keeps apart.
void copyToClipboard(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

}  // namespace

// The index is used unchecked, so it must be a valid position in directories; the context menu
// passes only what directoryIndexOf found. The message and the progress come before refresh(), so
// that whatever the refresh reports comes after them and is not overwritten.
void MediaBrowserWidget::reloadDirectory(int index) {
    MediaBrowserPlugin* source = directories[index].plugin;
    showMessage(tr("Downloading %1…").arg(source->name().toHtmlEscaped()));
    startProgress();
    source->refresh();
}

// Finds out what kind of node was clicked and fills one menu for it; the first matching branch
// wins. The menu lives on the stack, which works because exec() blocks until it closes, yet events
// still run meanwhile. The lambdas therefore capture indexes, addresses and feeds by value, not
// tree items.
void MediaBrowserWidget::onNavContextMenu(QPoint pos) {
    QTreeWidgetItem* item = navTree->itemAt(pos);
    if (!item) return;
    QTreeWidgetItem* parent = item->parent();
    QMenu menu(this);

    const int directory = directoryIndexOf(item);
    if (directory >= 0) {
        MediaBrowserPlugin* source = directories[directory].plugin;
        connect(menu.addAction(source->icon(), tr("Reload %1").arg(source->name())), &QAction::triggered, this,
                [this, directory] { reloadDirectory(directory); });
        const QString id = source->pluginId();
        // Directories whose id starts with "builtin.xiph" share the one database key "xiph"; any
        // other directory is looked up under its own id.
        const QByteArray key = id.startsWith(QLatin1String("builtin.xiph")) ? QByteArray("xiph") : id.toLatin1();
        // Without a database the time counts as 0, which leaves out the "Last updated" line below.
        const qint64 updated = ypDatabase ? ypDatabase->lastUpdated(key) : 0;
        if (updated > 0) {
            menu.addSeparator();
            // Disabled because the line only informs; it has no action behind it.
            menu.addAction(
                    tr("Last updated: %1")
                        .arg(QDateTime::fromSecsSinceEpoch(updated).toString(QStringLiteral("yyyy-MM-dd hh:mm"))))
                ->setEnabled(false);
        }
    } else if (item == addVideoItem || parent == addVideoItem || item == addPlaylistItem || parent == addPlaylistItem ||
               item == addChannelItem || parent == addChannelItem) {
        // This branch is entered for the three root nodes and their direct children, so an item
        // that is none of the roots must have one as its parent. kindNode is thus the root in
        // either case, and comparing it tells video, playlist and channel apart.
        const bool child = item != addVideoItem && item != addPlaylistItem && item != addChannelItem;
        QTreeWidgetItem* kindNode = child ? parent : item;
        // The nodes may be rebuilt while the menu is open (a listing or a
        // caching run ends): every entry acts on the address taken here.
        const QString url = child ? item->data(0, Qt::UserRole).toString() : QString();
        // The add entry depends on the root alone, so it is offered on the root and on each saved
        // entry under it.
        if (kindNode == addVideoItem) {
            connect(menu.addAction(tr("Add Video Stream URL…")), &QAction::triggered, this,
                    &MediaBrowserWidget::promptAddYouTubeVideo);
        } else if (kindNode == addPlaylistItem) {
            connect(menu.addAction(tr("Add Playlist Stream URL…")), &QAction::triggered, this,
                    &MediaBrowserWidget::promptAddYouTubePlaylist);
        } else {
            connect(menu.addAction(tr("Add Artist / Podcaster URL…")), &QAction::triggered, this,
                    &MediaBrowserWidget::promptAddYouTubeArtist);
        }
        if (child) {
            menu.addSeparator();
            if (kindNode == addVideoItem) {
                connect(menu.addAction(tr("Play Video")), &QAction::triggered, this, [this, url] {
                    if (!url.isEmpty()) emit openVideoRequested(url);
                });
                connect(menu.addAction(tr("Remove Video")), &QAction::triggered, this,
                        [this, url] { removeYouTubeEntry(url, tr("Video removed")); });
            } else {
                // The doubled ampersand shows as a single one; a lone "&" would mark a keyboard
                // shortcut in the menu text.
                connect(menu.addAction(tr("Cache && Play (AutoDJ)")), &QAction::triggered, this, [this, url] {
                    if (!url.isEmpty()) emit youtubePlaylistCacheRequested(url);
                });
                if (kindNode == addPlaylistItem) {
                    connect(menu.addAction(tr("Remove Playlist")), &QAction::triggered, this,
                            [this, url] { removeYouTubeEntry(url, tr("Playlist removed")); });
                } else {
                    connect(menu.addAction(tr("Remove Channel")), &QAction::triggered, this,
                            [this, url] { removeYouTubeEntry(url, tr("Channel removed")); });
                }
            }
            connect(menu.addAction(tr("Copy URL")), &QAction::triggered, this, [url] { copyToClipboard(url); });
        }
    } else if (item == savedVideosItem) {
        connect(menu.addAction(tr("Refresh List")), &QAction::triggered, this, &MediaBrowserWidget::showSavedVideos);
    } else if (item == podcastsRootItem || item == addFeedItem) {
        connect(menu.addAction(tr("Add Podcast Feed…")), &QAction::triggered, this, [this] {
            bool ok = false;
            const QString url = promptLine(tr("Add Podcast Feed"), tr("RSS feed URL:"), &ok);
            // A cancelled prompt leaves ok false; a confirmed but empty line is ignored as well.
            if (ok && !url.isEmpty()) podcastPlugin->subscribe(url);
        });
    } else if (const QString feed = showItems.key(item); !feed.isEmpty()) {
        // The feed address came from a reverse lookup of the clicked node in showItems, which
        // gives an empty string for a node that is no show.
        connect(menu.addAction(tr("Refresh Feed")), &QAction::triggered, this, [this, feed] {
            podcastPlugin->refreshFeed(feed);
            // The status line gets the address as RedactedUrl renders it, while the refresh itself
            // uses the full one.
            emit statusMessage(tr("Refreshing: %1").arg(RedactedUrl::of(feed, RedactedUrl::LastSegment::Shown)), 3000);
        });
        menu.addSeparator();
        connect(menu.addAction(tr("Unsubscribe")), &QAction::triggered, this,
                [this, feed] { podcastPlugin->unsubscribe(feed); });
    }
    // A node that no branch knows leaves the menu empty, and then nothing pops up. The position is
    // in viewport coordinates, as itemAt() expects, so the viewport does the mapping.
    if (!menu.isEmpty()) menu.exec(navTree->viewport()->mapToGlobal(pos));
}

}  // namespace qln
