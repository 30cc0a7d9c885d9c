// The window's docks and the centre tabs: dropping the floating media
// browser onto the tabs as the "Radio" tab (the tick as a decision, then
// through the real timer with the mouse state injected), the tab kept and
// restored across starts, and the layout reset bringing it back into its
// dock; the library popped out into its own window and back as the first
// tab, from each road, kept across starts. Offscreen, on the real engine and
// library; the media browser's
// directory points at a closed loopback port, so showing it loads no page.
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QSettings>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "support/ModalDriver.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "tools/LibraryBrowserWidget.h"
#include "ui/DockSnapTick.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

namespace {

QTabWidget* centreTabs(MainWindow& w) {
    return w.centralWidget()->findChild<QTabWidget*>();
}

QStringList tabTexts(MainWindow& w) {
    QStringList texts;
    QTabWidget* tabs = centreTabs(w);
    for (int i = 0; i < tabs->count(); ++i) texts << tabs->tabText(i);
    return texts;
}

QWidget* snapHint(MainWindow& w) {
    for (QLabel* label : centreTabs(w)->findChildren<QLabel*>())
        if (label->text() == QString::fromUtf8("↓  Release to embed as tab")) return label->parentWidget();
    return nullptr;
}

QTimer* snapTimer(MainWindow& w) {
    return w.findChild<QTimer*>("DockSnapTimer");
}

bool storedPopOut() {
    return QSettings("Vardex", "Quillon").value("mainwindow/library_popped_out").toBool();
}

// The library in its floating window: no Library tab, the mark on, the
// state saved.
void verifyPoppedOut(MainWindow& w) {
    auto* browser = w.findChild<LibraryBrowserWidget*>();
    QDockWidget* library = dock(w, "LibraryDock");
    QCOMPARE(library->widget(), browser);
    QVERIFY(library->isFloating());
    QVERIFY(library->isVisible());
    QVERIFY(browser->isVisible());
    QCOMPARE(library->size(), QSize(600, 500));
    QVERIFY(library->windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
    QVERIFY(!tabTexts(w).contains("Library"));
    QVERIFY(entry(menuTitled(w, "&View"), "&Popout Library")->isChecked());
}

// Back as the first tab, once, current; the window empty and hidden.
void verifyDockedBack(MainWindow& w) {
    auto* browser = w.findChild<LibraryBrowserWidget*>();
    QTabWidget* tabs = centreTabs(w);
    QCOMPARE(tabTexts(w).count("Library"), 1);
    QCOMPARE(tabs->indexOf(browser), 0);
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(!tabs->tabIcon(0).isNull());
    QVERIFY(dock(w, "LibraryDock")->isHidden());
    QVERIFY(!dock(w, "LibraryDock")->widget());
    QVERIFY(!entry(menuTitled(w, "&View"), "&Popout Library")->isChecked());
}

}  // namespace

class MainWindowDocksTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void snapDecision_data();
    void snapDecision();
    void snapThroughTheTick();
    void onlyTheMediaBrowserSnaps();
    void radioTabStaysAndComesBack();
    void storedFlags_data();
    void storedFlags();
    void resetBringsTheBrowserBack();
    void libraryPopOutRoads_data();
    void libraryPopOutRoads();
    void closingTheLibraryWindowDocksIt();
    void storedPopOutComesBack();
    void tabBarMenuPerPage();
    void resetBringsTheLibraryBack();

private:
    MainWindow& make() {
        window_ = std::make_unique<MainWindow>(engine_.get());
        window_->findChild<MediaBrowserWidget*>()->setDirectoryAddress(
            QString("http://127.0.0.1:%1/yp.xml").arg(closedPort()));
        window_->setMouseButtonsSource([this] { return held_ ? Qt::LeftButton : Qt::NoButton; });
        return *window_;
    }
    // The floating media browser dock with its title strip at `pos` (centre
    // tabs' coordinates), shown.
    QDockWidget* floatBrowserAt(MainWindow& w, QPoint pos);

    bool held_ = false;
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
};

void MainWindowDocksTest::init() {
    freshHome(currentTestName());
    engine_ = std::make_unique<PlayerEngine>();
    held_ = false;
}

void MainWindowDocksTest::cleanup() {
    window_.reset();
    engine_.reset();
}

