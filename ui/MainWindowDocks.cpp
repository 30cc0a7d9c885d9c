// MainWindow: the docks, their title-bar double click, dropping a floating
// dock onto the centre tabs and the layout reset.
#include <QAction>
#include <QDockWidget>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "broadcast/CartWall.h"
#include "broadcast/widgets/CartWallWidget.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "platform/SettingsStore.h"
#include "tools/LibraryBrowserWidget.h"
#include "ui/DockSnapTick.h"
#include "ui/MainWindow.h"
#include "ui/QueueListWidget.h"
#include "ui/StreamInfoPanel.h"

namespace qln {

namespace {

// Puts a floating dock back into the window when the title bar the window
// system draws for it is double-clicked (Qt docks only react to double
// clicks on their own title bar). Every other event passes unchanged.
class DockFloatFilter : public QObject {
public:
    // The filter belongs to parent, here the main window, so nobody has to keep or delete it. It
    // holds the dock as a plain pointer and relies on the dock staying alive while events arrive.
    DockFloatFilter(QDockWidget* dock, QObject* parent) : QObject(parent), dock_(dock) {
        dock_->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != dock_ || event->type() != QEvent::NonClientAreaMouseButtonDblClick)
            return QObject::eventFilter(watched, event);
        // The double click is consumed even if the dock is not floating, so the window system's
        // own reaction, such as maximising, does not follow.
        if (dock_->isFloating()) dock_->setFloating(false);
        return true;
    }

private:
    QDockWidget* dock_;
};

}  // namespace

// Qt's saveState and restoreState match docks by object name, so each name must be unique and stay
// the same between releases, or a stored layout no longer finds its dock. A null content is
// allowed and leaves the dock empty for a later setWidget.
QDockWidget* MainWindow::makeDock(const QString& title, const QString& objectName, QWidget* content,
                                  Qt::DockWidgetArea area) {
    auto* dock = new QDockWidget(title, this);
    dock->setObjectName(objectName);
    if (content) dock->setWidget(content);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                      QDockWidget::DockWidgetFloatable);
    addDockWidget(area, dock);
    return dock;
}

// The order matters: the left docks must exist before they are tabbed together, and every dock
// before connectPanelEntries and the double-click filters use the pointers. bookmarks_list_,
// center_tabs_ and the panel actions have to be created before this runs.
void MainWindow::buildDocks() {
    stream_info_panel_ = new StreamInfoPanel(this);
    stream_info_dock_ = makeDock("Stream Info", "StreamInfoDock", stream_info_panel_, Qt::RightDockWidgetArea);
    stream_info_dock_->hide();

    cart_wall_ = new CartWall(4, 8, 44100, 2, this);
    // Its Escape (stop all carts) acts only while the focus is inside the
    // wall, so the window's own Escape entries keep the key elsewhere.
    cart_wall_widget_ = new CartWallWidget(cart_wall_, this);
    cart_wall_dock_ = makeDock("Cart Wall", "CartWallDock", cart_wall_widget_, Qt::BottomDockWidgetArea);
    cart_wall_dock_->hide();
    connectCartWall();

    queue_list_ = new QueueListWidget(this);
    queue_list_->setAlternatingRowColors(true);
    queue_list_->setSelectionMode(QAbstractItemView::SingleSelection);
    queue_list_->setStyleSheet("QListWidget::item { padding: 6px 8px; font-size: 13px; }");
    queue_list_->setAcceptDrops(true);
    // DropOnly lets the list accept tracks but never start a drag, and the copy action below means
    // the source is not asked to remove what was dragged.
    queue_list_->setDragDropMode(QAbstractItemView::DropOnly);
    queue_list_->setDefaultDropAction(Qt::CopyAction);
    queue_list_->setToolTip(QStringLiteral("Playback queue — drag tracks from Library to add"));
    queue_list_->dropHandler = [this](const QByteArray& bytes) { addDroppedTrackIdsToQueue(bytes); };
    connect(queue_list_, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { onQueueDoubleClick(queue_list_->row(item)); });
    queue_list_->setMinimumWidth(180);
    queue_dock_ = makeDock("Queue", "QueueDock", queue_list_, Qt::LeftDockWidgetArea);
    playlist_dock_ = makeDock("Playlist", "PlaylistDock", nullptr, Qt::LeftDockWidgetArea);
    // A bare QWidget without children is exactly what isPlaceholder recognises, so the layout
    // reset keeps this dock hidden until it gets real content.
    playlist_dock_->setWidget(new QWidget(playlist_dock_));
    playlist_dock_->hide();
    bookmarks_dock_ = makeDock("Bookmarks", "BookmarksDock", bookmarks_list_, Qt::LeftDockWidgetArea);
    tabifyLeftDocks();
    // Tabbed docks share one area, so giving the queue 320 pixels sets the width of the whole left
    // group.
    resizeDocks({queue_dock_}, {320}, Qt::Horizontal);

    library_dock_ = makeDock("Media Library", "LibraryDock", nullptr, Qt::RightDockWidgetArea);
    library_dock_->hide();
    connectLibraryPopout();
    // This call has to leave media_browser_dock_ set, because the next line uses it unchecked.
    buildMediaBrowser();
    media_browser_dock_->hide();
    // Floating either dock, or docking it again, starts the snap tick.
    for (QDockWidget* dock : {library_dock_, media_browser_dock_})
        connect(dock, &QDockWidget::topLevelChanged, this, [this] {
            // The timer is made last, in buildSnapOverlay, so a dock that changes state before
            // then finds it null. Starting a running timer only restarts its interval.
            if (snap_timer_) snap_timer_->start();
        });
    // On a first run the browser shares the right-hand group with Stream
    // Info, in front; a stored layout keeps its own arrangement. The group is
    // formed when the browser is first opened: a group of two hidden docks
    // would leave its empty tab bar standing in the window.
    group_browser_on_open_ = !SettingsStore::open().contains("mainwindow/state");

    connectPanelEntries();
    for (QDockWidget* dock : {queue_dock_, playlist_dock_, bookmarks_dock_, stream_info_dock_, cart_wall_dock_,
                              library_dock_, media_browser_dock_})
        new DockFloatFilter(dock, this);
    buildSnapOverlay();
}

