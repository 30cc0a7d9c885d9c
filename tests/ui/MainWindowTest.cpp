// The main window as built: docks, layout, menus and shortcuts, theme,
// status bar, the layout reset, the floating-dock double click, the output
// device marks, Help and About. Offscreen, on the real engine and library.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>
#include <memory>

#include "WindowTestSupport.h"
#include "audio/AudioSink.h"
#include "audio/PlayerEngine.h"
#include "broadcast/widgets/BroadcastClock.h"
#include "broadcast/widgets/CartWallWidget.h"
#include "broadcast/widgets/OnAirIndicator.h"
#include "library/TrackIdsMime.h"
#include "platform/AppVersion.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/TestMain.h"
#include "tools/LibraryBrowserWidget.h"
#include "ui/AboutDialog.h"
#include "ui/MainWindow.h"
#include "ui/QueueListWidget.h"
#include "ui/StreamInfoPanel.h"

using namespace qln;
using namespace qln::test;

namespace {

// "text[shortcut]{check}" per entry, "-" per separator, "text>" for a submenu.
QString describe(QMenu* menu) {
    // Text keeps its ampersands, so the expected strings check mnemonics too. An unchecked AutoDJ
    // entry comes out as "Toggle &AutoDJ[Ctrl+Shift+D]{off}", one without a key as "Bookmark This
    // Stream[]".
    QStringList parts;
    for (QAction* a : menu->actions()) {
        // Hidden entries go before separators are judged, so a group whose entries are all hidden
        // leaves one "-" between its neighbours and not two.
        if (!a->isVisible()) continue;
        if (a->isSeparator()) {
            // A separator at the top or after another is dropped. One at the very end stays as
            // "|-" and would fail against the expected string.
            if (!parts.isEmpty() && parts.last() != "-") parts << "-";  // as the menu shows them
            continue;
        }
        // A submenu gives only its title and is not entered, so the Audio row does not depend on
        // the output devices of the machine.
        if (a->menu()) {
            parts << a->text() + ">";
            continue;
        }
        // Portable text spells keys the same under every language. Only the first shortcut of an
        // entry shows here; shortcutsAreUnique and everyShortcutActs go through all of them.
        QString d = a->text() + "[" + a->shortcut().toString(QKeySequence::PortableText) + "]";
        if (a->isCheckable()) d += a->isChecked() ? "{on}" : "{off}";
        parts << d;
    }
    return parts.join("|");
}

QStringList menuTitles(MainWindow& window) {
    QStringList titles;
    for (QAction* a : window.menuBar()->actions()) titles << a->text();
    return titles;
}

// Where the window's own background shows: inside the centre column's
// margin, left of the tabs.
QColor backgroundPixel(MainWindow& window) {
    // The window must be shown and laid out first, as themeChoice does, or the tabs have no
    // settled place. The point lies 2 pixels left of the tabs' edge and 10 below their top, and is
    // mapped to window coordinates because the whole window is grabbed.
    auto* tabs = window.centralWidget()->findChild<QTabWidget*>();
    const QPoint p = tabs->mapTo(&window, QPoint(-2, 10));
    return pixel(window.grab().toImage(), p.x(), p.y());
}

}  // namespace

// Each test, and each data row, runs with its own home folder and engine from init(). The window
// is left to make(), called by the test itself, because the window reads its settings and library
// while it is built: a test that needs a theme or a broken library puts them in place first. Tests
// that look at geometry, focus or keys also call showActive() before checking.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void dockTable_data();
    void dockTable();
    void startArrangement();
    void menuTree_data();
    void menuTree();
    void laterMenusTakeTheirPlace();
    void menusFitTheDefaultSize_data();
    void menusFitTheDefaultSize();
    void shortcutsAreUnique();
    void outputDeviceMark();
    void themeChoice_data();
    void themeChoice();
    void sheetsParse_data();
    void sheetsParse();
    void resources_data();
    void resources();
    void resetAfterMovingDocks();
    void titleBarDoubleClick();
    void statusBarReady();
    void aboutPage();
    void aboutLinks_data();
    void aboutLinks();
    void helpEntries();
    void documentationPath();
    void queueDropHook();
    void playlistEntriesNeedAnotherPage();
    void everyShortcutActs();
    void noStrayMnemonics();

private:
    // Declared before window_, which holds a bare pointer to the engine: members are destroyed in
    // reverse order, so the window goes first here as it does in cleanup().
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    // Builds the window without showing it. Call it once per test: a second call builds the new
    // window while the old one still lives, then destroys the old one and leaves earlier
    // references to it dangling.
    MainWindow& make() {
        window_ = std::make_unique<MainWindow>(engine_.get());
        return *window_;
    }
};

void MainWindowTest::init() {
    // The home comes first, so that neither the engine nor the window made later starts with what
    // an earlier test left.
    freshHome(currentTestName());
    engine_ = std::make_unique<PlayerEngine>();
}

void MainWindowTest::cleanup() {
    // The window uses the engine through a bare pointer, so it must be gone before the engine is.
    // A test that never called make() has a null window_ here, and the reset does nothing.
    window_.reset();
    engine_.reset();
}