QDockWidget* MainWindowDocksTest::floatBrowserAt(MainWindow& w, QPoint pos) {
    QDockWidget* browserDock = dock(w, "MediaBrowserDock");
    browserDock->show();
    browserDock->setFloating(true);
    browserDock->resize(300, 240);
    browserDock->move(centreTabs(w)->mapToGlobal(pos));
    QApplication::processEvents();
    return browserDock;
}

void MainWindowDocksTest::snapDecision_data() {
    QTest::addColumn<bool>("candidate");
    QTest::addColumn<QRect>("dockGeometry");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("pendingBefore");
    QTest::addColumn<QString>("outcome");  // "stop", "hint", "hide", "embed"
    // The drop zone: the tab bar (30 high) and 50 pixels below it.
    const QRect overZone(150, 120, 300, 200);  // title strip 120..151 inside 100..179
    const QRect belowZone(150, 180, 300, 200);
    const QRect bodyOnlyOver(150, 40, 300, 200);  // title strip 40..71 above it, body across it
    QTest::newRow("no dock floats") << false << overZone << true << true << "stop";
    QTest::newRow("held over the zone") << true << overZone << true << false << "hint";
    QTest::newRow("still held over the zone") << true << overZone << true << true << "hint";
    QTest::newRow("held below the zone") << true << belowZone << true << false << "hide";
    QTest::newRow("dragged away again") << true << belowZone << true << true << "hide";
    QTest::newRow("only the body over the zone") << true << bodyOnlyOver << true << false << "hide";
    QTest::newRow("released after held over") << true << overZone << false << true << "embed";
    QTest::newRow("released, nothing held before") << true << overZone << false << false << "hide";
    QTest::newRow("released away on the next tick") << true << belowZone << false << true << "embed";
}

void MainWindowDocksTest::snapDecision() {
    QFETCH(bool, candidate);
    QFETCH(QRect, dockGeometry);
    QFETCH(bool, held);
    QFETCH(bool, pendingBefore);
    QFETCH(QString, outcome);
    const QRect zone(100, 100, 600, 30 + DockSnapTick::kZoneBelowTabBar);
    const DockSnapTick tick =
        DockSnapTick::decide(candidate, DockSnapTick::titleStripOf(dockGeometry), zone, held, pendingBefore);
    QCOMPARE(tick.stopTimer, outcome == "stop");
    QCOMPARE(tick.showHint, outcome == "hint");
    QCOMPARE(tick.pending, outcome == "hint");
    QCOMPARE(tick.embed, outcome == "embed");
}

void MainWindowDocksTest::snapThroughTheTick() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    QTabWidget* tabs = centreTabs(w);
    QWidget* hint = snapHint(w);
    QVERIFY(hint);
    QVERIFY(hint->isHidden());
    QVERIFY(!snapTimer(w)->isActive());
    const QStringList before = tabTexts(w);

    held_ = true;
    QDockWidget* browserDock = floatBrowserAt(w, QPoint(40, 10));
    QVERIFY(snapTimer(w)->isActive());
    QCOMPARE(snapTimer(w)->interval(), 250);
    QVERIFY(waitUntil([&] { return hint->isVisible(); }));
    QCOMPARE(hint->geometry(), QRect(0, 0, tabs->width(), tabs->tabBar()->height() + 50));
    // Away again with the button still down: the hint goes, nothing snaps.
    browserDock->move(tabs->mapToGlobal(QPoint(40, tabs->tabBar()->height() + 60)));
    QVERIFY(waitUntil([&] { return hint->isHidden(); }));
    QCOMPARE(tabTexts(w), before);
    // Back over the tabs and released there.
    browserDock->move(tabs->mapToGlobal(QPoint(40, 10)));
    QVERIFY(waitUntil([&] { return hint->isVisible(); }));
    held_ = false;
    QVERIFY(waitUntil([&] { return tabTexts(w).contains("Radio"); }));
    QCOMPARE(tabTexts(w), before + QStringList{"Radio"});
    auto* browser = w.findChild<MediaBrowserWidget*>();
    QCOMPARE(tabs->currentWidget(), browser);
    QVERIFY(!tabs->tabIcon(tabs->indexOf(browser)).isNull());
    QVERIFY(hint->isHidden());
    QVERIFY(browserDock->isHidden());
    QVERIFY(!browserDock->widget());
    QVERIFY(waitUntil([&] { return !snapTimer(w)->isActive(); }));

    // A second snap adds no second tab; no other dock becomes a tab.
    w.embedDockAsTab(browserDock);
    w.embedDockAsTab(dock(w, "QueueDock"));
    w.embedDockAsTab(nullptr);
    QCOMPARE(tabTexts(w), before + QStringList{"Radio"});
    QVERIFY(!dock(w, "QueueDock")->isHidden());
}

