#pragma once

#include <QList>
#include <QMap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "browser/PodcastShow.h"
#include "browser/YpStation.h"
#include "browser/widgets/DirectoryEntry.h"

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class QWebEngineView;

namespace qln {

class MediaBrowserPage;
class MediaLibrary;
class PageSchemeHandler;
class PodcastPlugin;
struct StreamFavorite;
class YpDatabase;

// The media browser: a navigation tree of sources (station directories,
// podcasts, saved YouTube entries, favourites) beside a message page or a
// web view showing pages the program generates. It owns the station cache
// and the sources, loads directories from the cache or the network on
// demand, and turns the pages' action links into signals for the window.
//
// The web view, and with it the web engine, is created only when a page is
// shown while the widget is visible: a window that holds a hidden or unused
// browser pays nothing for it.
//
// Threads: the GUI thread. The destructor waits for the directory sources'
// save jobs before it closes the cache.
class MediaBrowserWidget : public QWidget {
    Q_OBJECT
public:
    // The built-in directory's address until setDirectoryAddress says otherwise.
    static const char* const kXiphDirectoryUrl;
    // The music database web site whose search the pages' MusicBrainz links open.
    static const char* const kMusicBrainzSite;

    explicit MediaBrowserWidget(MediaLibrary* library, QWidget* parent = nullptr);
    ~MediaBrowserWidget() override;

    // Shows the list as the station page under the title.
    void showStationList(const QList<YpStation>& stations, const QString& title);
    // True when the entry's stations can be shown now; otherwise a download
    // has started and the loaded handler shows the list when it arrives.
    bool ensureDirectoryLoaded(DirectoryEntry& entry);

    // The station page: one self-contained document.
    QString buildStationPage(const QList<YpStation>& stations, const QString& title) const;
    // The stations as a script array literal, and the escaping it uses.
    static QString stationsJson(const QList<YpStation>& stations);
    static QString jsonEscape(const QString& text);

    // Carries out a page's action link (see the action table in the source).
    void handleActionUrl(const QUrl& url);

    void buildNavTree();
    void rebuildCategoryNodes(DirectoryEntry& entry);
    void rebuildShowNodes();
    int directoryIndexOf(const QTreeWidgetItem* item) const;

    // The podcast show page, and showing it.
    QString buildShowPage(const PodcastShow& show) const;
    void showPodcastShow(const PodcastShow& show);
    // The library's stream favourites on the station page.
    void showFavorites();

    // Saved YouTube entries: favourites whose genre is one of these kinds.
    static const char* const kVideoKind;
    static const char* const kPlaylistKind;
    static const char* const kChannelKind;
    // Count and kind nodes again from the library (the window calls this
    // after it saved or cached a playlist).
    void refreshYouTubeEntries();
    void updateSavedVideosCount();
    void refillYouTubeNodes();
    void fillYouTubeNode(QTreeWidgetItem* node, const QString& kind);
    void promptAddYouTubeArtist();
    void promptAddYouTubePlaylist();
    void promptAddYouTubeVideo();
    void removeYouTubeChannelNode(QTreeWidgetItem* node);
    void removeYouTubeVideoNode(QTreeWidgetItem* node);
    void removeYouTubePlaylistNode(QTreeWidgetItem* node);
    void deleteYouTubeFavorite(const QString& url);
    // The saved-videos page in the web view.
    void showSavedVideos();
    QString buildYouTubePage() const;
    // The list page's views: the saved entries of one kind, and the audio
    // already downloaded for a saved playlist or channel.
    void showYouTubeVideosPane();
    void showYouTubePlaylistsPane();
    void showYouTubeChannelsPane();
    void showYouTubeCachePane(const QString& name, const QString& playlistUrl);
    // Every saved entry of the three kinds as a list, each opened by a
    // double-click (for a window without the web view's page).
    void showSavedEntriesList();
    void activateSavedVideoItem(QListWidgetItem* item);
    // The list page's menus at a position in its viewport, and their dialogs.
    void showYouTubeVideosMenu(QPoint pos);
    void showYouTubePlaylistsMenu(QPoint pos);
    void showYouTubeChannelsMenu(QPoint pos);
    void showYouTubeCacheMenu(QPoint pos, const QString& playlistUrl);
    void promptAddYouTubeChannel();
    void promptAddYouTubePlaylistFromPane();
    void promptAddYouTubeVideoFromPane();
    // The folder holding a saved playlist's downloaded audio, from the
    // entry's display name ("Title (12 tracks)" gives YouTubeCache/Title),
    // named as Cache && Play names it (YouTubeCacheFolder).
    static QString youTubeCacheFolder(const QString& name);
    // The entry as the views show it: its name, or its address without one.
    static QString entryText(const StreamFavorite& favorite);
    // The 11-character video id in a video page address, or empty.
    static QString videoIdOf(const QString& url);
    // "5:07", "1:02:03"; empty below one second.
    static QString durationText(qint32 seconds);