void MainWindowTest::dockTable_data() {
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("area");
    QTest::addColumn<bool>("shownAtStart");
    // The class name as the meta-object gives it, so the program's own widgets carry their
    // namespace and Qt's do not.
    QTest::addColumn<QString>("content");
    QTest::newRow("stream info") << "StreamInfoDock"
                                 << "Stream Info" << int(Qt::RightDockWidgetArea) << false << "qln::StreamInfoPanel";
    QTest::newRow("cart wall") << "CartWallDock"
                               << "Cart Wall" << int(Qt::BottomDockWidgetArea) << false << "qln::CartWallWidget";
    QTest::newRow("queue") << "QueueDock"
                           << "Queue" << int(Qt::LeftDockWidgetArea) << true << "qln::QueueListWidget";
    QTest::newRow("playlist") << "PlaylistDock"
                              << "Playlist" << int(Qt::LeftDockWidgetArea) << false << "QWidget";
    QTest::newRow("bookmarks") << "BookmarksDock"
                               << "Bookmarks" << int(Qt::LeftDockWidgetArea) << true << "QListWidget";
    QTest::newRow("media library") << "LibraryDock"
                                   << "Media Library" << int(Qt::RightDockWidgetArea) << false << "";
    QTest::newRow("media browser") << "MediaBrowserDock"
                                   << "Media Browser" << int(Qt::RightDockWidgetArea) << false
                                   << "qln::MediaBrowserWidget";
}

void MainWindowTest::dockTable() {
    QFETCH(QString, objectName);
    QFETCH(QString, title);
    QFETCH(int, area);
    QFETCH(bool, shownAtStart);
    QFETCH(QString, content);
    MainWindow& w = make();
    QVERIFY(showActive(w));
    QDockWidget* d = dock(w, objectName);
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), title);
    QCOMPARE(int(w.dockWidgetArea(d)), area);
    // isHidden() tells whether the dock itself was hidden, not whether it can be seen. Bookmarks
    // therefore counts as shown although it sits behind the Queue tab.
    QCOMPARE(!d->isHidden(), shownAtStart);
    // An exact comparison: an extra feature, such as a vertical title bar, fails as much as a
    // missing one.
    QCOMPARE(d->features(),
             QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
    QCOMPARE(d->allowedAreas(), Qt::AllDockWidgetAreas);
    QCOMPARE(d->isFloating(), false);
    // A row without a class name expects a dock with no widget at all, which also keeps the other
    // branch from reading the class of a null widget.
    if (content.isEmpty())
        QVERIFY(!d->widget());
    else
        QCOMPARE(QString(d->widget()->metaObject()->className()), content);
    // Seven docks and no others.
    QCOMPARE(w.findChildren<QDockWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 7);
}

void MainWindowTest::startArrangement() {
    MainWindow& w = make();
    // The version is spelled out again in statusBarReady and aboutPage, so a change of version
    // touches all three.
    QCOMPARE(w.windowTitle(), QString("Quillon v1.1.7-beta"));
    QCOMPARE(w.minimumSize(), QSize(900, 500));
    QVERIFY(showActive(w));
    QDockWidget* queue = dock(w, "QueueDock");
    QDockWidget* playlist = dock(w, "PlaylistDock");
    QDockWidget* bookmarks = dock(w, "BookmarksDock");
    // The list leaves out the dock that is asked about. Playlist must be in the group even though
    // it is hidden, so that it would appear as a tab beside the others; resetAfterMovingDocks
    // expects the same after a reset.
    const QList<QDockWidget*> group = w.tabifiedDockWidgets(queue);
    QVERIFY(group.contains(playlist));
    QVERIFY(group.contains(bookmarks));
    // Being behind another tab does not hide a dock, so only the visible region tells which one is
    // in front: some of Queue can be seen and nothing of Bookmarks.
    QVERIFY(!queue->visibleRegion().isEmpty());  // in front
    QVERIFY(bookmarks->visibleRegion().isEmpty());
    QVERIFY(playlist->isHidden());

    // The central column, top to bottom, with the fixed heights.
    auto* layout = qobject_cast<QVBoxLayout*>(w.centralWidget()->layout());
    QVERIFY(layout);
    const QStringList expected = {"QSplitter",    "qln::DeckWidget",    "qln::SpectrumWidget", "qln::NowPlayingTicker",
                                  "QProgressBar", "qln::VuMeterWidget", "qln::TransportBar",   "AutoDjBar"};
    // Runs parallel to the expected names, with -1 where no height is checked: entry 1, the deck,
    // must be 52 high, while entry 3, the ticker, is skipped. The count is compared before the
    // loop, so the index stays inside both arrays.
    const int heights[] = {-1, 52, 80, -1, 6, 64, -1, 36};
    QCOMPARE(layout->count(), expected.size());
    for (int i = 0; i < layout->count(); ++i) {
        // The column must hold widgets alone: a spacer or a nested layout has no widget to ask for
        // a name.
        QWidget* widget = layout->itemAt(i)->widget();
        // The AutoDJ bar is recognised by its object name and the rest by class name, so the
        // expected list mixes the two.
        const QString name =
            widget->objectName() == "AutoDjBar" ? widget->objectName() : widget->metaObject()->className();
        QCOMPARE(name, expected[i]);
        if (heights[i] > 0) QCOMPARE(widget->height(), heights[i]);
    }
    auto* tabs = w.centralWidget()->findChild<QTabWidget*>();
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->tabText(0), QString("Video"));
    QCOMPARE(tabs->tabText(1), QString("Library"));
    QCOMPARE(tabs->tabText(2), QString("Playlist"));
    QCOMPARE(tabs->tabText(3), QString("Cloud"));
    for (int i = 0; i < tabs->count(); ++i) QVERIFY(!tabs->tabIcon(i).isNull());
}

