#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/IcyHeaders.h"
#include "audio/PlayerState.h"
#include "broadcast/BroadcasterConfig.h"
#include "broadcast/OnAirStatus.h"
#include "browser/YtTrackInfo.h"
#include "library/TrackRecord.h"

class QAction;
class QModelIndex;
class QPoint;
class QActionGroup;
class QCloseEvent;
class QDialog;
class QLabel;
class QDockWidget;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QNetworkAccessManager;
class QNetworkReply;
class QProgressBar;
class QSortFilterProxyModel;
class QSplitter;
class QTabWidget;
class QTableView;
class QTextStream;
class QTimer;
class QUrl;
class QToolButton;
class QVBoxLayout;
class QPixmap;

class DspChain;

namespace qln {

class AiService;
class AiTickerWidget;
class AlbumArtLoader;
class AlbumArtWidget;
class AutoDjEngine;
class BroadcastClock;
class BroadcasterLink;
class CartWall;
class CartWallWidget;
class CloudBrowserWidget;
class DeckWidget;
class MediaBrowserWidget;
class StationBrowserWidget;
class EventScheduler;
class LibraryBrowserWidget;
class LibraryModel;
class MediaLibrary;
class MetadataExporter;
class MetadataSocket;
class NowPlayingTicker;
class OnAirIndicator;
class OnAirState;
class PlayerEngine;
class PlaylistLibraryWidget;
class PlaylistModel;
class PlaylistQueue;
class PluginHostContext;
class PluginManager;
class PreferencesDialog;
class QueueListWidget;
class ScanProgressDialog;
class SpectrumWidget;
class TrackIntelPanel;
class StreamInfoPanel;
class TransportBar;
class VideoPlayerWidget;
class VuMeterWidget;
class YtAudioResolver;

// The program's one main window and its composition root: the constructor
// builds the library and its models, the play queue, AutoDJ, the display
// widgets, the docks, the broadcasting objects and the scheduler, lays them
// out, builds the menus, status bar and theme, and last restores the saved
// layout. It drives the one PlayerEngine it is given and never owns it; the
// engine outlives the window, so the audio tap into the spectrum widget is
// removed at close and again on destruction.
//
// The implementation is split by topic: MainWindow.cpp (construction),
// MainWindowMenus.cpp (menus, Help), MainWindowDocks.cpp (docks, dropping
// one onto the centre tabs, their reset), MainWindowLibraryPopout.cpp (the
// library's own window), MainWindowFrame.cpp (theme, status bar, closing) and
// MainWindowSettings.cpp (layout, player-state files, the preferences and
// their typed access), MainWindowPlayback.cpp (transport, track changes,
// AutoDJ), MainWindowBroadcast.cpp (the on-air hand-off),
// MainWindowDsp.cpp (the DSP and effects menus and the stage dialogs),
// MainWindowStreams.cpp (stream display), MainWindowBookmarks.cpp (stream
// favourites, Open Stream URL and the media browser's requests),
// MainWindowVideo.cpp (the Video tab, its pop-out and the video roads),
// MainWindowYouTube.cpp (YouTube tracks, saved collections and caching) and
// MainWindowIntel.cpp (the track intel panel, the AI ticker and service,
// their settings and artist intel), MainWindowCloud.cpp (the Cloud tab,
// its pop-out and the cloud browser's requests) and MainWindowPlugins.cpp
// (the plug-in host and its menu).
//
// Threads: GUI thread only; the audio tap it installs runs on the audio
// thread and touches nothing but the spectrum widget's sample intake.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The menu bar's menus, in their fixed order on the bar.
    enum class Menu { File, Library, Controls, Dsp, Audio, View, Scheduler, Plugins, Broadcaster, Help, Count };

