// MainWindow: construction of the window and of the objects it owns, in the
// order the rest of the program relies on, and the audio tap.
#include "ui/MainWindow.h"

#include <QAction>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QMenu>
#include <QNetworkReply>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

#include "audio/PlayerEngine.h"
#include "broadcast/BroadcasterLink.h"
#include "broadcast/CartWall.h"
#include "broadcast/EventScheduler.h"
#include "broadcast/MetadataExporter.h"
#include "broadcast/MetadataSocket.h"
#include "broadcast/OnAirState.h"
#include "broadcast/widgets/CartWallWidget.h"
#include "cloud/widgets/CloudBrowserWidget.h"
#include "library/AlbumArtCache.h"
#include "library/AlbumArtLoader.h"
#include "library/AutoDjEngine.h"
#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/PlaylistQueue.h"
#include "library/widgets/ScanProgressDialog.h"
#include "platform/AppPaths.h"
#include "platform/AppVersion.h"
#include "tools/LibraryBrowserWidget.h"
#include "library/widgets/AlbumArtWidget.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "ui/DeckWidget.h"
#include "ui/NowPlayingTicker.h"
#include "ui/QueueListWidget.h"
#include "ui/SpectrumWidget.h"
#include "ui/TransportBar.h"
#include "ui/VuMeterWidget.h"