void MainWindowTest::menuTree_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("entries");
    // Quit gets no key where the platform's Quit is Ctrl+Q (the Queue panel's).
    QStringList quitKeys;
    // Takes the platform's own Quit keys without Ctrl+Q. If that was the only one, the list is
    // empty, value(0) gives an empty string, and the expected entry becomes "&Quit[]".
    for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Quit))
        if (k != QKeySequence(Qt::CTRL | Qt::Key_Q)) quitKeys << k.toString(QKeySequence::PortableText);
    // The Open key is asked of the platform as well, while the other keys are the program's own
    // and are written out.
    QTest::newRow("File") << "&File"
                          << "&Open File...[" + QKeySequence(QKeySequence::Open).toString(QKeySequence::PortableText) +
                                 "]|&Import Playlist...[Ctrl+Shift+O]|-|"
                                 "Open Stream &URL...[Ctrl+U]|Open &Video URL...[Ctrl+Shift+V]|Stream &Favorites...[Ctrl+F]|"
                                 "Stream &Bookmark Manager...[Ctrl+B]|Bookmark This Stream[]|-|" +
                                 QString::fromUtf8("&Preferences…[Ctrl+,]|-|&Quit[") + quitKeys.value(0) + "]";
    QTest::newRow("Library") << "&Library"
                             << "&Scan Library...[]|&Force Re-Read All Tags[Ctrl+Shift+R]|Library &Settings...[]|-|"
                                + QString::fromUtf8("🏷  &Tag Manager...[Ctrl+Shift+T]");
    // "Ctrl++" is Ctrl with the plus key, as portable text writes it.
    QTest::newRow("Controls") << "&Controls"
                              << "Play/Pause[Space]|Stop[Esc]|-|Next Track[Ctrl+Right]|Previous Track[Ctrl+Left]|-|"
                                 "Shuffle[Ctrl+S]|Repeat[Ctrl+R]|-|Toggle &AutoDJ[Ctrl+Shift+D]{off}|"
                                 "AutoDJ Vote &Up (current track)[Ctrl++]|AutoDJ Vote &Down (current track)[Ctrl+-]";
    QTest::newRow("DSP") << "&DSP"
                         << "10-Band &EQ...[Ctrl+E]|31-Band &Graphic EQ...[Ctrl+Shift+E]|-|"
                            "&AGC / Compressor...[Ctrl+Shift+A]|&Sonic Enhancer...[Ctrl+Shift+S]";
    QTest::newRow("Audio") << "&Audio"
                           << "Output &Device>";
    // The marks agree with shownAtStart in dockTable_data: Queue and Bookmarks on, the other
    // panels off. menuTree never shows the window, so they have to be right as soon as it is
    // built.
    QTest::newRow("View") << "&View"
                          << "&Video Player[Ctrl+1]|&Cloud Browser[Ctrl+2]|-|"
                             "&Cart Wall[Ctrl+W]{off}|&Stream Info Panel[]{off}|&Queue Panel[Ctrl+Q]{on}|-|"
                             "&Playlist[Ctrl+P]|Playlist &Generator Pro...[Ctrl+Shift+G]|Playlist &Editor...[]|"
                             "Playlist Editor &Pro...[Ctrl+Alt+E]|AI Playlist &Assistant...[Ctrl+Alt+A]|-|"
                             "&Bookmarks Panel[]{on}|-|"
                             "&Reset Panel Layout[Ctrl+Shift+0]|-|"
                             "&Popout Library[Ctrl+Shift+L]{off}|&Media Browser (Internet Radio)[Ctrl+Shift+M]{off}|-|"
                             "Tag Manager &Pro...[]";
    QTest::newRow("Scheduler") << "&Scheduler"
                               << "&Enable Scheduler[Ctrl+Shift+H]{off}|&Event Schedule...[Ctrl+Shift+K]";
    QTest::newRow("Plugins") << "&Plugins"
                             << "Plugin &Manager...[Ctrl+Shift+P]";
    QTest::newRow("Broadcaster") << "&Broadcaster"
                                 << "Go &On-Air[Ctrl+Shift+B]{off}|-|Broadcaster &Settings...[]";
    QTest::newRow("Help") << "&Help"
                          << "Cloud Storage &Health...[]|-|&Documentation[Ctrl+Shift+?]|&Website[]|-|&About Quillon[]";
}

void MainWindowTest::menuTree() {
    QFETCH(QString, title);
    QFETCH(QString, entries);
    MainWindow& w = make();
    // Checked again for every row, so a menu added to the bar needs its title here and in
    // laterMenusTakeTheirPlace, besides a row of its own.
    QCOMPARE(menuTitles(w), QStringList({"&File", "&Library", "&Controls", "&DSP", "&Audio", "&View", "&Scheduler",
                                         "&Plugins", "&Broadcaster", "&Help"}));
    QMenu* m = menuTitled(w, title);
    QVERIFY(m);
    QCOMPARE(describe(m), entries);
}

void MainWindowTest::laterMenusTakeTheirPlace() {
    MainWindow& w = make();
    // The menus are asked for out of bar order, Controls and Plugins before Library, and the bar
    // must still list all ten in their fixed order.
    QMenu* controls = w.menu(MainWindow::Menu::Controls);
    QMenu* plugins = w.menu(MainWindow::Menu::Plugins);
    QMenu* library = w.menu(MainWindow::Menu::Library);
    QCOMPARE(w.menu(MainWindow::Menu::Controls), controls);  // made once
    QCOMPARE(controls->title(), QString("&Controls"));
    QCOMPARE(menuTitles(w), QStringList({"&File", "&Library", "&Controls", "&DSP", "&Audio", "&View", "&Scheduler",
                                         "&Plugins", "&Broadcaster", "&Help"}));
    QCOMPARE(plugins->title(), QString("&Plugins"));
    QCOMPARE(library->title(), QString("&Library"));
}

