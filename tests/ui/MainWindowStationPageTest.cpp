// The station web window the track intel panel asks for: opened from the
// panel's website button on a loopback page, refused for addresses that are
// not web pages, and closed with the main window so that the program ends.
#include <QApplication>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "browser/widgets/StationBrowserWidget.h"
#include "intel/widgets/TrackIntelPanel.h"
#include "support/ScriptedWebServer.h"
#include "support/SignalWait.h"
#include "support/WebEngineTestMain.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

namespace {

// Hidden windows are listed too, so an empty result means that no station window exists, not
// merely that none is shown.
QList<StationBrowserWidget*> stationWindows() {
    QList<StationBrowserWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* s = qobject_cast<StationBrowserWidget*>(w)) out << s;
    return out;
}

// The button is found by its exact text, the globe sign and two spaces included. A changed label
// gives nullptr, and the test stops at its check before the click.
QPushButton* websiteButton(TrackIntelPanel* panel) {
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b->text() == "\U0001F310  Open Station Website") return b;
    return nullptr;
}

}  // namespace

class MainWindowStationPageTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void websiteButtonOpensAWindowThatClosesWithTheMainWindow();
    void addressesThatAreNotWebPages_data();
    void addressesThatAreNotWebPages();

private:
    std::unique_ptr<PlayerEngine> engine_;
    // Declared after the engine it points to, so it is also destroyed first; cleanup keeps the
    // same order explicitly.
    std::unique_ptr<MainWindow> window_;
};

void MainWindowStationPageTest::init() {
    freshHome(currentTestName());
    engine_ = std::make_unique<PlayerEngine>();
    window_ = std::make_unique<MainWindow>(engine_.get());
}

void MainWindowStationPageTest::cleanup() {
    window_.reset();
    engine_.reset();
    // Carries out deletions still queued by deleteLater, so that a closed station window cannot
    // turn up in the next test's stationWindows().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void MainWindowStationPageTest::websiteButtonOpensAWindowThatClosesWithTheMainWindow() {
    ScriptedWebServer web;
    web.setReply("/station",
                 ScriptedWebServer::bytes("<html><title>Loop FM</title><body>Hi</body></html>", "text/html"));
    QVERIFY(showActive(*window_));
    IcyHeaders headers;
    headers.name = "Loop FM";
    headers.genre = "Jazz";
    headers.url = web.url("/station").toStdString();
    // The headers are handed straight to the window's handler, so the panel learns the station's
    // address without any stream being played.
    window_->onStreamHeadersReceived(headers, false);
    auto* panel = window_->findChild<TrackIntelPanel*>();
    QVERIFY(panel);
    QPushButton* button = websiteButton(panel);
    QVERIFY(button);
    button->click();

    const QList<StationBrowserWidget*> opened = stationWindows();
    QCOMPARE(opened.size(), 1);
    // A QPointer turns null when the window is deleted, which is what the wait after close() looks
    // for; a plain pointer would be left dangling.
    QPointer<StationBrowserWidget> station = opened.first();
    QVERIFY(station->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(station->isVisible());
    // A visible window alone does not show that the page was asked for, so the server's own record
    // of requests is checked, with up to 20 seconds for the web engine to get there.
    QVERIFY(waitUntil([&] { return web.requestsUnder("/station").size() == 1; }, 20000));

    // Closing the main window takes the station window along: nothing is
    // left open to keep the program running.
    QVERIFY(window_->close());
    QVERIFY(waitUntil([&] {
        // WA_DeleteOnClose deletes through a deferred event, which processEvents() alone does not
        // deliver. Sending it here keeps the wait from depending on the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return station.isNull();
    }));
    // Popups are exempt; every other top-level widget must be hidden by now, and a failure names
    // the class of the one that is not.
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible() || w->windowType() == Qt::Popup, qPrintable(w->metaObject()->className()));
}

void MainWindowStationPageTest::addressesThatAreNotWebPages_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("a file") << "file:///etc/passwd";
    QTest::newRow("script") << "javascript:alert(1)";
    QTest::newRow("no host") << "http://";
    QTest::newRow("another scheme") << "ftp://127.0.0.1/station";
    QTest::newRow("a look-alike scheme") << "httpx://127.0.0.1/";
    QTest::newRow("empty") << "";
}

void MainWindowStationPageTest::addressesThatAreNotWebPages() {
    QFETCH(QString, address);
    // Called directly, without the panel, so it is the window's own check that has to refuse the
    // address: no window is created and the status bar says why.
    window_->openStationBrowser(address);
    QVERIFY(stationWindows().isEmpty());
    QCOMPARE(window_->statusBar()->currentMessage(), QString("Station page is not a web address"));
}

QLN_WEBENGINE_TEST_MAIN(MainWindowStationPageTest)
#include "MainWindowStationPageTest.moc"