namespace qln {

MainWindow::MainWindow(PlayerEngine* engine, QWidget* parent) : QMainWindow(parent), engine_(engine) {
    setWindowTitle(QStringLiteral("Quillon v") + QString::fromLatin1(kAppVersion));
    setMinimumSize(900, 500);
    resize(1000, 650);
    setDockOptions(AnimatedDocks | AllowNestedDocks | AllowTabbedDocks | GroupedDragging);

    initLibrary();

    library_model_ = new LibraryModel(library_, this);
    playlist_model_ = new PlaylistModel(library_, this);
    queue_ = new PlaylistQueue(this);
    queue_->setModel(playlist_model_);

    buildCentralArea();

    // AutoDJ connects the engine's end of track to itself here, before the
    // window does: it starts the next track before the window counts a play.
    autodj_ = new AutoDjEngine(library_, engine_, this);
    connectAutoDj();

    buildMenus();
    buildStatusBar();
    applyTheme();

    buildDocks();

    // The deck hears a new track before the window's own slots.
    deck_ = new DeckWidget(centralWidget());
    deck_->setHeaderHidden(true);
    deck_->setFixedHeight(52);
    if (engine_) deck_->attachEngine(engine_);
    auto* central = static_cast<QVBoxLayout*>(centralWidget()->layout());
    central->insertWidget(central->indexOf(spectrum_), deck_, 0);
    attachAiTicker();

    broadcaster_link_ = new BroadcasterLink(this);
    metadata_exporter_ = new MetadataExporter();
    // A track change must not wait for the disk.
    metadata_exporter_->setBackgroundWrites(true);
    metadata_socket_ = new MetadataSocket(this);
    on_air_state_ = new OnAirState(broadcaster_link_, metadata_exporter_, metadata_socket_, this);
    connectBroadcast();

    scheduler_ = new EventScheduler(this);
    connectScheduler();
    buildPluginHost();

    connectTransport();
    connectEngine();
    installAudioTap();
    buildQueueMenus();
    connectLibraryAndQueue();
    createAiService();

    restoreLayout();
    // A layout saved by an earlier version may show the empty stand-in dock.
    if (isPlaceholder(playlist_dock_)) playlist_dock_->hide();
    updateViewEntries();
    reportLibraryState();
    loadAppSettings();
}

MainWindow::~MainWindow() {
    // The engine lives on after the window: its audio thread must be out of
    // the spectrum widget before the widget goes.
    removeAudioTap();
    // A listener query still in flight goes with the window: its end must
    // not reach a window that is half destroyed.
    if (status_reply_) status_reply_->disconnect(this);
    if (video_status_reply_) video_status_reply_->disconnect(this);
    // Docks report themselves hidden as they go: a closed library window
    // must not move the library into a window that is half destroyed.
    for (QDockWidget* dock : {library_dock_, media_browser_dock_})
        if (dock) dock->disconnect(this);
    // The player goes first, popped out (a window without a parent) or not:
    // its native picture window must be gone before the window's own
    // backing store is torn down.
    delete video_player_;
    video_player_ = nullptr;
    // A popped-out cloud browser is a window without a parent.
    if (cloud_browser_ && !cloud_browser_->parent()) {
        delete cloud_browser_;
        cloud_browser_ = nullptr;
    }
    // The on-air state uses the exporter; both go before the plain objects.
    delete on_air_state_;
    on_air_state_ = nullptr;
    delete metadata_exporter_;
    destroyPluginHost();
}

void MainWindow::initLibrary() {
    library_ = new MediaLibrary(AppPaths::file("library.db").toStdString(), this);
    library_->open();
    scan_progress_dialog_ = new ScanProgressDialog(this);
    scan_progress_dialog_->attachLibrary(library_);
    connect(library_, &MediaLibrary::scanStarted, this, [this] {
        scan_progress_dialog_->present();
        statusBar()->showMessage(QStringLiteral("Scanning library…"));
    });
    connect(library_, &MediaLibrary::scanProgress, this, &MainWindow::onLibraryScanProgress);
    connect(library_, &MediaLibrary::scanFinished, this, &MainWindow::onLibraryScanFinished);
    art_loader_ = new AlbumArtLoader(std::make_shared<AlbumArtCache>(AppPaths::file("art_cache").toStdString()), this);
    connect(art_loader_, &AlbumArtLoader::coverReady, this, &MainWindow::onCoverReady);
}

void MainWindow::buildCentralArea() {
    auto* central = new QWidget(this);
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    main_splitter_ = new QSplitter(Qt::Horizontal, central);
    main_splitter_->setChildrenCollapsible(false);

    auto* left = new QWidget(main_splitter_);
    left->setMinimumWidth(220);
    left->setMaximumWidth(320);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    album_art_ = new AlbumArtWidget(left);
    album_art_->setFixedSize(160, 160);
    leftLayout->addWidget(album_art_, 0, Qt::AlignHCenter);
    buildTrackIntelPanel(left, leftLayout);
    main_splitter_->addWidget(left);

    auto* centre = new QWidget(main_splitter_);
    auto* centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(4, 4, 4, 0);
    centreLayout->setSpacing(4);
    center_tabs_ = new QTabWidget(centre);
    buildVideoTab();

    // The library browser shows the model through this proxy, which sorts by
    // the model's own sort keys.
    library_proxy_ = new QSortFilterProxyModel(this);
    library_proxy_->setSourceModel(library_model_);
    library_proxy_->setSortRole(LibraryModel::SortRole);
    library_browser_ = new LibraryBrowserWidget(library_model_, library_proxy_, library_, this);
    center_tabs_->addTab(library_browser_, QIcon(":/icons/folder.svg"), QStringLiteral("Library"));
    connectLibraryBrowser();

    playlist_page_ = new QWidget(center_tabs_);
    auto* playlistSplitter = new QSplitter(Qt::Horizontal, playlist_page_);
    playlist_table_ = new QTableView(playlistSplitter);
    playlist_table_->setModel(playlist_model_);
    playlist_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    playlist_table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    playlist_table_->setDragEnabled(true);
    playlist_table_->setAcceptDrops(true);
    playlist_table_->setDropIndicatorShown(true);
    playlist_table_->setDragDropMode(QAbstractItemView::DragDrop);
    playlist_table_->setDefaultDropAction(Qt::CopyAction);
    playlist_table_->setAlternatingRowColors(true);
    playlist_table_->horizontalHeader()->setStretchLastSection(true);
    playlist_table_->verticalHeader()->setDefaultSectionSize(24);
    playlist_table_->verticalHeader()->hide();
    playlist_table_->setShowGrid(false);
    playlist_table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(playlist_table_, &QTableView::customContextMenuRequested, this, &MainWindow::showPlaylistTableContextMenu);
    playlistSplitter->addWidget(playlist_table_);
    playlistSplitter->setStretchFactor(playlistSplitter->indexOf(playlist_table_), 1);
    buildPlaylistLibrary(playlistSplitter);
    auto* pageLayout = new QVBoxLayout(playlist_page_);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    pageLayout->addWidget(playlistSplitter);
    center_tabs_->addTab(playlist_page_, QIcon(":/icons/playlist.svg"), QStringLiteral("Playlist"));

    bookmarks_list_ = new QListWidget(this);
    bookmarks_list_->setAlternatingRowColors(true);
    bookmarks_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    bookmarks_list_->setStyleSheet("QListWidget::item { padding: 6px 8px; font-size: 13px; }");
    bookmarks_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    bookmarks_list_->setToolTip(QStringLiteral("Stream bookmarks — double-click to play"));
    connect(bookmarks_list_, &QListWidget::itemDoubleClicked, this, &MainWindow::onBookmarkDoubleClick);
    connect(bookmarks_list_, &QWidget::customContextMenuRequested, this, &MainWindow::onBookmarkContextMenu);
    buildCloudTab();

    centreLayout->addWidget(center_tabs_, 1);
    main_splitter_->addWidget(centre);
    main_splitter_->setStretchFactor(0, 0);
    main_splitter_->setStretchFactor(1, 1);
    centralLayout->addWidget(main_splitter_, 1);

    buildBottomArea(central);
    setCentralWidget(central);
}

void MainWindow::buildBottomArea(QWidget* central) {
    auto* layout = central->layout();
    spectrum_ = new SpectrumWidget(central);
    spectrum_->setFixedHeight(80);
    layout->addWidget(spectrum_);
    now_playing_ticker_ = new NowPlayingTicker(central);
    now_playing_ticker_->hide();
    layout->addWidget(now_playing_ticker_);
    stream_buffer_bar_ = new QProgressBar(central);
    stream_buffer_bar_->setFixedHeight(6);
    stream_buffer_bar_->setTextVisible(false);
    stream_buffer_bar_->setRange(0, 100);
    stream_buffer_bar_->hide();
    layout->addWidget(stream_buffer_bar_);
    vu_meter_ = new VuMeterWidget(central);
    vu_meter_->setFixedHeight(64);
    layout->addWidget(vu_meter_);
    transport_bar_ = new TransportBar(central);
    layout->addWidget(transport_bar_);

    auto* autoDjBar = new QWidget(central);
    autoDjBar->setObjectName("AutoDjBar");
    autoDjBar->setFixedHeight(36);
    auto* barLayout = new QHBoxLayout(autoDjBar);
    barLayout->setContentsMargins(6, 2, 6, 2);
    barLayout->setSpacing(8);
    autodj_button_ = new QToolButton(autoDjBar);
    autodj_button_->setObjectName("AutoDjBtn");
    autodj_button_->setCheckable(true);
    autodj_button_->setChecked(false);
    autodj_button_->setIcon(QIcon(":/icons/autodj_off.svg"));
    autodj_button_->setIconSize(QSize(64, 26));
    autodj_button_->setAutoRaise(true);
    autodj_button_->setToolTip(QStringLiteral("AutoDJ OFF — click to enable automatic track scheduling"));
    connect(autodj_button_, &QToolButton::toggled, this, &MainWindow::onToggleAutoDj);
    barLayout->addWidget(autodj_button_);
    barLayout->addStretch(1);
    layout->addWidget(autoDjBar);
}

void MainWindow::connectLibraryAndQueue() {
    auto reloadLibraryView = [this] {
        library_model_->onLibraryChanged();
        library_proxy_->invalidate();
        library_browser_->tableView()->viewport()->update();
    };
    connect(library_, &MediaLibrary::libraryChanged, this, reloadLibraryView);
    connect(library_, &MediaLibrary::artistIntelChanged, this, reloadLibraryView);
    connect(playlist_table_, &QTableView::doubleClicked, this, &MainWindow::onPlaylistDoubleClick);
    queue_list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(queue_list_, &QListWidget::customContextMenuRequested, this, &MainWindow::showQueueContextMenu);
    connect(playlist_model_, &PlaylistModel::playlistChanged, this, &MainWindow::refreshQueueView);
    refreshBookmarksView();
    connect(library_, &MediaLibrary::streamFavoritesChanged, this, &MainWindow::refreshBookmarksView);
    if (!engine_) return;
    // A new track reaches the deck, then the window's display, then the
    // queue view, and only then the on-air side: what goes on air matches
    // what the window already shows.
    connect(engine_, &PlayerEngine::trackChanged, this, &MainWindow::refreshQueueView);
    connect(engine_, &PlayerEngine::trackChanged, this, &MainWindow::pushNowPlayingToOnAir);
}

void MainWindow::buildQueueMenus() {
    QMenu* file = menu(Menu::File);
    auto* import = new QAction(QStringLiteral("&Import Playlist..."), file);
    import->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    // After "&Open File...", before the first separator.
    QAction* before = nullptr;
    for (QAction* a : file->actions())
        if (a->isSeparator()) {
            before = a;
            break;
        }
    file->insertAction(before ? before : file->actions().value(0), import);
    connect(import, &QAction::triggered, this, &MainWindow::onImportPlaylist);
    buildLibraryMenus();
}

void MainWindow::installAudioTap() {
    if (!engine_ || !spectrum_) return;
    SpectrumWidget* spectrum = spectrum_;
    engine_->setAudioTap([spectrum](const float* samples, size_t frames, int channels) {
        spectrum->pushSamples(samples, frames, channels);
    });
    tap_installed_ = true;
}

void MainWindow::removeAudioTap() {
    // setAudioTap returns once the audio thread can no longer be inside the
    // old tap.
    if (!engine_ || !tap_installed_) return;
    engine_->setAudioTap(AudioTap());
    tap_installed_ = false;
}

}  // namespace qln