void MainWindowTest::shortcutsAreUnique() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    // Panels hidden at the start are shown too, so that a key one of them sets up on being shown
    // is counted. This also makes sure that Queue is on screen for the Ctrl+Q check below.
    for (QDockWidget* d : w.findChildren<QDockWidget*>()) d->show();
    QApplication::processEvents();
    // Every key that acts window-wide, whoever owns it: one owner each, or
    // the toolkit fires neither.
    std::map<QString, QStringList> owners;
    // Keys that act only while their own widget has the focus may repeat and are left out. For a
    // QShortcut the same goes for the context that includes child widgets; an action with that
    // context is still counted.
    for (QAction* a : w.findChildren<QAction*>()) {
        if (a->shortcutContext() == Qt::WidgetShortcut) continue;
        // All keys of an action count, not only the one its menu shows. Two actions on Ctrl+Q
        // would give that key a list of two names, and the check below prints both.
        for (const QKeySequence& k : a->shortcuts()) owners[k.toString()] << a->text();
    }
    for (QShortcut* s : w.findChildren<QShortcut*>()) {
        if (s->context() == Qt::WidgetShortcut || s->context() == Qt::WidgetWithChildrenShortcut) continue;
        for (const QKeySequence& k : s->keys()) owners[k.toString()] << s->objectName() + " (shortcut)";
    }
    // Without this, a window in which no shortcut was found would pass the loop below unchecked.
    QVERIFY(!owners.empty());
    for (const auto& [key, who] : owners) QVERIFY2(who.size() == 1, qPrintable(key + " bound to " + who.join(", ")));

    // Ctrl+Q is the Queue panel's: it hides and shows the dock and never quits.
    QAction* quit = entry(menuTitled(w, "&File"), "&Quit");
    QSignalSpy quits(quit, &QAction::triggered);
    QDockWidget* queue = dock(w, "QueueDock");
    QVERIFY(!queue->isHidden());
    // The first press hides the panel and the second brings it back, while the spy on Quit must
    // stay at zero throughout.
    QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_Q));
    QVERIFY(queue->isHidden());
    QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_Q));
    QVERIFY(!queue->isHidden());
    QCOMPARE(quits.count(), 0);

    // Escape (Controls > Stop) stays the window's outside the cart wall; the
    // wall takes it only while the focus is inside it.
    QAction* stop = entry(menuTitled(w, "&Controls"), "Stop");
    QVERIFY(stop);
    QCOMPARE(stop->shortcut(), QKeySequence(Qt::Key_Escape));
    QSignalSpy stops(stop, &QAction::triggered);
    auto* table = w.centralWidget()->findChild<QTableView*>();
    table->setFocus();
    // Sent to the widget that has the focus, as a real key press would be, so that it finds its
    // way up to the window's shortcut.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(stops.count(), 1);
    auto* wall = w.findChild<CartWallWidget*>();
    wall->setFocus();
    // The count must stay at 1 after this second Escape, which says something about the wall only
    // if the wall really has the focus.
    QCOMPARE(QApplication::focusWidget(), wall);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(stops.count(), 1);
}

void MainWindowTest::outputDeviceMark() {
    const std::vector<AudioDeviceInfo> devices = AudioSink::listOutputDevices();
    MainWindow& w = make();
    QMenu* deviceMenu = entry(menuTitled(w, "&Audio"), "Output &Device")->menu();
    // One entry per device. It is compared before the skip, so that a machine without an output
    // device still checks that the menu is empty.
    QCOMPARE(deviceMenu->actions().size(), qsizetype(devices.size()));
    if (devices.empty()) QSKIP("no output device");
    // Reads the marks afresh on each call, so the same check serves before and after every switch.
    auto checked = [&] {
        QStringList marked;
        for (QAction* a : deviceMenu->actions())
            if (a->isChecked()) marked << a->text();
        return marked;
    };
    // No device chosen yet: the default one is marked, alone.
    QStringList marked = checked();
    QCOMPARE(marked.size(), 1);
    QVERIFY(marked.first().endsWith(" (Default)"));
    // Whoever switches the engine, the mark follows.
    const AudioDeviceInfo& last = devices.back();
    // The engine is switched directly and not through the menu, which shows that the mark follows
    // the engine. The text is compared by its start, as the default device carries " (Default)"
    // after its name. With a single device this switch stays on the same entry.
    engine_->switchOutputDevice(last.index);
    marked = checked();
    QCOMPARE(marked.size(), 1);
    QVERIFY(marked.first().startsWith(QString::fromStdString(last.name)));
    // The other direction: triggering an entry must switch the engine. The menu keeps the order of
    // the device list, so the first entry stands for devices.front().
    QAction* first = deviceMenu->actions().first();
    first->trigger();
    QCOMPARE(engine_->deviceIndex(), devices.front().index);
    QCOMPARE(checked(), QStringList{first->text()});
}

void MainWindowTest::menusFitTheDefaultSize_data() {
    QTest::addColumn<QString>("theme");
    QTest::newRow("Tunvale") << "Tunvale";
    QTest::newRow("Dovodidevi Vez") << "Dovodidevi Vez";
}