    explicit MainWindow(PlayerEngine* engine, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The menu of that kind, created on first use at its place on the bar, so
    // that a menu appears with its first entry whoever adds it.
    QMenu* menu(Menu which);
    // The library browser's context menu for its current selection, built
    // afresh; null when nothing is selected.
    std::unique_ptr<QMenu> buildLibraryContextMenu();

    // The first manual found beside a program in programDir, in the order
    // "../Resources/docs", "docs", "../../docs", "../../../docs" (each with
    // "index.html"); empty when there is none.
    static QString documentationPath(const QString& programDir);

    // A station's web-player page ("…/webplayer.php?id=5") as the address of
    // its stream ("…/stream?id=5&buf=small"), keeping the page's scheme, host
    // and port; any other text unchanged.
    static QString webPlayerToStreamUrl(const QString& url);

    // The preferences in the library's app_settings rows, read and written
    // whatever the locale (a point as decimal separator). A read gives the
    // number the stored text begins with, as C's atoi() and atof() would
    // ("12abc" gives 12); the default when the key has no row or its text
    // holds no number (or one a float cannot hold).
    int readIntSetting(const char* key, int defaultValue);
    float readFloatSetting(const char* key, float defaultValue);
    QString readStringSetting(const char* key, const QString& defaultValue);
    void writeIntSetting(const char* key, int value);
    void writeFloatSetting(const char* key, float value);  // "%f": 0.5 is 0.500000
    // One "key: value" line of player_state.yaml with the stored value (or
    // the default).
    void writeYamlSettingLine(QTextStream& out, const char* key, const QString& defaultValue);

public slots:
    // Plays a video URL; without a video player the URL plays as an audio stream.
    void openVideoStream(const QString& url);

    // Every panel back to its default place, then the layout is saved.
    void resetPanelLayout();
    // Docks onto the centre tabs (MainWindowDocks.cpp). One tick of the
    // check that runs while a dock floats: a floating media browser dragged
    // by its title over the tab bar (and 50 pixels below it) and released
    // there becomes the "Radio" tab.
    void onCheckDockSnap();
    // The media browser's dock given up for the "Radio" tab (one tab only),
    // made current; any other dock is left alone.
    void embedDockAsTab(QDockWidget* dock);
    // For tests: where the snap tick reads the mouse buttons (by default the
    // application's own state).
    void setMouseButtonsSource(std::function<Qt::MouseButtons()> source);
    // The library pop-out (MainWindowLibraryPopout.cpp): the Library tab
    // moves into the floating "Media Library" window and back as the first
    // tab; every change is saved at once.
    void onToggleLibraryPopout();
    // The library window closed or hidden while popped out: the library
    // goes back as the first tab. Nothing otherwise.
    void onLibraryDockClosed();
    // Hands the stored preferences to the engines: the output device (when
    // it differs), AutoDJ's configuration and the DSP stages; then the theme
    // once the event loop runs. Last step of construction, and again after
    // every OK of the preferences dialog.
    void loadAppSettings();
    // The application style sheet chosen by the stored "interface/theme".
    void applyTheme();
    // Opens the local manual when one is found beside the program, else the
    // product's web page.
    void openDocumentation();

    // Playback and AutoDJ (MainWindowPlayback.cpp).
    void onTrackChanged(const QString& title, const QString& artist);
    void onEndOfTrack();
    void onPlayerStateChanged();
    void onPositionChanged(int64_t pos_ms);
    void onDurationChanged(int64_t dur_ms);
    void onLevelsChanged(float left_db, float right_db);
    void onBufferingProgress(float ratio);
    // Play (button or Space): pauses what plays, resumes what is loaded, and
    // with nothing loaded starts the queue's current or first track.
    void onPlayPressed();
    void onNextTrack();
    void onPrevTrack();
    void onToggleShuffle();
    void onCycleRepeat();
    void onToggleAutoDj();
    void onAutoDjVoteUp();
    void onAutoDjVoteDown();
    void onAutoDjNext(const QString& path, int64_t track_id);
    void onAutoDjNoCandidates();
    void onAutoDjEnabledChanged(bool enabled);
    void onOpenFile();

    // On air (MainWindowBroadcast.cpp).
    void pushNowPlayingToOnAir(const QString& title, const QString& artist);
    void onToggleBroadcaster();
    void onBroadcasterSettings();
    void onOnAirStatusChanged(qln::OnAirStatus status);
    void onToggleScheduler();
    void onSchedulerDialog();

    // The effects menu, the stage dialogs and their settings (MainWindowDsp.cpp).
    // Without a DSP chain on the engine each of them does nothing.
    void onFxMenu(const QPoint& global_pos);
    void onEqDialog();
    void onEq31Dialog();
    void onAgcDialog();
    void onSonicDialog();
    void setSonicEnabled(bool on);
    // Stores every dsp/ row from the chain in one transaction; nothing without
    // a library.
    void saveDspSettings();

    // The queue (MainWindowQueue.cpp, MainWindowPlaylists.cpp).
    void refreshQueueView();
    void onQueueDoubleClick(int row);
    void addDroppedTrackIdsToQueue(const QByteArray& bytes);
    void showQueueContextMenu(const QPoint& pos);
    void showPlaylistTableContextMenu(const QPoint& pos);
    void saveQueueAsLibraryPlaylist();
    void newPlaylistFromQueue();
    void addQueueToPlaylist(qint64 playlistId, const QString& name);
    void saveQueueToFile();
    void showQueueTrackInFileManager(int row);
    void onPlaylistDoubleClick(const QModelIndex& index);
    void onImportPlaylist();
    void addCartToPlaylist(const QString& path);
    void loadScheduledPlaylist(const QString& path);
    void onLoadPlaylistToCartSlot(int slotIndex);

    // Saved playlists, their editor and the generator, and the queue's tag
    // edits (MainWindowPlaylistTools.cpp).
    void onPlaylistLibraryLoad(int64_t playlistId, const QString& name);
    void onPlaylistLibraryEdit(int64_t playlistId, const QString& name);
    // View "Playlist Editor &Pro...": the panel's current playlist, else a new one.
    void onPlaylistEditorPro();
    void onPlaylistGeneratorPro();
    void onPlaylistLibraryCartWall(int64_t playlistId, const QString& name);
    void editQueueTrackTags(int row);

    // Streams (MainWindowStreams.cpp).
    void onStreamHeadersReceived(const qln::IcyHeaders& headers, bool secure);
    void onStreamMetadataChanged(const QString& title, const QString& url);
    void onStreamStateChanged(qln::StreamState state);
    void onShowStationInfo();
    // The reply to a listener query: "%1 listeners (peak %2) — %3" from the
    // first source of the server's status document; nothing for a failed,
    // empty, oversized or unreadable reply. Schedules the reply and its
    // manager for deletion.
    void showStreamListeners(QNetworkReply* reply, QNetworkAccessManager* manager);
    // File "Open Stream &URL...": every accepted address becomes a favourite
    // (with an empty name) and plays as a stream.
    void onOpenUrl();

    // Bookmarks and favourites (MainWindowBookmarks.cpp). The Bookmarks list
    // mirrors the library's stream favourites.
    void refreshBookmarksView();
    void onBookmarkContextMenu(const QPoint& pos);
    void onBookmarkDoubleClick(QListWidgetItem* item);
    // The row's website, else its stream URL, opened on the desktop when it
    // is a web address.
    void openBookmarkStationPage(QListWidgetItem* item);
    void onBookmarkCurrentStream();
    void onStreamBookmarkManager();
    void onStreamFavorites();
    // The media browser's requests.
    void onAddFavoriteFromBrowser(const QString& url, const QString& name, const QString& genre);
    void onTuneInFromBrowser(const QString& url);
    // A podcast episode's "+ Queue" and a cached file of the YouTube view:
    // the file path or stream URL appended to the queue under the title
    // the page shows.
    void onAddToQueueFromBrowser(const QString& location, const QString& title);
    void onOpenMediaBrowser();

    // The video player (MainWindowVideo.cpp). Every video road shows the
    // player: its window when popped out, else the Video tab, made current.
    void onOpenVideoUrl();
    void onOpenVideoFromBrowser(const QString& url);
    void onVideoPlayerPopOut();
    void onVideoPlayerDockIn();
    // View "&Video Player".
    void showVideoPlayer();
    void showCentreTabContextMenu(const QPoint& pos);
    // The reply to a video URL's status query: the matching source's
    // headers to the stream display once, and "Video: …" in the status bar.
    void showVideoStreamStatus(QNetworkReply* reply, QNetworkAccessManager* manager, const QString& url);

    // YouTube (MainWindowYouTube.cpp): a watch URL plays as an audio stream,
    // a playlist or channel is listed and saved among the favourites.
    void openYouTubeCollection(const QString& url);
    void onYouTubePlaylistResolved(const QString& title, const QList<qln::YtTrackInfo>& tracks);
    // Cache && Play: lists the playlist, downloads its tracks one after the
    // other into its folder under "YouTubeCache", then queues the folder,
    // plays its first track and switches AutoDJ on.
    void cacheYouTubePlaylist(const QString& url);
    void onCachePlaylistResolved(qln::YtAudioResolver* resolver, const QString& title,
                                 const QList<qln::YtTrackInfo>& tracks);
    void cacheNextTrack();
    void onCacheDownloadFailed(const QString& error);
    // Queues the folder's audio files matching the patterns, in name order,
    // as one batch; the number queued.
    int queueCachedFolder(const QString& dir, const QStringList& patterns);
    // For tests: the time limits of the YouTube resolvers made from now on
    // (0: the resolver's own).
    void setYouTubeTimeLimits(int resolveMs, int downloadMs);

    // The cloud browser (MainWindowCloud.cpp): the Cloud tab or a window of
    // its own, and what it asks for with local paths.
    void onCloudPlay(const QString& localPath);
    void onCloudAddToLibrary(const QStringList& paths);
    void onCloudAddToPlaylist(const QStringList& paths);
    void onCloudHealth();
    void onToggleCloudBrowser();
    // View "&Cloud Browser".
    void showCloudBrowser();

    // Library scans and the Library menu (MainWindowLibrary.cpp).
    void onLibraryScanProgress(int scanned, int total);
    void onLibraryScanFinished(int added, int updated, int removed);
    void onScanLibrary();
    void onLibrarySettings();
    void onForceScanAll();

    // The Library tab (MainWindowLibrary.cpp, MainWindowLibraryMenu.cpp).
    // Every slot that acts on the selection reads the browser table's
    // selected rows through the sort proxy; writes to many rows go in one
    // library transaction.
    void addFolderToLibrary();
    void addFilesToLibrary();
    void onLibraryDoubleClick(const QModelIndex& index);
    void onPlayNow();
    void onLibrarySelectionChanged();
    void onLibraryIntelColumnClicked(const QModelIndex& index);
    void onEditTags();
    // The batch tag editor, modeless, on the selection (also an empty one).
    void onTagManager();
    void onCategoryAddAllToQueue(int64_t category_id);
    void onCreatePlaylistFromCategory(int64_t category_id, const QString& name);
    void onLibraryContextMenu(const QPoint& pos);
    void addLibrarySelectionToQueue();
    void addLibrarySelectionToPlaylist(int64_t playlistId);
    // The selection appended to the current playlist (the queue).
    void onAddToPlaylist();
    void setSelectionAutoDjWeight(int weight);
    void voteSelection(bool up);
    void onSetRating(int rating);
    void assignSelectionToCategory(int64_t categoryId);
    // Shows the one selected track's file in the desktop's file manager.
    void onShowInFinder();
    void onArtistIntel();
    void onGenerateArtistIntel();
    void onRemoveFromLibrary();

    // The track intel panel, the AI ticker and artist intel (MainWindowIntel.cpp).
    // A new queue holding just that track (the name is only shown).
    void onNewPlaylistWithTrack(int64_t track_id, const QString& name);
    // A station web window on a web address (http or https with a host) that
    // closes with this window; anything else is refused in the status bar.
    void openStationBrowser(const QString& url);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    // File "&Preferences…": the one preferences dialog, made on first use
    // and shown modeless.
    void onPreferences();
    // Plugins "Plugin &Manager...": the plug-in manager dialog, run modally.
    void onPluginManager();

private:
    // Construction steps, each run once by the constructor.
    void initLibrary();
    void buildCentralArea();
    void buildBottomArea(QWidget* central);
    void buildMenus();
    // The plug-in host: the context handed to plug-ins, the manager over the
    // application's Plugins folder, and the enabled plug-ins loaded
    // (MainWindowPlugins.cpp).
    void buildPluginHost();
    void buildPluginMenu();
    // The manager (unloading every plug-in), then the context it handed out.
    void destroyPluginHost();
    void buildOutputDeviceMenu(QMenu* audio);
    void buildStatusBar();
    void buildDocks();
    QDockWidget* makeDock(const QString& title, const QString& objectName, QWidget* content, Qt::DockWidgetArea area);
    void connectPanelEntries();
    void installAudioTap();
    void removeAudioTap();
    void reportLibraryState();
    // The Library tab's connections and its menu entries.
    void connectLibraryBrowser();
    void buildLibraryMenus();
    // The library rows of the browser's selected rows, in selection order
    // (the first `limit` of them when it is not negative), and their track ids.
    QList<int> selectedLibraryRows(int limit = -1) const;
    std::vector<int64_t> selectedLibraryTrackIds() const;
    std::vector<TrackRecord> selectedLibraryTracks() const;
    // Calls `write` with each selected track id, all in one library
    // transaction; the number of ids.
    int writeSelectedTracks(const std::function<void(int64_t)>& write);
    bool libraryOpen() const;
    // Plays the library row alone in the queue; false (nothing changed, the
    // file named in the status bar) when the engine cannot load it.
    bool playLibraryRow(int row);
    // Starts a scan of the folders, or says why the library refused it.
    bool startLibraryScan(const QStringList& folders);
    // Re-reads the files' tags into their library rows, in one batch.
    void rereadTrackFiles(const QStringList& paths);
    // Runs each open tag manager's close guard; false when one stays open.
    bool closeTagManagers();

    void tabifyLeftDocks();
    // The snap hint over the centre tabs and the timer of the snap tick.
    void buildSnapOverlay();
    // The media browser out of its dock, hidden, and into the "Radio" tab
    // unless it is a tab already. False without a browser or its dock.
    bool moveMediaBrowserToTab();
    bool mediaBrowserInTab() const;
    // The View entry "&Popout Library", before the media browser's entry.
    void buildLibraryPopoutEntry();
    // The library dock's and the library browser's pop-out connections.
    void connectLibraryPopout();
    // Moves the library browser into its dock or back into the tabs and
    // marks the state everywhere; saves nothing.
    void setLibraryPoppedOut(bool popped);
    void dockLibraryBack();
    void restoreLayout();
    void saveLayout();
    void writePlayerState();
    void showAbout();
    // Hands the URL to the desktop; when nothing takes it, says so in the
    // status bar ("what" names it there: "the website").
    void openOnDesktop(const QUrl& url, const QString& what);
    // A web-view window on the address, shown; it closes with this window.
    StationBrowserWidget* openWebWindow(const QString& url, const QString& name);
    // The View entries that depend on what the window holds: the Playlist
    // tab entries only while there is another centre page to switch from,
    // and the reset's tool tip naming the panels that exist.
    void updateViewEntries();
    // "Queue/Bookmarks tabified on left · Playlist in center" for the docks
    // and centre pages that exist (", ... as center tabs" for the tool tip).
    QString layoutSummary(bool message) const;
    // A dock that holds only an empty stand-in widget, shown by nothing.
    static bool isPlaceholder(const QDockWidget* dock);
    void checkOutputDevice(int deviceIndex);
    // The constructor's connections, each group at its point of the
    // construction: where two slots hear one signal, that point fixes which
    // runs first.
    void connectAutoDj();
    void connectCartWall();
    void connectBroadcast();
    void connectScheduler();
    void connectTransport();
    void connectEngine();
    void connectLibraryAndQueue();
    void buildBroadcastMenus();
    void buildControlsMenu();
    void buildDspMenu();
    DspChain* dspChain() const;
    template <typename Dialog, typename... Args>
    void runDspDialog(const QString& appliedMessage, Args... args);
    void playQueuePath(const QString& path);
    void onAutoDjTrackFinished(int64_t track_id);

    // What the queue list shows; decided afresh at every refresh.
    enum class QueueViewMode { Playlist, Stream, AutoDj };
    QueueViewMode queueViewMode() const;
    void fillStreamRows();
    void fillAutoDjRows();
    // Appends to the queue in one step and turns the player to it. The
    // records hold the queue's fields only (MediaLibrary::queueFieldsByIds).
    // `wholeRecords`: the records are complete (the library browser's rows).
    void appendToQueue(std::vector<TrackRecord> tracks, bool wholeRecords = false);
    // The desktop's file manager on a track's file; a file that is gone, or
    // a desktop that takes nothing, is said in the status bar.
    void revealTrackFile(const QString& path);
    // Stops a stream and AutoDJ and points the queue at the playlist model.
    void switchPlayerToQueue();
    void moveQueueRow(int from, int to, int select);
    // Asks the current stream's server for its status document when the
    // stream URL names a host and an explicit port.
    void queryStreamListeners();
    void buildQueueMenus();
    // The shared status request of a stream or video URL with a host and an
    // explicit port: at most one per slot in flight (an older one is
    // aborted), a time limit and a size cap. Null when the URL names no
    // port. The reply's manager is its parent's to delete.
    QNetworkReply* sendStatusRequest(const QUrl& url, QPointer<QNetworkReply>& inFlight);
    // The reply's body, empty after an error or past the size cap.
    static QByteArray readStatusBody(QNetworkReply* reply);
    // The Video tab, the status bar's video buffer bar, the File and View
    // entries and the media browser's video and YouTube requests.
    void buildVideoTab();
    void buildVideoBufferBar();
    void buildVideoMenus();
    void connectBrowserVideoRequests();
    // Plays the URL in the video player, shown as showVideoPlayer does.
    void playVideo(const QString& url);
    bool videoPlayerPoppedOut() const;
    // At close: the player stopped and, when popped out, back in the window,
    // so that neither its window nor its children outlive this one.
    void stopVideoAtClose();
    YtAudioResolver* makeYouTubeResolver();
    void closeCacheDialog();
    void cancelCaching();

    // The Cloud tab and its wiring, the View and Help entries, the tab bar's
    // entries for its page.
    void buildCloudTab();
    void buildCloudMenus();
    void addCloudTabEntries(QMenu& menu, QWidget* page);
    // At close: back in the window, so that its window does not outlive this one.
    void dockCloudBrowserAtClose();

    // The media browser, its dock and the stream entries of File and View.
    void buildMediaBrowser();
    void buildStreamMenus();
    // A favourites dialog's play request.
    void playFavouriteStream(const QString& url);
    // Starts a stream the user picked: "Buffering stream...", live transport,
    // the queue dock shown.
    void startUserStream(const QString& url);
    // Hands a station's web page to the desktop when it is an http(s) address
    // with a host (one without a scheme is taken as http); otherwise says so
    // in the status bar.
    void openStationSite(QString site);
    // The address when the text is an http(s) URL with a host, else empty.
    static QUrl webPageUrl(const QString& text);

    // Track intel panel, AI ticker and AI service (MainWindowIntel.cpp).
    void buildTrackIntelPanel(QWidget* column, QVBoxLayout* layout);
    void attachAiTicker();
    void createAiService();
    // The "ai/..." rows into the AI service (a step of loadAppSettings).
    void loadAiSettings();
    // The panel's track mode for a library record (id > 0) or for a file
    // known only by the engine's title and artist; the cover when there is one.
    void showTrackIntel(const TrackRecord& record, const QString& title, const QString& artist, const QPixmap& cover);
    void clearTrackIntel();
    // The track's cover in the album art at once, the placeholder while it
    // is decoded; the decoded one lands only while that track is still shown.
    QPixmap showCover(const std::string& path);
    void clearCover();
    void onCoverReady(const QString& path, const QPixmap& cover);
    void showStationIntel(const IcyHeaders& headers);
    void showStreamTitleIntel(const QString& title);
    // AutoDJ's track in the panel unless the track change already put it there.
    void showAutoDjTrackIntel(int64_t track_id);
    // "View Artist Intel..." and "Generate AI Artist Intel..." for a queue row.
    void addArtistIntelEntries(QMenu& menu, int row);
    void openArtistIntel(const QString& artist, bool generate);
    // The artist's saved reports, or the generating form, modeless; whether
    // a back-end is configured is the caller's question.
    void showArtistIntelDialog(const QString& artist, bool generate);
    // The saved-playlists panel before the Playlist table, and its wiring.
    void buildPlaylistLibrary(QSplitter* splitter);
    // The View menu's playlist tool entries, beside the Playlist tab entries.
    void buildPlaylistToolEntries(QMenu* view);
    void refreshPlaylistLibrary();
    // Makes the slot cycle through the files and reports once the slot has
    // answered: loadedText when its first loadable file is in, else that
    // the playlist `name` could not be loaded.
    void loadCartPlaylistAndReport(int slotIndex, const std::vector<std::string>& paths, const QString& loadedText,
                                   const QString& name);

    PlayerEngine* engine_ = nullptr;
    TransportBar* transport_bar_ = nullptr;
    VuMeterWidget* vu_meter_ = nullptr;
    AlbumArtWidget* album_art_ = nullptr;
    SpectrumWidget* spectrum_ = nullptr;
    MediaLibrary* library_ = nullptr;
    AlbumArtLoader* art_loader_ = nullptr;
    LibraryModel* library_model_ = nullptr;
    PlaylistModel* playlist_model_ = nullptr;
    PlaylistQueue* queue_ = nullptr;
    QTabWidget* center_tabs_ = nullptr;
    QTableView* playlist_table_ = nullptr;
    QueueListWidget* queue_list_ = nullptr;
    QListWidget* bookmarks_list_ = nullptr;
    QDockWidget* queue_dock_ = nullptr;
    QSortFilterProxyModel* library_proxy_ = nullptr;
    // The Library tab (or, popped out, the library dock's content).
    LibraryBrowserWidget* library_browser_ = nullptr;
    QDockWidget* playlist_dock_ = nullptr;
    QDockWidget* bookmarks_dock_ = nullptr;
    MediaBrowserWidget* media_browser_ = nullptr;
    QDockWidget* media_browser_dock_ = nullptr;
    // The "Media Library" dock: the library's window while it is popped out.
    QDockWidget* library_dock_ = nullptr;
    QAction* popout_library_action_ = nullptr;
    bool library_popped_out_ = false;
    CloudBrowserWidget* cloud_browser_ = nullptr;
    QAction* cloud_health_action_ = nullptr;
    PlaylistLibraryWidget* playlist_library_ = nullptr;
    QWidget* playlist_page_ = nullptr;
    NowPlayingTicker* now_playing_ticker_ = nullptr;
    QProgressBar* stream_buffer_bar_ = nullptr;
    QDockWidget* stream_info_dock_ = nullptr;
    StreamInfoPanel* stream_info_panel_ = nullptr;
    CartWall* cart_wall_ = nullptr;
    CartWallWidget* cart_wall_widget_ = nullptr;
    DeckWidget* deck_ = nullptr;
    QDockWidget* cart_wall_dock_ = nullptr;
    BroadcasterLink* broadcaster_link_ = nullptr;
    MetadataExporter* metadata_exporter_ = nullptr;
    MetadataSocket* metadata_socket_ = nullptr;
    OnAirState* on_air_state_ = nullptr;
    OnAirIndicator* on_air_indicator_ = nullptr;
    BroadcastClock* broadcast_clock_ = nullptr;
    BroadcasterConfig broadcaster_config_;
    EventScheduler* scheduler_ = nullptr;
    // Plain: freed by the destructor, after the manager that hands it to
    // the plug-ins has unloaded them.
    PluginHostContext* plugin_host_context_ = nullptr;
    PluginManager* plugin_manager_ = nullptr;
    AutoDjEngine* autodj_ = nullptr;
    QToolButton* autodj_button_ = nullptr;
    ScanProgressDialog* scan_progress_dialog_ = nullptr;
    PreferencesDialog* preferences_dialog_ = nullptr;
    int64_t current_track_id_ = 0;
    // The library id of the track whose end the engine reported last, as
    // AutoDJ names it before it starts the next one; 0 once counted.
    int64_t ended_track_id_ = 0;
    // AutoDJ hand-overs that failed in a row; past the pre-queue's depth
    // AutoDJ is switched off instead of asked again.
    int autodj_failures_ = 0;
    QAction* autodj_action_ = nullptr;
    QAction* on_air_action_ = nullptr;
    QAction* scheduler_action_ = nullptr;
    bool stream_secure_ = false;
    // The current stream's last in-stream title and reported state; the
    // queue view shows them (a file's title never stands for a stream).
    QString stream_title_;
    StreamState stream_state_ = StreamState::Idle;
    bool stream_play_counted_ = false;
    // A stream failed: the engine's stop that follows keeps the error text.
    bool keep_stream_error_ = false;
    // The listener query still waiting for its reply: at most one is in
    // flight, so a status page that never answers cannot pile up requests.
    QPointer<QNetworkReply> status_reply_;
    QSplitter* main_splitter_ = nullptr;
    // The drop hint over the centre tabs, the dock the last snap tick saw
    // held over them and the 250 ms tick that runs while a dock floats.
    QWidget* snap_overlay_ = nullptr;
    QDockWidget* snap_pending_dock_ = nullptr;
    QTimer* snap_timer_ = nullptr;
    std::function<Qt::MouseButtons()> mouse_buttons_;
    VideoPlayerWidget* video_player_ = nullptr;
    QProgressBar* video_buffer_bar_ = nullptr;
    // The video status query still waiting for its reply (one in flight).
    QPointer<QNetworkReply> video_status_reply_;
    YtAudioResolver* yt_resolver_ = nullptr;
    QList<YtTrackInfo> yt_cache_tracks_;
    int yt_cache_index_ = 0;
    QString yt_cache_dir_;
    YtAudioResolver* yt_cache_resolver_ = nullptr;
    QPointer<QDialog> yt_cache_dialog_;
    QPointer<QProgressBar> yt_cache_progress_;
    QPointer<QLabel> yt_cache_label_;
    // Counts caching runs: a delayed next step of a run that was cancelled
    // or replaced does nothing.
    int yt_cache_run_ = 0;
    int yt_resolve_limit_ms_ = 0;
    int yt_download_limit_ms_ = 0;
    // No stored layout at the start: the media browser joins Stream Info's
    // group when it is first opened.
    bool group_browser_on_open_ = false;
    TrackIntelPanel* track_intel_panel_ = nullptr;
    AiTickerWidget* ai_ticker_ = nullptr;
    AiService* ai_service_ = nullptr;
    // The library id of the track the panel shows, 0 for none: an AutoDJ
    // hand-over does not start the same look-ups a second time.
    int64_t intel_track_id_ = 0;
    // The tracks whose cover the album art and the panel show (decoded or
    // still pending); empty for none.
    QString cover_path_;
    QString intel_cover_path_;

    // Not named by the layout above: the View entries that follow their
    // docks, the Output Device entries and the menus in bar order.
    QAction* cart_wall_action_ = nullptr;
    QAction* stream_info_action_ = nullptr;
    QAction* queue_panel_action_ = nullptr;
    QAction* bookmarks_action_ = nullptr;
    QAction* media_browser_action_ = nullptr;
    QAction* playlist_tab_action_ = nullptr;
    QAction* playlist_editor_action_ = nullptr;
    QAction* reset_layout_action_ = nullptr;
    QActionGroup* output_device_group_ = nullptr;
    std::array<QMenu*, size_t(Menu::Count)> menus_{};
    // Set while closeEvent runs its steps: a close that arrives meanwhile
    // (from an event loop a step runs) is ignored.
    bool closing_ = false;
    // The engine still calls into the spectrum widget.
    bool tap_installed_ = false;
};

// The artist of the browser's first selected row, or its album artist when
// the artist is empty; empty without a selection.
std::string selectedLibraryArtist(LibraryBrowserWidget* browser, LibraryModel* model, QSortFilterProxyModel* proxy);

}  // namespace qln
