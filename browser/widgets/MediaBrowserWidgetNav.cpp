// The navigation tree of the media browser: building it, the counted genre
// and codec nodes of each directory, the podcast show nodes and clicks.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "browser/PodcastPlugin.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

// Builds the navigation tree and turns clicks on it into pages, prompts and signals. buildNavTree
// creates the fixed nodes and keeps their pointers in members and in each DirectoryEntry; clicks
// are later recognised by comparing against those pointers, so it has to run before the other
// methods are of use. rebuildCategoryNodes and rebuildShowNodes replace the variable nodes beneath
// them. A click goes first to clickDirectoryNode, which handles the radio part, and then down the
// chain in onNavItemClicked for podcasts, YouTube and favorites.
QTreeWidgetItem* addTopNode(QTreeWidget* tree, const QString& text, const QIcon& icon) {
    auto* item = new QTreeWidgetItem(tree, QStringList{text});
    item->setIcon(0, icon);
    // A heading cannot be selected but stays enabled, so clicking it still reaches
    // onNavItemClicked and can fold it.
    item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
    QFont font = item->font(0);
    font.setWeight(QFont::Bold);
    item->setFont(0, font);
    return item;
}

// Constructing the item with its parent appends it as the last child and gives the parent
// ownership, so the order of calls is the order on screen.
QTreeWidgetItem* addChildNode(QTreeWidgetItem* parent, const QString& text, const QIcon& icon = QIcon()) {
    auto* item = new QTreeWidgetItem(parent, QStringList{text});
    if (!icon.isNull()) item->setIcon(0, icon);
    return item;
}

// (count, text) pairs, highest count first, ties in text order.
std::vector<std::pair<int, QString>> byCount(const std::map<QString, int>& counts) {
    std::vector<std::pair<int, QString>> list;
    list.reserve(counts.size());
    for (const auto& [text, count] : counts) list.emplace_back(count, text);
    // The map hands over its texts in ascending order and the stable sort keeps that order among
    // equal counts: jazz 2, pop 5, rock 2 becomes pop, jazz, rock.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return list;
}

// The leaves are built without a parent and handed over together, which makes one insertion into
// the tree instead of one per leaf. The label carries the count, as in "rock (12)", while the user
// role keeps the bare "rock" that clickDirectoryNode filters by.
void addCountedLeaves(QTreeWidgetItem* parent, const std::map<QString, int>& counts) {
    QList<QTreeWidgetItem*> leaves;
    for (const auto& [count, text] : byCount(counts)) {
        // Both arguments go in with one arg() call, so a genre text that itself contains "%2" is
        // not substituted again.
        auto* leaf = new QTreeWidgetItem(QStringList{QStringLiteral("%1 (%2)").arg(text, QString::number(count))});
        leaf->setData(0, Qt::UserRole, text);
        leaves.append(leaf);
    }
    parent->addChildren(leaves);
}

}  // namespace

// Genre and codec leaves and the saved YouTube entries are not created here. After a rebuild they
// come back through rebuildCategoryNodes and refreshYouTubeEntries.
void MediaBrowserWidget::buildNavTree() {
    navTree->clear();
    // The map's pointers refer to items that clear() has just deleted.
    showItems.clear();

    radioRootItem = addTopNode(navTree, tr("Internet Radio"), QIcon(":/icons/radio_tower_3d.svg"));
    for (DirectoryEntry& dir : directories) {
        dir.directoryItem = addChildNode(radioRootItem, dir.plugin->name(), dir.plugin->icon());
        dir.directoryItem->setFlags(dir.directoryItem->flags() & ~Qt::ItemIsSelectable);
        QFont font = dir.directoryItem->font(0);
        font.setWeight(QFont::Bold);
        dir.directoryItem->setFont(0, font);
        dir.allStationsItem = addChildNode(dir.directoryItem, tr("All Stations"));
        dir.byGenreItem = addChildNode(dir.directoryItem, tr("By Genre"));
        // Shows the expand arrow even while the node has no children, as is the case until its
        // stations have been counted.
        dir.byGenreItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        dir.byCodecItem = addChildNode(dir.directoryItem, tr("By Codec"));
        dir.byCodecItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        dir.top100Item = addChildNode(dir.directoryItem, tr("Top 100 by Bitrate"));
        dir.directoryItem->setExpanded(true);
    }
    radioRootItem->setExpanded(true);

    podcastsRootItem = addTopNode(navTree, tr("Podcasts"), QIcon(":/icons/radio_fm_3d.svg"));
    // Has to be set before rebuildShowNodes runs, since that method deletes every child of the
    // podcast root other than this one.
    addFeedItem = addChildNode(podcastsRootItem, tr("+ Add Feed…"));
    // The stored subscriptions at once: a feed that cannot be read (offline)
    // is still listed, and can still be refreshed or unsubscribed.
    rebuildShowNodes();
    podcastsRootItem->setExpanded(true);

    youtubeRootItem = addTopNode(navTree, tr("YouTube"), QIcon(":/icons/youtube.svg"));
    addVideoItem = addChildNode(youtubeRootItem, tr("+ Add Video URL…"));
    addPlaylistItem = addChildNode(youtubeRootItem, tr("+ Add Playlist URL…"));
    addChannelItem = addChildNode(youtubeRootItem, tr("+ Add Artist / Podcaster Page…"));
    savedVideosItem = addChildNode(youtubeRootItem, tr("Saved Videos"));
    youtubeRootItem->setExpanded(true);
    updateSavedVideosCount();

    favoritesRootItem = new QTreeWidgetItem(navTree, QStringList{tr("My Favorites")});
    favoritesRootItem->setIcon(0, QIcon::fromTheme("bookmark"));
}