// At the window's first size every menu has its own place in the menu bar,
// left of the clock and lamp: none is folded into the bar's overflow button.
void MainWindowTest::menusFitTheDefaultSize() {
    QFETCH(QString, theme);
    // Stored before make(), as the window takes its theme while it is built. Each theme has its
    // own row because a style sheet can change how wide the menu titles are.
    storeSettings({{"interface/theme", theme.toStdString()}});
    MainWindow& w = make();
    QVERIFY(showActive(w));
    // The result holds for this size only: in a wider window the menus would fit with room to
    // spare, so the size is pinned first.
    QCOMPARE(w.size(), QSize(1000, 650));
    QMenuBar* bar = w.menuBar();
    const QWidget* corner = bar->cornerWidget(Qt::TopRightCorner);
    QVERIFY(corner && corner->isVisible());
    // Qt keeps the overflow button as a direct child of the menu bar. Looking at direct children
    // only leaves out buttons inside the corner widget.
    for (QToolButton* button : bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(!button->isVisible(), "the menu bar shows its overflow button");
    for (QAction* menu : bar->actions()) {
        // A menu that found no place in the bar has an empty rectangle. right() is the last pixel
        // inside it, so with a corner starting at 800 a menu ending at 799 passes and one ending
        // at 800 overlaps and fails.
        const QRect place = bar->actionGeometry(menu);
        QVERIFY2(!place.isEmpty() && place.right() < corner->geometry().left(),
                 qPrintable(QString("%1 at %2..%3, the corner from %4")
                                .arg(menu->text(), QString::number(place.left()), QString::number(place.right()),
                                     QString::number(corner->geometry().left()))));
    }
}

void MainWindowTest::themeChoice_data() {
    QTest::addColumn<QString>("theme");  // "<none>": no row; "<no library>": library.db unreadable
    QTest::addColumn<QColor>("background");
    // Only the exact name "Dovodidevi Vez" gives the light background. The same name in lower
    // case, another name, no stored theme and an unreadable library all end at the dark one.
    const QColor light("#FAF0E4"), dark("#0f172a");
    QTest::newRow("Dovodidevi Vez") << "Dovodidevi Vez" << light;
    QTest::newRow("other case") << "dovodidevi vez" << dark;
    QTest::newRow("Dark") << "Dark" << dark;
    QTest::newRow("no row") << "<none>" << dark;
    QTest::newRow("no library") << "<no library>" << dark;
}

void MainWindowTest::themeChoice() {
    QFETCH(QString, theme);
    QFETCH(QColor, background);
    // The application's style sheet outlives a window, so one set by an earlier row could
    // otherwise colour this one.
    qApp->setStyleSheet(QString());
    if (theme == "<no library>") {
        // The bytes are no database, so the library cannot be opened and no theme can be read from
        // it. The file object ends with this block, which writes the data out and closes it before
        // the window looks for it.
        QFile garbage(QString::fromLocal8Bit(qgetenv("QUILLON_HOME")) + "/library.db");
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(4096, '\x5a'));
    } else if (theme != "<none>") {
        storeSettings({{"interface/theme", theme.toStdString()}});
    }
    MainWindow& w = make();
    QVERIFY(showActive(w));
    // Compared as "#rrggbb" text, so a difference in how the two colours are stored inside QColor
    // does not matter.
    QCOMPARE(backgroundPixel(w).name(), background.name());
}

void MainWindowTest::sheetsParse_data() {
    QTest::addColumn<QString>("sheet");
    QTest::newRow("Tunvale") << ":/themes/tunvale.qss";
    QTest::newRow("Dovodidevi Vez") << ":/themes/enterprise_pro.qss";
}

void MainWindowTest::sheetsParse() {
    QFETCH(QString, sheet);
    QFile file(sheet);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // Static because a message handler is a plain function pointer and its lambda can capture
    // nothing. It lives on between rows, so it is cleared each time.
    static QStringList complaints;
    complaints.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            // Other messages are swallowed while this handler is installed; only those about
            // parsing or style sheets are kept.
            if (m.contains("parse", Qt::CaseInsensitive) || m.contains("stylesheet", Qt::CaseInsensitive))
                complaints << m;
        });
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    {
        // The whole window polishes every kind of widget the sheet styles
        // that the window has; the sheet is parsed on the first polish.
        MainWindow& w = make();
        QVERIFY(showActive(w));
        w.grab();
    }
    // The old handler is put back before the check, so that nothing after this point is swallowed
    // or added to the list.
    qInstallMessageHandler(previous);
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join("\n")));
    qApp->setStyleSheet(QString());
}

void MainWindowTest::resources_data() {
    QTest::addColumn<QString>("path");
    for (const char* p : {":/icons/playlist.svg", ":/icons/autodj_off.svg", ":/themes/tunvale.qss",
                          ":/themes/enterprise_pro.qss", ":/icons/app_icon.svg"})
        QTest::newRow(p) << p;
}

void MainWindowTest::resources() {
    QFETCH(QString, path);
    QVERIFY(QFile::exists(path));
    if (path.endsWith(".svg")) {
        // That an icon exists does not show that it can be drawn. Reading it also needs Qt's SVG
        // image support, and the reader's error text tells which of the two failed.
        QImageReader reader(path);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    }
}