void MainWindowDocksTest::onlyTheMediaBrowserSnaps() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    const QStringList before = tabTexts(w);
    QWidget* hint = snapHint(w);
    // The library's window over the tabs, the button held, then released:
    // its float starts the tick, which finds nothing to snap and stops.
    held_ = true;
    QDockWidget* library = dock(w, "LibraryDock");
    QVERIFY(library);
    library->show();
    library->setFloating(true);
    library->move(centreTabs(w)->mapToGlobal(QPoint(40, 10)));
    QVERIFY(snapTimer(w)->isActive());
    QVERIFY(waitUntil([&] { return !snapTimer(w)->isActive(); }));
    held_ = false;
    QVERIFY(hint->isHidden());
    QCOMPARE(tabTexts(w), before);

    // The browser held over the tabs, then closed before the release: no
    // dock to snap, so the tick ends and nothing is embedded.
    held_ = true;
    QDockWidget* browserDock = floatBrowserAt(w, QPoint(40, 10));
    QVERIFY(waitUntil([&] { return hint->isVisible(); }));
    browserDock->hide();
    QVERIFY(waitUntil([&] { return !snapTimer(w)->isActive(); }));
    held_ = false;
    QVERIFY(hint->isHidden());
    w.onCheckDockSnap();
    QCOMPARE(tabTexts(w), before);
    // Docked again and shown: no tick runs on, and a tick finds nothing.
    browserDock->setFloating(false);
    browserDock->show();
    QVERIFY(snapTimer(w)->isActive());
    QVERIFY(waitUntil([&] { return !snapTimer(w)->isActive(); }));
    QCOMPARE(tabTexts(w), before);
}

void MainWindowDocksTest::radioTabStaysAndComesBack() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    QDockWidget* browserDock = dock(w, "MediaBrowserDock");
    w.embedDockAsTab(browserDock);
    auto* browser = w.findChild<MediaBrowserWidget*>();
    QTabWidget* tabs = centreTabs(w);
    QAction* entry = qln::test::entry(menuTitled(w, "&View"), "&Media Browser (Internet Radio)");
    // Unchecking the entry leaves the tab.
    entry->setChecked(true);
    entry->trigger();
    QVERIFY(!entry->isChecked());
    QVERIFY(tabs->indexOf(browser) >= 0);
    // Choosing it while the browser is a tab brings the tab forward instead
    // of an empty dock; so does the browser's own pop-out button.
    tabs->setCurrentIndex(0);
    entry->trigger();
    QCOMPARE(tabs->currentWidget(), browser);
    QVERIFY(browserDock->isHidden());
    QVERIFY(!entry->isChecked());
    tabs->setCurrentIndex(0);
    emit browser->popoutToggleRequested();
    QCOMPARE(tabs->currentWidget(), browser);
    QVERIFY(browserDock->isHidden());

    // A later start with the tab stored: it comes back as the last tab, its
    // dock hidden and empty, the stored tab current.
    QSettings store("Vardex", "Quillon");
    store.setValue("mainwindow/radio_in_tab", true);
    store.setValue("mainwindow/state", w.saveState(0));
    store.setValue("mainwindow/tab_index", tabs->count() - 1);
    store.sync();
    window_.reset();
    MainWindow& again = make();
    QVERIFY(showActive(again));
    QTabWidget* tabsAgain = centreTabs(again);
    QCOMPARE(tabsAgain->tabText(tabsAgain->count() - 1), QString("Radio"));
    QCOMPARE(tabsAgain->count(), tabTexts(again).count());
    QCOMPARE(tabsAgain->currentWidget(), again.findChild<MediaBrowserWidget*>());
    QVERIFY(dock(again, "MediaBrowserDock")->isHidden());
    QVERIFY(!dock(again, "MediaBrowserDock")->widget());
    QCOMPARE(tabTexts(again).count("Radio"), 1);
}

void MainWindowDocksTest::storedFlags_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("radio");  // and the library popped out
    QTest::newRow("true") << QVariant(true) << true;
    QTest::newRow("true as text") << QVariant("true") << true;
    QTest::newRow("false as text") << QVariant("false") << false;
    QTest::newRow("a word") << QVariant("maybe") << false;
    QTest::newRow("a number") << QVariant(7) << false;
    QTest::newRow("empty") << QVariant("") << false;
    QTest::newRow("a list") << QVariant(QStringList{"true", "true"}) << false;
}