// The overlay is a child of the centre tabs, so its geometry is in their coordinates, and clicks
// pass through it to the tab bar underneath.
void MainWindow::buildSnapOverlay() {
    snap_overlay_ = new QWidget(center_tabs_);
    snap_overlay_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A plain widget paints a style sheet's background only when told to.
    snap_overlay_->setAttribute(Qt::WA_StyledBackground);
    snap_overlay_->setStyleSheet("background: rgba(29,185,84,110); border: 2px dashed #1db954; border-radius: 4px;");
    auto* layout = new QVBoxLayout(snap_overlay_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QStringLiteral("↓  Release to embed as tab"), snap_overlay_);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("color: white; font-weight: bold; font-size: 12px; background: transparent;");
    layout->addWidget(label);
    // Without this the overlay would appear together with its parent when the window is first
    // shown.
    snap_overlay_->hide();

    snap_timer_ = new QTimer(this);
    snap_timer_->setObjectName(QStringLiteral("DockSnapTimer"));
    // Four checks a second: a release is noticed up to 250 ms late. The timer is not started here;
    // a dock's topLevelChanged does that.
    snap_timer_->setInterval(250);
    connect(snap_timer_, &QTimer::timeout, this, &MainWindow::onCheckDockSnap);
}

// Replaces where the snap tick reads the mouse buttons from. An empty function brings back
// QGuiApplication's own state.
void MainWindow::setMouseButtonsSource(std::function<Qt::MouseButtons()> source) {
    mouse_buttons_ = std::move(source);
}

// Each tick gathers the dock's state, the drop zone and the left button, lets DockSnapTick::decide
// judge them and then carries out its answer. snap_pending_dock_ is the only memory from one tick
// to the next.
void MainWindow::onCheckDockSnap() {
    // Only the media browser snaps; the library goes back through its own
    // toggle or by closing its window.
    QDockWidget* dock = media_browser_dock_;
    const bool candidate = dock && center_tabs_ && dock->isVisible() && dock->isFloating();
    QRect zone;
    if (candidate) {
        // The zone spans the full width of the tabs and reaches kZoneBelowTabBar pixels below the
        // tab bar: with tabs 800 wide and a bar 30 high it is 800 by 30 plus that constant.
        zone = QRect(0, 0, center_tabs_->width(), center_tabs_->tabBar()->height() + DockSnapTick::kZoneBelowTabBar);
        if (snap_overlay_) snap_overlay_->setGeometry(zone);
        // The overlay needed the zone in the tabs' coordinates, but a floating dock's geometry is
        // in screen coordinates, so the zone is moved only after the overlay has taken it.
        zone.moveTopLeft(center_tabs_->mapToGlobal(QPoint(0, 0)));
    }
    const Qt::MouseButtons buttons = mouse_buttons_ ? mouse_buttons_() : QGuiApplication::mouseButtons();
    const DockSnapTick tick =
        DockSnapTick::decide(candidate, candidate ? DockSnapTick::titleStripOf(dock->geometry()) : QRect(), zone,
                             buttons.testFlag(Qt::LeftButton), snap_pending_dock_ != nullptr);
    if (tick.stopTimer && snap_timer_) snap_timer_->stop();
    if (snap_overlay_) {
        if (tick.showHint) {
            snap_overlay_->raise();
            snap_overlay_->show();
        } else {
            snap_overlay_->hide();
        }
    }
    // The dock remembered by the previous tick is read before this tick overwrites it, since the
    // embedding tick acts on that earlier dock. The new state is stored before embedding starts
    // moving widgets.
    QDockWidget* target = snap_pending_dock_;
    snap_pending_dock_ = tick.pending ? dock : nullptr;
    if (tick.embed && target) embedDockAsTab(target);
}