void MainWindowTest::resetAfterMovingDocks() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    QDockWidget* queue = dock(w, "QueueDock");
    QDockWidget* playlist = dock(w, "PlaylistDock");
    QDockWidget* bookmarks = dock(w, "BookmarksDock");
    QDockWidget* info = dock(w, "StreamInfoDock");
    // Each dock is put out of place in its own way: Queue floats from its own side, Bookmarks is
    // moved to the right and then floats, and Stream Info, hidden at the start, is shown and
    // floats.
    queue->setFloating(true);
    w.addDockWidget(Qt::RightDockWidgetArea, bookmarks);
    bookmarks->setFloating(true);
    info->show();
    info->setFloating(true);
    playlist->show();  // as a layout saved by an earlier version may hold it
    QApplication::processEvents();

    QAction* reset = entry(menuTitled(w, "&View"), "&Reset Panel Layout");
    QCOMPARE(reset->toolTip(),
             QString("Reset all panels to default: Queue/Bookmarks tabified on left, Video/Library/Playlist/Cloud as center tabs"));
    // The reset must rearrange the docks that exist, so their number may not change.
    const int docks = w.findChildren<QDockWidget*>().size();
    reset->trigger();
    QApplication::processEvents();
    QCOMPARE(w.findChildren<QDockWidget*>().size(), docks);
    // Both checks are needed: a floating dock still belongs to an area of the window, so the right
    // area alone does not show that it is docked.
    for (QDockWidget* d : {queue, playlist, bookmarks}) {
        QCOMPARE(w.dockWidgetArea(d), Qt::LeftDockWidgetArea);
        QVERIFY(!d->isFloating());
    }
    // The Playlist dock holds only a stand-in: the reset shows no empty panel.
    QVERIFY(!queue->isHidden());
    QVERIFY(!bookmarks->isHidden());
    QVERIFY(playlist->isHidden());
    QVERIFY(w.tabifiedDockWidgets(queue).contains(playlist));
    QVERIFY(w.tabifiedDockWidgets(queue).contains(bookmarks));
    QVERIFY(!queue->visibleRegion().isEmpty());
    QCOMPARE(w.dockWidgetArea(info), Qt::RightDockWidgetArea);
    QVERIFY(!info->isFloating());
    QVERIFY(info->isHidden());
    // The reset itself stores the layout; the window has not been closed at this point.
    QVERIFY(QSettings("Vardex", "Quillon").contains("mainwindow/state"));
    QCOMPARE(w.statusBar()->currentMessage(),
             QString("Layout reset: Queue/Bookmarks tabified on left · Video/Library/Playlist/Cloud in center"));
}

void MainWindowTest::titleBarDoubleClick() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    QDockWidget* queue = dock(w, "QueueDock");
    queue->setFloating(true);
    QApplication::processEvents();
    const QPointF title(20, 5);
    // A double click on a floating dock's window frame comes from the window system as this event
    // and cannot be clicked offscreen, so it is built by hand and sent to the dock. Queue must go
    // back to the left side, where it was before it floated.
    QMouseEvent frame(QEvent::NonClientAreaMouseButtonDblClick, title, queue->mapToGlobal(title), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(queue, &frame);
    QVERIFY(!queue->isFloating());
    QCOMPARE(w.dockWidgetArea(queue), Qt::LeftDockWidgetArea);

    // A double click on a docked dock's own title bar is the dock's business:
    // it floats, as without the filter.
    QDockWidget* info = dock(w, "StreamInfoDock");
    info->show();
    QApplication::processEvents();
    QVERIFY(!info->isFloating());
    // A real click this time, on a point inside the title bar that the docked panel draws itself.
    QTest::mouseDClick(info, Qt::LeftButton, Qt::NoModifier, QPoint(30, 6));
    QVERIFY(info->isFloating());
}

void MainWindowTest::statusBarReady() {
    MainWindow& w = make();
    QCOMPARE(w.statusBar()->currentMessage(), QString("Ready — Quillon v1.1.7-beta"));
    // The menu bar's corner: the clock, then the on-air lamp, off air.
    QWidget* corner = w.menuBar()->cornerWidget(Qt::TopRightCorner);
    QVERIFY(corner);
    // The layout is read by position, so swapping the clock and the lamp fails as well as leaving
    // one out.
    auto* layout = qobject_cast<QHBoxLayout*>(corner->layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 2);
    QVERIFY(qobject_cast<BroadcastClock*>(layout->itemAt(0)->widget()));
    auto* lamp = qobject_cast<OnAirIndicator*>(layout->itemAt(1)->widget());
    QVERIFY(lamp);
    QCOMPARE(lamp->currentStatus(), OnAirStatus::Off);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 4, 0));
}

void MainWindowTest::aboutPage() {
    const QString html = AboutDialog::pageHtml("1.1.7-beta");
    // The version stands in the page twice. The plain text of the dialog below must show it twice
    // too, so both places are text to be read and not hidden in the markup.
    QCOMPARE(html.count("1.1.7-beta"), 2);
    QVERIFY(html.contains("Linux"));
    QVERIFY(!html.contains("Windows"));
    QVERIFY(!html.contains("macOS"));
    AboutDialog dialog;
    QCOMPARE(dialog.windowTitle(), QString("About Quillon"));
    QCOMPARE(dialog.browser()->toPlainText().count("1.1.7-beta"), 2);
    // The browser must not follow links itself: it reports a click with a signal and the dialog
    // decides, which aboutLinks relies on.
    QVERIFY(!dialog.browser()->openLinks());
    QCOMPARE(dialog.sizeHint(), QSize(640, 580));
}

void MainWindowTest::aboutLinks_data() {
    QTest::addColumn<QUrl>("url");
    // True where the link is handed on to be opened: mailto, http and https. Other schemes, and an
    // anchor, which has no scheme, are dropped without a word.
    QTest::addColumn<bool>("opened");
    QTest::newRow("mailto") << QUrl("mailto:quillon@vardex.audio") << true;
    QTest::newRow("http") << QUrl("http://example.org/a") << true;
    QTest::newRow("https") << QUrl(kWebsiteUrl) << true;
    QTest::newRow("anchor") << QUrl("#credits") << false;
    QTest::newRow("file") << QUrl("file:///etc/passwd") << false;
    QTest::newRow("javascript") << QUrl("javascript:alert(1)") << false;
    QTest::newRow("ftp") << QUrl("ftp://example.org/") << false;
    QTest::newRow("upper-case scheme") << QUrl("HTTPS://example.org/") << true;  // QUrl lower-cases schemes
}