void MainWindowDocksTest::storedFlags() {
    QFETCH(QVariant, stored);
    QFETCH(bool, radio);
    {
        QSettings store("Vardex", "Quillon");
        store.setValue("mainwindow/radio_in_tab", stored);
        store.setValue("mainwindow/library_popped_out", stored);
        store.sync();
    }
    MainWindow& w = make();
    QVERIFY(showActive(w));
    QCOMPARE(tabTexts(w).contains("Radio"), radio);
    QVERIFY(dock(w, "MediaBrowserDock")->isHidden());
    QCOMPARE(!dock(w, "MediaBrowserDock")->widget(), radio);
    QCOMPARE(tabTexts(w).contains("Library"), !radio);
    QCOMPARE(dock(w, "LibraryDock")->isHidden(), !radio);
    QCOMPARE(entry(menuTitled(w, "&View"), "&Popout Library")->isChecked(), radio);
}

void MainWindowDocksTest::resetBringsTheBrowserBack() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    QDockWidget* browserDock = dock(w, "MediaBrowserDock");
    auto* browser = w.findChild<MediaBrowserWidget*>();
    held_ = true;
    floatBrowserAt(w, QPoint(40, 10));
    QVERIFY(waitUntil([&] { return snapHint(w)->isVisible(); }));
    w.embedDockAsTab(browserDock);
    QVERIFY(tabTexts(w).contains("Radio"));

    // A reset in the middle of a drag: the hint and the held dock are
    // forgotten, and the tick its docking starts ends at once.
    QVERIFY(snapTimer(w)->isActive());
    entry(menuTitled(w, "&View"), "&Reset Panel Layout")->trigger();
    held_ = false;
    QVERIFY(snapHint(w)->isHidden());
    QVERIFY(!tabTexts(w).contains("Radio"));
    QVERIFY(waitUntil([&] { return !snapTimer(w)->isActive(); }));
    QVERIFY(!tabTexts(w).contains("Radio"));
    QCOMPARE(browserDock->widget(), browser);
    QCOMPARE(w.dockWidgetArea(browserDock), Qt::RightDockWidgetArea);
    QVERIFY(!browserDock->isFloating());
    QVERIFY(browserDock->isHidden());
    QCOMPARE(QSettings("Vardex", "Quillon").value("mainwindow/radio_in_tab").toBool(), false);
    QVERIFY(!w.statusBar()->currentMessage().contains("Radio"));
    // The entry shows the browser in its dock again.
    entry(menuTitled(w, "&View"), "&Media Browser (Internet Radio)")->trigger();
    QVERIFY(!browserDock->isHidden());
    QVERIFY(browser->isVisible());
}

void MainWindowDocksTest::libraryPopOutRoads_data() {
    QTest::addColumn<QString>("road");
    QTest::newRow("View entry") << "entry";
    QTest::newRow("its key") << "key";
    QTest::newRow("the browser's button") << "button";
    QTest::newRow("the tab bar's menu, then the entry") << "tab menu";
}

void MainWindowDocksTest::libraryPopOutRoads() {
    QFETCH(QString, road);
    MainWindow& w = make();
    QVERIFY(showActive(w));
    auto* browser = w.findChild<LibraryBrowserWidget*>();
    QVERIFY(browser);
    QAction* popOut = entry(menuTitled(w, "&View"), "&Popout Library");
    auto toggle = [&](bool poppedOut) {
        if (road == "entry") {
            popOut->trigger();
        } else if (road == "key") {
            QTest::keySequence(poppedOut ? static_cast<QWidget*>(dock(w, "LibraryDock")) : &w,
                               QKeySequence("Ctrl+Shift+L"));
        } else if (road == "button") {
            emit browser->popoutToggleRequested();
        } else if (!poppedOut) {
            QTabBar* bar = centreTabs(w)->tabBar();
            ModalDriver menu("Pop Out to Window");
            w.showCentreTabContextMenu(bar->tabRect(centreTabs(w)->indexOf(browser)).center());
            QVERIFY(menu.done());
        } else {
            popOut->trigger();  // the Library page is gone from the tabs
        }
    };
    QCOMPARE(centreTabs(w)->indexOf(browser), 1);  // after Video at start
    for (int round = 0; round < 2; ++round) {
        toggle(false);
        verifyPoppedOut(w);
        QVERIFY(storedPopOut());
        toggle(true);
        verifyDockedBack(w);
        QVERIFY(!storedPopOut());
    }
}