// The library takes the same path as closing its window. Any other dock than the media browser is
// ignored.
void MainWindow::embedDockAsTab(QDockWidget* dock) {
    if (dock && dock == library_dock_) {
        onLibraryDockClosed();
        return;
    }
    if (!dock || dock != media_browser_dock_ || !moveMediaBrowserToTab()) return;
    center_tabs_->setCurrentWidget(media_browser_);
    // The floating dock was a window of its own, so the main window is brought forward to show the
    // new tab.
    raise();
    activateWindow();
}

bool MainWindow::mediaBrowserInTab() const {
    return media_browser_ && center_tabs_ && center_tabs_->indexOf(media_browser_) >= 0;
}

// Can be called again when the browser is already a tab: it then adds nothing and still returns
// true. False means one of the widgets does not exist.
bool MainWindow::moveMediaBrowserToTab() {
    if (!media_browser_ || !media_browser_dock_ || !center_tabs_) return false;
    // The dock lets go of the browser before the tabs take it, so it does not keep as content a
    // widget that lives elsewhere.
    if (media_browser_dock_->widget() == media_browser_) media_browser_dock_->setWidget(nullptr);
    media_browser_dock_->hide();
    if (!mediaBrowserInTab())
        center_tabs_->addTab(media_browser_, QIcon(":/icons/playlist.svg"), QStringLiteral("Radio"));
    return true;
}

// The link runs one way, from dock to menu mark. Qt also reports a tabbed dock as invisible when
// another tab covers it, so the Queue mark clears while Bookmarks is in front.
void MainWindow::connectPanelEntries() {
    const std::pair<QDockWidget*, QAction*> entries[] = {
        {cart_wall_dock_, cart_wall_action_},         {stream_info_dock_, stream_info_action_},
        {queue_dock_, queue_panel_action_},           {bookmarks_dock_, bookmarks_action_},
        {media_browser_dock_, media_browser_action_},
    };
    for (const auto& [dock, action] : entries)
        connect(dock, &QDockWidget::visibilityChanged, action, &QAction::setChecked);
}

void MainWindow::tabifyLeftDocks() {
    tabifyDockWidget(queue_dock_, playlist_dock_);
    tabifyDockWidget(queue_dock_, bookmarks_dock_);
    // Tabbing can leave another dock in front, so the queue is raised last.
    queue_dock_->raise();
}

bool MainWindow::isPlaceholder(const QDockWidget* dock) {
    const QWidget* content = dock ? dock->widget() : nullptr;
    return !content || (content->metaObject() == &QWidget::staticMetaObject && content->children().isEmpty());
}

QString MainWindow::layoutSummary(bool message) const {
    QStringList left;
    for (const QDockWidget* dock : {queue_dock_, playlist_dock_, bookmarks_dock_})
        if (dock && !isPlaceholder(dock)) left << dock->windowTitle();
    QStringList centre;
    for (int i = 0; center_tabs_ && i < center_tabs_->count(); ++i) centre << center_tabs_->tabText(i);
    const QString pages = centre.join('/');
    if (message) return QStringLiteral("%1 tabified on left · %2 in center").arg(left.join('/'), pages);
    return QStringLiteral("%1 tabified on left, %2 as center %3")
        .arg(left.join('/'), pages, centre.size() == 1 ? QStringLiteral("tab") : QStringLiteral("tabs"));
}

// Snapping is cancelled first so no pending drop acts on docks being moved. Docking a floating
// media browser below starts the timer again, but the next tick then finds no candidate. The cart
// wall is left where it is.
void MainWindow::resetPanelLayout() {
    if (snap_timer_) snap_timer_->stop();
    snap_pending_dock_ = nullptr;
    if (snap_overlay_) snap_overlay_->hide();
    if (library_popped_out_ && library_browser_) setLibraryPoppedOut(false);
    if (mediaBrowserInTab() && media_browser_dock_) {
        // removeTab does not delete the page, so the same browser widget goes back into its dock.
        center_tabs_->removeTab(center_tabs_->indexOf(media_browser_));
        media_browser_dock_->setWidget(media_browser_);
        // A page that was not the current tab stays hidden after removal and would leave the dock
        // blank when it is next opened.
        media_browser_->show();
    }
    for (QDockWidget* dock : {queue_dock_, playlist_dock_, bookmarks_dock_}) {
        addDockWidget(Qt::LeftDockWidgetArea, dock);
        dock->setFloating(false);
        // A stand-in dock stays hidden: the reset shows no empty panel.
        dock->setVisible(!isPlaceholder(dock));
    }
    tabifyLeftDocks();
    resizeDocks({queue_dock_}, {320}, Qt::Horizontal);
    for (QDockWidget* dock : {media_browser_dock_, stream_info_dock_}) {
        if (!dock) continue;
        addDockWidget(Qt::RightDockWidgetArea, dock);
        dock->setFloating(false);
        dock->hide();
    }
    if (library_browser_ && center_tabs_->indexOf(library_browser_) >= 0)
        center_tabs_->setCurrentWidget(library_browser_);
    // Saved last, once all docks are in place.
    saveLayout();
    statusBar()->showMessage(QStringLiteral("Layout reset: ") + layoutSummary(true), 3000);
}

}  // namespace qln