// Replaces all leaves of both category nodes, so a pointer to an old leaf is dead afterwards. Does
// nothing until buildNavTree has created the nodes.
void MediaBrowserWidget::rebuildCategoryNodes(DirectoryEntry& entry) {
    if (!entry.byGenreItem || !entry.byCodecItem || !entry.allStationsItem) return;
    qDeleteAll(entry.byGenreItem->takeChildren());
    qDeleteAll(entry.byCodecItem->takeChildren());

    std::map<QString, int> genres;
    std::map<QString, int> codecs;
    for (const YpStation& station : std::as_const(entry.stations)) {
        // A station counts once for each word of its genre: "jazz pop" adds one to jazz and one to
        // pop, so the genre counts can add up to more than the number of stations.
        for (const QStringView part : QStringView(station.genre).split(u' ', Qt::SkipEmptyParts)) {
            const QStringView word = part.trimmed();
            if (!word.isEmpty()) ++genres[word.toString()];
        }
        ++codecs[station.codec];
    }
    addCountedLeaves(entry.byGenreItem, genres);
    addCountedLeaves(entry.byCodecItem, codecs);
    entry.allStationsItem->setText(0, tr("All Stations (%1)").arg(entry.stations.size()));
}

void MediaBrowserWidget::rebuildShowNodes() {
    if (!podcastsRootItem) return;
    // Every show node goes, also those whose key a later show with the same
    // feed took: the map alone would leave them behind.
    for (int i = podcastsRootItem->childCount() - 1; i >= 0; --i) {
        // Runs from the last child to the first, so that taking one out does not shift the indexes
        // still to be visited.
        QTreeWidgetItem* child = podcastsRootItem->child(i);
        if (child != addFeedItem) delete podcastsRootItem->takeChild(i);
    }
    showItems.clear();
    const QIcon icon(":/icons/radio_fm_3d.svg");
    for (const PodcastShow& show : podcastPlugin->shows()) {
        auto* item = addChildNode(podcastsRootItem, show.title.isEmpty() ? show.feedUrl : show.title, icon);
        if (!show.loaded) {
            item->setForeground(0, QColor(0x64, 0x74, 0x8b));
            item->setToolTip(0, tr("%1\nNot loaded: the feed has not been read").arg(show.feedUrl));
        }
        // The show nodes carry no data of their own; this map is how a click finds the feed again.
        showItems.insert(show.feedUrl, item);
    }
}

// Gives the position in directories of the entry that owns the node, or -1 for null and for nodes
// outside the directories. Leaves are not stored anywhere, so they are recognised by their parent:
// a genre leaf of the second directory gives 1.
int MediaBrowserWidget::directoryIndexOf(const QTreeWidgetItem* item) const {
    if (!item) return -1;
    const QTreeWidgetItem* parent = item->parent();
    for (int i = 0; i < directories.size(); ++i) {
        const DirectoryEntry& dir = directories[i];
        if (item == dir.directoryItem || item == dir.allStationsItem || item == dir.byGenreItem ||
            item == dir.byCodecItem || item == dir.top100Item) {
            return i;
        }
        // A top-level item has a null parent, which would otherwise equal a category pointer that
        // is still null.
        if (parent && (parent == dir.byGenreItem || parent == dir.byCodecItem)) return i;
    }
    return -1;
}