void MainWindowDocksTest::closingTheLibraryWindowDocksIt() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    QDockWidget* library = dock(w, "LibraryDock");
    w.onToggleLibraryPopout();
    verifyPoppedOut(w);
    library->close();
    verifyDockedBack(w);
    QVERIFY(!storedPopOut());
    // Dropped onto the tabs by a snap, it docks back the same way; with the
    // library in the tabs that does nothing.
    w.onToggleLibraryPopout();
    w.embedDockAsTab(library);
    verifyDockedBack(w);
    w.embedDockAsTab(library);
    w.onLibraryDockClosed();
    verifyDockedBack(w);
}

void MainWindowDocksTest::storedPopOutComesBack() {
    {
        MainWindow& w = make();
        QVERIFY(showActive(w));
        w.onToggleLibraryPopout();
        // The layout as the close stores it, with the Playlist tab current.
        centreTabs(w)->setCurrentIndex(1);
        entry(menuTitled(w, "&View"), "&Popout Library")->trigger();
        entry(menuTitled(w, "&View"), "&Popout Library")->trigger();
        QVERIFY(storedPopOut());
        window_.reset();
    }
    QSettings("Vardex", "Quillon").setValue("mainwindow/tab_index", 1);
    MainWindow& w = make();
    QVERIFY(showActive(w));
    verifyPoppedOut(w);
    QCOMPARE(centreTabs(w)->currentIndex(), 1);
    // Restoring saved nothing over the stored tab.
    QCOMPARE(QSettings("Vardex", "Quillon").value("mainwindow/tab_index").toInt(), 1);
    entry(menuTitled(w, "&View"), "&Popout Library")->trigger();
    verifyDockedBack(w);
}

void MainWindowDocksTest::tabBarMenuPerPage() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    w.embedDockAsTab(dock(w, "MediaBrowserDock"));
    QTabWidget* tabs = centreTabs(w);
    QTabBar* bar = tabs->tabBar();
    const int library = tabs->indexOf(w.findChild<LibraryBrowserWidget*>());
    {
        ModalDriver menu(QString{});
        w.showCentreTabContextMenu(bar->tabRect(library).center());
        QVERIFY(menu.done());
        QCOMPARE(menu.offered(), QStringList{"Pop Out to Window"});
    }
    QVERIFY(tabTexts(w).contains("Library"));
    // The Playlist and Radio pages, and the bar beside the tabs, offer nothing.
    for (const QString& text : {QString("Playlist"), QString("Radio")}) {
        ModalDriver menu(QString{});
        w.showCentreTabContextMenu(bar->tabRect(tabTexts(w).indexOf(text)).center());
        QApplication::processEvents();
        QVERIFY2(!menu.done(), qPrintable(text));
    }
    ModalDriver none(QString{});
    w.showCentreTabContextMenu(QPoint(bar->width() - 1, bar->height() - 1));
    QApplication::processEvents();
    QVERIFY(!none.done());
}

void MainWindowDocksTest::resetBringsTheLibraryBack() {
    MainWindow& w = make();
    QVERIFY(showActive(w));
    w.onToggleLibraryPopout();
    w.embedDockAsTab(dock(w, "MediaBrowserDock"));
    centreTabs(w)->setCurrentIndex(centreTabs(w)->count() - 1);
    entry(menuTitled(w, "&View"), "&Reset Panel Layout")->trigger();
    verifyDockedBack(w);
    QVERIFY(!tabTexts(w).contains("Radio"));
    QCOMPARE(dock(w, "MediaBrowserDock")->widget(), w.findChild<MediaBrowserWidget*>());
    QVERIFY(!storedPopOut());
    QCOMPARE(QSettings("Vardex", "Quillon").value("mainwindow/tab_index").toInt(), 0);
    // With the library already a tab (after Video), the reset makes it
    // current where it is.
    centreTabs(w)->setCurrentIndex(2);
    entry(menuTitled(w, "&View"), "&Reset Panel Layout")->trigger();
    QCOMPARE(centreTabs(w)->currentWidget(), w.findChild<LibraryBrowserWidget*>());
    QCOMPARE(tabTexts(w).count("Library"), 1);
}

QLN_TEST_MAIN(MainWindowDocksTest)
#include "MainWindowDocksTest.moc"
