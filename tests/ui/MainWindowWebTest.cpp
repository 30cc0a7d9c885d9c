// The window's web-view windows on the real engine, loopback only: the
// documentation window for a manual beside the program, and that such
// windows neither keep the program running nor outlive the main window.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "browser/widgets/MediaBrowserWidget.h"
#include "browser/widgets/StationBrowserWidget.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/WebEngineTestMain.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

class MainWindowWebTest : public QObject {
    Q_OBJECT
private slots:
    void documentationWindow();
};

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