// True means the click is used up, also when loading fails; false lets onNavItemClicked go on with
// its own nodes.
bool MediaBrowserWidget::clickDirectoryNode(QTreeWidgetItem* item) {
    const int index = directoryIndexOf(item);
    if (index < 0) return false;
    DirectoryEntry& dir = directories[index];
    if (item == dir.directoryItem || item == dir.byGenreItem || item == dir.byCodecItem) {
        item->setExpanded(!item->isExpanded());
        return true;
    }
    // Read the leaf before loading: nothing below may touch the item after.
    const QString leafText = item->data(0, Qt::UserRole).toString();
    const bool genreLeaf = item->parent() == dir.byGenreItem;
    const bool codecLeaf = item->parent() == dir.byCodecItem;
    const bool top100 = item == dir.top100Item;
    if (!ensureDirectoryLoaded(dir)) return true;
    const QString name = dir.plugin->name();
    if (top100) {
        // Sorting works on a copy, because the order of dir.stations is the one shown under All
        // Stations.
        QList<YpStation> best = dir.stations;
        std::sort(best.begin(), best.end(),
                  [](const YpStation& a, const YpStation& b) { return a.bitrate > b.bitrate; });
        if (best.size() > 100) best.resize(100);
        showStationList(best, tr("%1 — Top 100 by Bitrate").arg(name));
    } else if (genreLeaf) {
        QList<YpStation> matching;
        for (const YpStation& station : std::as_const(dir.stations)) {
            // Finds the word anywhere in the genre and ignores case, so "rock" matches both "Hard
            // Rock" and "Rockabilly". The title counts these matches afresh.
            if (station.genre.contains(leafText, Qt::CaseInsensitive)) matching.append(station);
        }
        showStationList(matching, tr("%1 — Genre: %2 (%3)").arg(name, leafText, QString::number(matching.size())));
    } else if (codecLeaf) {
        QList<YpStation> matching;
        for (const YpStation& station : std::as_const(dir.stations)) {
            if (station.codec == leafText) matching.append(station);
        }
        showStationList(matching, tr("%1 — Codec: %2 (%3)").arg(name, leafText, QString::number(matching.size())));
    } else {
        showStationList(dir.stations, tr("%1 — All Stations (%2)").arg(name, QString::number(dir.stations.size())));
    }
    return true;
}

void MediaBrowserWidget::onNavItemClicked(QTreeWidgetItem* item, int) {
    if (!item) return;
    if (clickDirectoryNode(item)) return;
    if (item == podcastsRootItem || item == youtubeRootItem) {
        item->setExpanded(!item->isExpanded());
    } else if (item == addFeedItem) {
        bool ok = false;
        const QString text = Prompts::current().text(this, tr("Add Podcast Feed"), tr("RSS feed URL:"), QString(), &ok);
        if (ok && !text.trimmed().isEmpty()) {
            podcastPlugin->subscribe(text.trimmed());
            emit statusMessage(tr("Subscribing to: %1").arg(text), 3000);
        }
    } else if (const QString feed = showItems.key(item); !feed.isEmpty()) {
        // Reached only for a node found in showItems; for others key() gives an empty feed and the
        // chain goes on.
        showPodcastShow(podcastPlugin->show(feed));
    } else if (item == addVideoItem) {
        showYouTubeVideosPane();
        item->setExpanded(true);
    } else if (item->parent() == addVideoItem) {
        const QString url = item->data(0, Qt::UserRole).toString();
        if (!url.isEmpty()) emit openVideoRequested(url);
    } else if (item == addPlaylistItem) {
        showYouTubePlaylistsPane();
        item->setExpanded(true);
    } else if (item == addChannelItem) {
        showYouTubeChannelsPane();
        item->setExpanded(true);
    } else if (item->parent() == addPlaylistItem || item->parent() == addChannelItem) {
        // Playlists and channels share this pane. The node's text selects the cache folder, and
        // the URL is passed along for downloading.
        showYouTubeCachePane(item->text(0), item->data(0, Qt::UserRole).toString());
    } else if (item == savedVideosItem) {
        showSavedVideos();
    } else if (item == favoritesRootItem) {
        showFavorites();
    }
}

}  // namespace qln