void MainWindowTest::aboutLinks() {
    QFETCH(QUrl, url);
    QFETCH(bool, opened);
    RecordingLauncher launcher;
    AboutDialog dialog;
    const QString before = dialog.browser()->toHtml();
    // The signal is raised directly, so links that the page does not contain can be tried and no
    // click position has to be found.
    emit dialog.browser()->anchorClicked(url);
    QCOMPARE(launcher.opened.size(), opened ? 1 : 0);
    if (opened) QCOMPARE(launcher.opened.first(), url);
    QCOMPARE(dialog.browser()->toHtml(), before);  // the page never changes
}

void MainWindowTest::helpEntries() {
    RecordingLauncher launcher;
    MainWindow& w = make();
    QMenu* help = menuTitled(w, "&Help");
    entry(help, "&Website")->trigger();
    QCOMPARE(launcher.opened, QList<QUrl>{QUrl(kWebsiteUrl)});

    // Nothing on the desktop takes the page: the status bar says so.
    launcher.accepts = false;
    // The start message is kept and put back after the website check, so that the documentation
    // check begins from a neutral status bar.
    const QString ready = w.statusBar()->currentMessage();
    entry(help, "&Website")->trigger();
    QCOMPARE(w.statusBar()->currentMessage(),
             QString("Could not open the website: no program to open ") + QUrl(kWebsiteUrl).toDisplayString());
    w.statusBar()->showMessage(ready);
    entry(help, "&Documentation")->trigger();
    // Only the start is compared, as the address after it depends on the machine: a manual found
    // near the program, or the web page.
    QVERIFY2(w.statusBar()->currentMessage().startsWith("Could not open the documentation: no program to open "),
             qPrintable(w.statusBar()->currentMessage()));
    launcher.accepts = true;

    // The About dialog runs modally and goes away when closed (exec deletes
    // a delete-on-close dialog itself once it returns).
    QString title;
    // Must be in place before the trigger, which does not return until the dialog is closed. The
    // title is copied inside, because the dialog is gone afterwards.
    ModalDriver close([&](QDialog* d) {
        title = d->windowTitle();
        d->reject();
    });
    entry(help, "&About Quillon")->trigger();
    QVERIFY(close.done());
    QCOMPARE(title, QString("About Quillon"));
    // Deferred deletes normally wait for the event loop, so they are carried out here before
    // looking for a leftover dialog.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!w.findChild<AboutDialog*>());
}

void MainWindowTest::documentationPath() {
    // program/ sits three levels down: root/a/b/program.
    const QString root = TestEnvironment::makeDir("docs-search");
    const QString program = root + "/a/b/program";
    QDir().mkpath(program);
    // QVERIFY needs a function without a result and returns only from this lambda: a file that
    // cannot be made is recorded as a failure, but the test function goes on.
    auto place = [](const QString& dir) {
        QDir().mkpath(dir);
        QFile f(dir + "/index.html");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<html></html>");
    };
    // Manuals are added from the least preferred place to the most preferred, so each new one has
    // to win over all those already there. With none, the path is empty.
    QCOMPARE(MainWindow::documentationPath(program), QString());
    place(root + "/docs");  // three levels up
    // The expected path is cleaned, so the search must return it without ".." parts, although it
    // looks upwards from the program.
    QCOMPARE(MainWindow::documentationPath(program), QDir::cleanPath(root + "/docs/index.html"));
    place(root + "/a/docs");  // two levels up
    QCOMPARE(MainWindow::documentationPath(program), QDir::cleanPath(root + "/a/docs/index.html"));
    place(program + "/docs");  // beside the program
    QCOMPARE(MainWindow::documentationPath(program), QDir::cleanPath(program + "/docs/index.html"));
    place(root + "/a/b/Resources/docs");  // ../Resources wins over all
    QCOMPARE(MainWindow::documentationPath(program), QDir::cleanPath(root + "/a/b/Resources/docs/index.html"));

    // Without a manual beside the test program, the web page opens.
    if (MainWindow::documentationPath(QCoreApplication::applicationDirPath()).isEmpty()) {
        // Runs only where the test program has no manual in reach. Elsewhere the entry would open
        // that file and the expected address would not hold.
        RecordingLauncher launcher;
        MainWindow& w = make();
        entry(menuTitled(w, "&Help"), "&Documentation")->trigger();
        QCOMPARE(launcher.opened, QList<QUrl>{QUrl(kWebsiteUrl)});
    }
}

void MainWindowTest::queueDropHook() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    auto* list = w.findChild<QueueListWidget*>();
    QVERIFY(list);
    QVERIFY(list->dropHandler);  // the window adds dropped tracks to the queue
    QList<QByteArray> dropped;
    // Replaces the window's handler, so that the drop is only recorded and no tracks with these
    // ids are needed in the library.
    list->dropHandler = [&](const QByteArray& bytes) { dropped << bytes; };
    auto dropOnto = [&](QMimeData* mime) {
        const QPointF at(10, 10);
        // An item view takes drops on its viewport, and a drop follows an accepted enter, so both
        // events go there in that order. The result tells only whether the enter was accepted.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &enter);
        QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &drop);
        return enter.isAccepted();
    };
    QMimeData ids;
    // The ids stand one to a line, and the handler must get the bytes exactly as they were
    // dragged.
    ids.setData(TrackIdsMime::type(), "12\n7\n");
    QVERIFY(dropOnto(&ids));
    QCOMPARE(dropped, QList<QByteArray>{"12\n7\n"});
    // Anything else is the list's own business and never reaches the handler.
    QMimeData text;
    // The text would pass for an id; only the missing id type keeps it from the handler, whose
    // list stays at the one drop from before.
    text.setText("12");
    dropOnto(&text);
    QCOMPARE(dropped.size(), 1);
}

