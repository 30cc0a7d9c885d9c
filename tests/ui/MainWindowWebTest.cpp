// The window's web-view windows on the real engine, loopback only: the
// documentation window for a manual beside the program, and that such
// windows neither keep the program running nor outlive the main window; the
// media browser's station page, from a directory on loopback, tuning into a
// mount of a loopback Icecast server.
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QGuiApplication>
#include <QListWidget>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>

#include <memory>

#include "BrowserTestSupport.h"
#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "browser/widgets/MediaBrowserPage.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "browser/widgets/StationBrowserWidget.h"
#include "library/MediaLibrary.h"
#include "support/CapturedSound.h"
#include "support/IcecastServer.h"
#include "support/LoopbackServer.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/WebEngineTestMain.h"
#include "support/WebEngineTestSetup.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

class MainWindowWebTest : public QObject {
    Q_OBJECT
private slots:
    void tuneInThroughTheStationPage();
    // Last: closing shuts the process's worker pool down.
    void documentationWindow();
};

void MainWindowWebTest::tuneInThroughTheStationPage() {
    // A directory on loopback lists one station, a mount of the loopback
    // Icecast server; Tune In clicked in the page plays it, and the page's
    // favourite link stores it.
    if (!IcecastServer::available()) QSKIP("the icecast2 program is not installed");
    freshHome("station-page");
    IcecastServer icecast;
    QVERIFY2(icecast.start(), qPrintable(icecast.error()));
    QVERIFY2(icecast.addSource({"/jazz", IcecastServer::Codec::Mp3, 440, 128, "Jazz"}), qPrintable(icecast.error()));
    const QString stream = icecast.url("/jazz");
    LoopbackServer directory(
        httpReply(nullptr, 200, ypDocument({ypEntry("Loopback Jazz", stream)}), {{"Content-Type", "application/xml"}}));

    PlayerEngine engine;
    auto window = std::make_unique<MainWindow>(&engine);
    auto stop = qScopeGuard([&] {
        window.reset();
        engine.stop();
    });
    auto* browser = window->findChild<MediaBrowserWidget*>();
    browser->setDirectoryAddress(directory.url("/yp.xml"));
    QStringList messages;
    connect(window->statusBar(), &QStatusBar::messageChanged, this, [&](const QString& m) { messages << m; });
    QVERIFY(showActive(*window));
    window->onOpenMediaBrowser();
    QAction* refresh = nullptr;
    for (QAction* a : browser->findChildren<QAction*>())
        if (a->text() == "Refresh") refresh = a;
    QVERIFY(refresh);
    refresh->trigger();
    QVERIFY(waitUntil([&] { return browser->page() != nullptr; }, 20000));
    QVERIFY(WebEngineTestSetup::waitForLoad(browser->page()));
    auto js = [&](const QString& script) { return WebEngineTestSetup::evaluate(browser->page(), script); };
    QVERIFY(waitUntil([&] { return js("document.querySelectorAll('.btn-tune').length").toInt() == 1; }, 20000));

    dock(*window, "QueueDock")->hide();
    CapturedSound sound;
    js("document.querySelector('.btn-tune').click()");
    QVERIFY(waitUntil([&] { return engine.streamUrl() == stream; }, 10000));
    QVERIFY(messages.contains("Buffering stream..."));
    QVERIFY(!dock(*window, "QueueDock")->isHidden());
    QVERIFY(waitUntil([&] { return sound.poll() > 44100; }, 20000));
    // No library track plays: a vote does nothing.
    messages.clear();
    window->onAutoDjVoteUp();
    QVERIFY(messages.isEmpty());

    js("document.querySelector('.btn-fav').click()");
    QVERIFY(waitUntil([&] { return messages.contains("Added to favorites: Loopback Jazz"); }, 10000));
    auto* library = window->findChild<MediaLibrary*>();
    QCOMPARE(library->streamFavoriteByUrl(stream.toStdString()).name, std::string("Loopback Jazz"));
    auto* list = qobject_cast<QListWidget*>(dock(*window, "BookmarksDock")->widget());
    QVERIFY(waitUntil([&] { return list->count() == 1 && list->item(0)->text().startsWith("Loopback Jazz"); }, 5000));
}

void MainWindowWebTest::documentationWindow() {
    freshHome("documentation");
    // This test program has a folder of its own: a manual placed beside it
    // is seen by no other test.
    const QString docs = QCoreApplication::applicationDirPath() + "/docs";
    QVERIFY(QDir().mkpath(docs));
    auto removeDocs = qScopeGuard([&] { QDir(docs).removeRecursively(); });
    QFile manual(docs + "/index.html");
    QVERIFY(manual.open(QIODevice::WriteOnly));
    manual.write("<html><head><title>Manual</title></head><body>Manual</body></html>");
    manual.close();

    RecordingLauncher launcher;
    PlayerEngine engine;
    auto window = std::make_unique<MainWindow>(&engine);
    window->findChild<MediaBrowserWidget*>()->setDirectoryAddress("http://127.0.0.1:9/yp.xml");
    QVERIFY(showActive(*window));
    QAction* open = entry(menuTitled(*window, "&Help"), "&Documentation");
    open->trigger();
    open->trigger();  // one window per use
    const auto windows = window->findChildren<StationBrowserWidget*>();
    QCOMPARE(windows.size(), 2);
    QVERIFY(launcher.opened.isEmpty());
    for (StationBrowserWidget* w : windows) {
        QCOMPARE(w->windowTitle(), QString("Quillon — Documentation"));
        QCOMPARE(w->size(), QSize(1100, 800));
        QVERIFY(w->isVisible());
        QVERIFY(w->isWindow());
    }

    // The main window closing is the program's last window closing, whatever
    // web windows stand open: the event loop ends (a stuck loop is ended by
    // the watchdog with 2), and the web windows close with it.
    QSignalSpy last(qApp, &QGuiApplication::lastWindowClosed);
    QTimer::singleShot(0, window.get(), [&] { window->close(); });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(2); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(last.count(), 1);
    for (StationBrowserWidget* w : window->findChildren<StationBrowserWidget*>()) QVERIFY(!w->isVisible());
    window.reset();
    engine.stop();
}

QLN_WEBENGINE_TEST_MAIN(MainWindowWebTest)
#include "MainWindowWebTest.moc"