    // Points the built-in directory at another address (tests: loopback).
    void setDirectoryAddress(const QString& url);

    const QList<DirectoryEntry>& directoryEntries() const { return directories; }
    const QList<YpStation>& shownStations() const { return currentStations; }
    // The last page built for the view, shown or waiting to be.
    const QString& currentPageHtml() const { return pageHtml; }
    // Null until the first page is shown while the widget is visible.
    QWebEngineView* pageView() const { return webView; }
    MediaBrowserPage* page() const { return browserPage; }
    PodcastPlugin* podcasts() const { return podcastPlugin; }
    // Null until a list view is first shown.
    QListWidget* listPage() const { return listPane; }

signals:
    void tuneInRequested(QString url);
    void addFavoriteRequested(QString url, QString name, QString genre);
    void openVideoRequested(QString url);
    void popoutToggleRequested();
    void statusMessage(QString msg, int timeout_ms);
    void addToQueueRequested(QString url, QString title);
    void youtubePlaylistRequested(QString url);
    void youtubePlaylistCacheRequested(QString url);
    void youtubeChannelRequested(QString url);

public slots:
    void onYpProgress(qint64 received, qint64 total);
    void onPodcastShowsUpdated();
    void onNavItemClicked(QTreeWidgetItem* item, int col);
    void onNavContextMenu(QPoint pos);
    void onViewModeChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildToolBar();
    void onDirectoryLoaded(MediaBrowserPlugin* source, const QList<YpStation>& stations);
    void onDirectoryFailed(MediaBrowserPlugin* source, const QString& message);
    void refreshFirstDirectory();
    // Stores the entry's stations, marks it loaded and rebuilds its nodes.
    void setDirectoryStations(DirectoryEntry& entry, const QList<YpStation>& stations);
    bool loadDirectoryFromCache(DirectoryEntry& entry);
    DirectoryEntry* entryOf(const MediaBrowserPlugin* source);
    void showMessage(const QString& text);
    void startProgress();
    // Puts the page into the view, now when visible, else at the next show.
    void showPage(const QString& html);
    void loadPendingPage();
    void ensureWebView();
    bool clickDirectoryNode(QTreeWidgetItem* item);
    void reloadDirectory(int index);
    // Removes the saved entry with this address and says so in the status.
    void removeYouTubeEntry(const QString& url, const QString& status);
    QString promptLine(const QString& title, const QString& label, bool* ok);
    void promptChannel(const QString& title);
    bool promptAndSaveVideo();
    // Clears the list page, routes its double-click (real items only) and
    // its menu request to these, and shows it.
    void resetListPane(std::function<void(QListWidgetItem*)> activate, std::function<void(QPoint)> menu);
    void fillKindList(const char* kind, const QString& tooltip, const QString& placeholder);
    QListWidgetItem* listItemAt(QPoint pos) const;
    void removeListedEntry(const QString& url, void (MediaBrowserWidget::*rebuild)());

    MediaLibrary* library;
    std::unique_ptr<YpDatabase> ypDatabase;
    QList<DirectoryEntry> directories;
    PodcastPlugin* podcastPlugin = nullptr;
    QList<YpStation> currentStations;
    int viewMode = 0;
    QSplitter* splitter = nullptr;
    QTreeWidget* navTree = nullptr;
    QStackedWidget* contentStack = nullptr;
    QLabel* messageLabel = nullptr;
    QProgressBar* progressBar = nullptr;
    QToolBar* toolBar = nullptr;
    QLabel* titleLabel = nullptr;
    QComboBox* viewModeCombo = nullptr;
    QWebEngineView* webView = nullptr;
    QListWidget* listPane = nullptr;
    QMetaObject::Connection listActivation;
    QMetaObject::Connection listMenu;
    QTreeWidgetItem* radioRootItem = nullptr;
    QTreeWidgetItem* podcastsRootItem = nullptr;
    QTreeWidgetItem* addFeedItem = nullptr;
    QTreeWidgetItem* youtubeRootItem = nullptr;
    QTreeWidgetItem* addVideoItem = nullptr;
    QTreeWidgetItem* addPlaylistItem = nullptr;
    QTreeWidgetItem* addChannelItem = nullptr;
    QTreeWidgetItem* savedVideosItem = nullptr;
    QTreeWidgetItem* favoritesRootItem = nullptr;
    QMap<QString, QTreeWidgetItem*> showItems;

    // The stack's page for the view until the view exists.
    QWidget* pageSlot = nullptr;
    MediaBrowserPage* browserPage = nullptr;
    QPointer<PageSchemeHandler> pageHandler;
    QString pageHtml;
    bool pagePending = false;
    QUrl servedPage;
};

}  // namespace qln
