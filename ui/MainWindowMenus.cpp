// MainWindow: the menu bar, the Output Device submenu and the Help entries.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QUrl>

#include <cstdio>

#include "audio/AudioSink.h"
#include "audio/PlayerEngine.h"
#include "browser/widgets/StationBrowserWidget.h"
#include "platform/AppVersion.h"
#include "platform/DesktopLauncher.h"
#include "ui/AboutDialog.h"
#include "ui/MainWindow.h"

namespace qln {

namespace {

const char* const kMenuTitles[] = {"&File", "&Library",   "&Controls", "&DSP",         "&Audio",
                                   "&View", "&Scheduler", "&Plugins",  "&Broadcaster", "&Help"};
static_assert(std::size(kMenuTitles) == size_t(MainWindow::Menu::Count));

// The platform's Quit keys without Ctrl+Q, which belongs to the Queue panel:
// one combination bound twice fires neither entry, and a stray key must not
// end a show.
QList<QKeySequence> quitKeys() {
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Quit);
    keys.removeAll(QKeySequence(Qt::CTRL | Qt::Key_Q));
    return keys;
}

}  // namespace

QMenu* MainWindow::menu(Menu which) {
    const size_t i = size_t(which);
    if (menus_[i]) return menus_[i];
    auto* created = new QMenu(QString::fromUtf8(kMenuTitles[i]), menuBar());
    QAction* before = nullptr;
    for (size_t j = i + 1; j < menus_.size() && !before; ++j)
        if (menus_[j]) before = menus_[j]->menuAction();
    if (before)
        menuBar()->insertMenu(before, created);
    else
        menuBar()->addMenu(created);
    menus_[i] = created;
    return created;
}

void MainWindow::buildMenus() {
    QAction* open = menu(Menu::File)->addAction(QStringLiteral("&Open File..."));
    open->setShortcut(QKeySequence::Open);
    connect(open, &QAction::triggered, this, &MainWindow::onOpenFile);
    menu(Menu::File)->addSeparator();
    QAction* preferences = menu(Menu::File)->addAction(QStringLiteral("&Preferences…"));
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(preferences, &QAction::triggered, this, &MainWindow::onPreferences);
    menu(Menu::File)->addSeparator();
    QAction* quit = menu(Menu::File)->addAction(QStringLiteral("&Quit"));
    quit->setShortcuts(quitKeys());
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    buildControlsMenu();
    buildDspMenu();
    buildOutputDeviceMenu(menu(Menu::Audio));
    buildBroadcastMenus();
    buildPluginMenu();

    // The panel entries find their docks when triggered: the docks are built
    // after the menus.
    QMenu* view = menu(Menu::View);
    auto panelEntry = [this, view](const QString& text, QDockWidget* MainWindow::*dock, bool checked) {
        QAction* a = view->addAction(text);
        a->setCheckable(true);
        a->setChecked(checked);
        connect(a, &QAction::triggered, this, [this, dock](bool on) {
            QDockWidget* d = this->*dock;
            if (!d) return;
            d->setVisible(on);
            if (on) d->raise();
        });
        return a;
    };
    cart_wall_action_ = panelEntry(QStringLiteral("&Cart Wall"), &MainWindow::cart_wall_dock_, false);
    cart_wall_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    stream_info_action_ = panelEntry(QStringLiteral("&Stream Info Panel"), &MainWindow::stream_info_dock_, false);
    queue_panel_action_ = panelEntry(QStringLiteral("&Queue Panel"), &MainWindow::queue_dock_, true);
    queue_panel_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    view->addSeparator();
    auto showPlaylistTab = [this] {
        if (center_tabs_ && playlist_page_) center_tabs_->setCurrentWidget(playlist_page_);
    };
    playlist_tab_action_ = view->addAction(QStringLiteral("&Playlist"));
    playlist_tab_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    playlist_tab_action_->setToolTip(QStringLiteral("Switch to the Playlist tab"));
    connect(playlist_tab_action_, &QAction::triggered, this, showPlaylistTab);
    // No key: Ctrl+Shift+E belongs to the 31-band graphic equaliser.
    playlist_editor_action_ = view->addAction(QStringLiteral("Playlist &Editor..."));
    playlist_editor_action_->setToolTip(QStringLiteral("Show the Playlist tab"));
    connect(playlist_editor_action_, &QAction::triggered, this, showPlaylistTab);
    buildPlaylistToolEntries(view);
    connect(view, &QMenu::aboutToShow, this, &MainWindow::updateViewEntries);
    view->addSeparator();
    bookmarks_action_ = panelEntry(QStringLiteral("&Bookmarks Panel"), &MainWindow::bookmarks_dock_, true);
    bookmarks_action_->setToolTip(QStringLiteral("Show/hide the Bookmarks left dock tab"));
    view->addSeparator();
    reset_layout_action_ = view->addAction(QStringLiteral("&Reset Panel Layout"));
    reset_layout_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_0));
    connect(reset_layout_action_, &QAction::triggered, this, &MainWindow::resetPanelLayout);
    buildStreamMenus();
    buildLibraryPopoutEntry();
    buildVideoMenus();
    buildCloudMenus();

    QMenu* help = menu(Menu::Help);
    QAction* docs = help->addAction(QStringLiteral("&Documentation"));
    // On X11 the "?" key already holds the Shift it needs, so Ctrl+Shift+?
    // arrives as Ctrl+?: both are bound.
    docs->setShortcuts({QKeySequence(QStringLiteral("Ctrl+Shift+?")), QKeySequence(QStringLiteral("Ctrl+?"))});
    connect(docs, &QAction::triggered, this, &MainWindow::openDocumentation);
    QAction* website = help->addAction(QStringLiteral("&Website"));
    connect(website, &QAction::triggered, this,
            [this] { openOnDesktop(QUrl(QString::fromLatin1(kWebsiteUrl)), QStringLiteral("the website")); });
    help->addSeparator();
    QAction* about = help->addAction(QStringLiteral("&About Quillon"));
    connect(about, &QAction::triggered, this, &MainWindow::showAbout);
}