void MainWindowTest::playlistEntriesNeedAnotherPage() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    QMenu* view = menuTitled(w, "&View");
    QAction* playlist = entry(view, "&Playlist");
    QAction* editor = entry(view, "Playlist &Editor...");
    QSignalSpy switched(playlist, &QAction::triggered);
    auto* tabs = w.centralWidget()->findChild<QTabWidget*>();
    // Beside the Video page: the entries switch to the Playlist page.
    QCOMPARE(tabs->currentIndex(), 0);
    // The entries are shown or hidden when the menu is about to open. Raising the signal by hand
    // does that without opening the menu, which would wait for input.
    emit view->aboutToShow();
    QVERIFY(playlist->isVisible());
    QVERIFY(editor->isVisible());
    QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_P));
    QCOMPARE(switched.count(), 1);
    // The page is found by its title, as its index shifts when other pages leave the tabs.
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("Playlist"));
    // Back to the Video page, so that the editor entry has something to switch from and its effect
    // can be seen.
    tabs->setCurrentIndex(0);
    editor->trigger();
    QCOMPARE(tabs->tabText(tabs->currentIndex()), QString("Playlist"));

    // The Playlist page alone (the video player and the cloud browser popped
    // out, the library page gone): nothing to switch from, so no entries and
    // no key.
    w.onVideoPlayerPopOut();
    w.onToggleCloudBrowser();
    // The third of the four pages to go, leaving one. Taking out a tab does not delete its page.
    tabs->removeTab(tabs->indexOf(w.findChild<LibraryBrowserWidget*>()));
    emit view->aboutToShow();
    QCOMPARE(tabs->count(), 1);
    QVERIFY(!playlist->isVisible());
    QVERIFY(!editor->isVisible());
    // Qt does not fire the shortcut of a hidden action, so the count stays at the one press from
    // the first half.
    QTest::keySequence(&w, QKeySequence(Qt::CTRL | Qt::Key_P));
    QCOMPARE(switched.count(), 1);
}

namespace {

// Walks the menu depth first: a submenu's own entry comes before those inside it. Separators are
// left out, but hidden entries are kept, and callers that want only usable ones filter for
// themselves.
QList<QAction*> allEntries(QMenu* menu) {
    QList<QAction*> entries;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        entries << a;
        if (a->menu()) entries << allEntries(a->menu());
    }
    return entries;
}

// The titles in the bar itself are not in the result; noStrayMnemonics adds them separately.
QList<QAction*> allEntries(MainWindow& w) {
    QList<QAction*> entries;
    for (QAction* top : w.menuBar()->actions())
        if (top->menu()) entries << allEntries(top->menu());
    return entries;
}

}  // namespace

void MainWindowTest::everyShortcutActs() {
    // Receives the addresses that the Help entries would otherwise send to the desktop.
    RecordingLauncher launcher;
    ScriptedPrompts prompts;  // file and text prompts are cancelled
    MainWindow& w = make();
    QVERIFY(showActive(w));
    int keys = 0;
    for (QAction* a : allEntries(w)) {
        // Asked at each entry's turn and not beforehand, because the keys pressed earlier may have
        // changed what is shown or enabled.
        if (!a->isVisible() || !a->isEnabled()) continue;
        for (const QKeySequence& key : a->shortcuts()) {
            // The entry may run a dialog: it is closed as soon as it comes.
            ModalDriver close([](QDialog* d) { d->reject(); });
            // A new spy for each key, so an entry with two keys must answer to both. Zero also
            // results when two owners share a key, as then neither fires.
            QSignalSpy triggered(a, &QAction::triggered);
            // A closed dialog may leave no window active: keys go to the active one.
            w.activateWindow();
            // Becoming active takes a moment, and keys pressed before that would be lost.
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QTest::keySequence(&w, key);
            QVERIFY2(triggered.count() == 1, qPrintable(a->text() + " did not act on " + key.toString()));
            ++keys;
            // An entry may also open a window that is not modal, which the driver does not close.
            // It is hidden so that it does not take the next key; menus are left alone.
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != &w && top->isVisible() && !qobject_cast<QMenu*>(top)) top->hide();
        }
    }
    // Keeps the test from passing when most entries were skipped as hidden or disabled.
    QVERIFY(keys > 20);
    // Help > Documentation: the key as X11 delivers Ctrl+Shift+? on a US layout.
    QAction* docs = entry(menuTitled(w, "&Help"), "&Documentation");
    // A spy of its own, as the loop above has already triggered this entry once.
    QSignalSpy docsTriggered(docs, &QAction::triggered);
    QTest::keyClick(&w, Qt::Key_Question, Qt::ControlModifier);
    QCOMPARE(docsTriggered.count(), 1);
}

void MainWindowTest::noStrayMnemonics() {
    // A lone "&" in a menu or button text is taken as a mnemonic and shows as
    // an underline: a literal one is written "&&".
    MainWindow& w = make();
    // Hidden entries are checked as well, since allEntries keeps them and they may be shown later.
    QStringList texts;
    for (QAction* a : allEntries(w)) texts << a->text();
    for (QAction* top : w.menuBar()->actions()) texts << top->text();
    for (const QString& text : texts) {
        // Escaped pairs are taken out first. "A && B" then has no ampersand and passes; "&About
        // Quillon" has one before a letter and passes; "A & B" has one before a space and fails,
        // as does a text with two mnemonics or with an ampersand at its end. The length is tested
        // before the next character is read.
        QString rest = text;
        rest.remove("&&");
        const int amp = rest.indexOf('&');
        QVERIFY2(
            amp < 0 || (amp + 1 < rest.size() && rest.at(amp + 1).isLetterOrNumber() && rest.indexOf('&', amp + 1) < 0),
            qPrintable(text));
    }
}

// The generated moc code is included after this because the Q_OBJECT class is declared in a source
// file and not in a header.
QLN_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