void MainWindow::buildOutputDeviceMenu(QMenu* audio) {
    QMenu* devices = audio->addMenu(QStringLiteral("Output &Device"));
    output_device_group_ = new QActionGroup(this);
    output_device_group_->setExclusive(true);
    for (const AudioDeviceInfo& device : AudioSink::listOutputDevices()) {
        QString text = QString::fromStdString(device.name);
        if (device.isDefault) text += QStringLiteral(" (Default)");
        QAction* entry = devices->addAction(text);
        entry->setCheckable(true);
        entry->setData(device.index);
        entry->setProperty("isDefault", device.isDefault);
        output_device_group_->addAction(entry);
        const int index = device.index;
        connect(entry, &QAction::triggered, this, [this, index] {
            if (engine_) engine_->switchOutputDevice(index);
        });
    }
    checkOutputDevice(engine_ ? engine_->deviceIndex() : -1);
    // The mark follows the device in use, whoever switched it (this menu,
    // the stored settings, the preferences).
    if (engine_) connect(engine_, &PlayerEngine::outputDeviceChanged, this, &MainWindow::checkOutputDevice);
}

void MainWindow::checkOutputDevice(int deviceIndex) {
    QAction* match = nullptr;
    for (QAction* entry : output_device_group_->actions()) {
        const bool isDefault = entry->property("isDefault").toBool();
        if (entry->data().toInt() == deviceIndex || (deviceIndex < 0 && isDefault)) match = entry;
    }
    if (match) {
        match->setChecked(true);
    } else if (QAction* checked = output_device_group_->checkedAction()) {
        // A device that is not listed (gone since the start): nothing marked.
        output_device_group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        checked->setChecked(false);
        output_device_group_->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    }
}

QString MainWindow::documentationPath(const QString& programDir) {
    for (const char* relative :
         {"/../Resources/docs/index.html", "/docs/index.html", "/../../docs/index.html", "/../../../docs/index.html"}) {
        const QFileInfo candidate(programDir + QLatin1String(relative));
        if (candidate.isFile()) return QDir::cleanPath(candidate.absoluteFilePath());
    }
    return QString();
}

void MainWindow::openDocumentation() {
    const QString manual = documentationPath(QCoreApplication::applicationDirPath());
    if (manual.isEmpty()) {
        openOnDesktop(QUrl(QString::fromLatin1(kWebsiteUrl)), QStringLiteral("the documentation"));
        return;
    }
    StationBrowserWidget* window =
        openWebWindow(QUrl::fromLocalFile(manual).toString(), QStringLiteral("Quillon Documentation"));
    window->setWindowTitle(QStringLiteral("Quillon — Documentation"));
    window->resize(1100, 800);
}

StationBrowserWidget* MainWindow::openWebWindow(const QString& url, const QString& name) {
    // A window of its own that belongs to this one: it neither keeps the
    // program running once the main window has closed nor outlives it.
    auto* window = new StationBrowserWidget(url, name, this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    window->show();
    return window;
}

void MainWindow::openOnDesktop(const QUrl& url, const QString& what) {
    // A desktop with no browser (or none configured) takes nothing: the user
    // is told where to go instead of the entry doing nothing.
    if (DesktopLauncher::current().openUrl(url)) return;
    std::fprintf(stderr, "[MainWindow] Nothing could open %s\n", url.toDisplayString().toUtf8().constData());
    statusBar()->showMessage(
        QStringLiteral("Could not open %1: no program to open %2").arg(what, url.toDisplayString()), 8000);
}

void MainWindow::updateViewEntries() {
    // Switching to the Playlist tab shows nothing new while it is the only
    // page of the centre: the entries come with the other pages.
    const bool otherPages = center_tabs_ && center_tabs_->count() > 1;
    playlist_tab_action_->setVisible(otherPages);
    playlist_editor_action_->setVisible(otherPages);
    reset_layout_action_->setToolTip(QStringLiteral("Reset all panels to default: %1").arg(layoutSummary(false)));
}

void MainWindow::showAbout() {
    auto* dialog = new AboutDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

}  // namespace qln
