/*
 * Runs the station browser window against a local HTTP server and checks its titles, buttons,
 * progress bar and status text while pages load, fail or are stopped. initTestCase starts one
 * server for the whole run, and each test then opens its own Window, acts on child widgets found
 * by name and polls with waitUntil, because the engine loads pages asynchronously. The tests of
 * typed addresses send nothing to the server: they read the requested URLs from the interceptor's
 * list of refused requests.
 */
#include "browser/widgets/StationBrowserWidget.h"

#include "support/LoopbackServer.h"
#include "support/ModalDriver.h"
#include "support/SignalWait.h"
#include "support/WebEngineTestMain.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>
#include <QWebEngineView>

#include <atomic>
#include <memory>

namespace qln {

using test::LoopbackConnection;
using test::LoopbackServer;
using test::ModalDriver;
using test::waitUntil;
using test::WebEngineTestSetup;

namespace {

// A null title leaves the title element out, while an empty one that is not null would still write
// an empty element. /three needs the first case. The link carries the id "next" so that a script
// can click it.
QByteArray page(const QByteArray& title, const QByteArray& link) {
    const QByteArray head = title.isNull() ? QByteArray() : "<title>" + title + "</title>";
    return "<html><head>" + head + "</head><body><a id='next' href='" + link + "'>next</a></body></html>";
}

// Requests for /slow seen so far. Counted by request, not by connection:
// the engine may open a connection ahead of need and send a later request
// on it.
std::atomic<int> slowRequests{0};

// Serves /one -> /two -> /three (no title) and /slow, which sends half a
// page and never the rest.
void serve(LoopbackConnection& connection) {
    // The request line looks like "GET /one HTTP/1.1", so the path is the second part when split
    // at spaces. value(1) gives an empty path for a malformed head, which then ends in the 404
    // answer.
    const QByteArray head = connection.readHead();
    const QByteArray path = head.split(' ').value(1);
    QByteArray body;
    if (path == "/one")
        body = page("First Page", "/two");
    else if (path == "/two")
        body = page("Second Page", "/three");
    else if (path == "/three")
        body = page(QByteArray(), "/one");
    if (path == "/slow") {
        // Atomic because serve may run for several connections at once while the test reads the
        // count.
        ++slowRequests;
        // The header promises 100000 bytes and only the start of a page follows, so the engine
        // goes on waiting and the load stays unfinished.
        connection.write(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000\r\n\r\n"
            "<html><head><title>Slow</title></head><body>");
        // Keeps the connection open until the browser drops it or the timeout passes. Returning at
        // once would end the load that the test wants to catch in progress.
        connection.waitForPeerClose(60000);
        return;
    }
    // A path that matched nothing left the body empty, so anything else the engine asks for gets a
    // 404 of length 0.
    const QByteArray status = body.isEmpty() ? "404 Not Found" : "200 OK";
    connection.write("HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nContent-Length: " +
                     QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// Opens a browser window for one test and sees it gone at the end. The widget is held by a
// QPointer and not deleted here: closing it is expected to make it delete itself.
struct Window {
    explicit Window(const QString& url, const QString& name = "Jazz FM") : widget(new StationBrowserWidget(url, name)) {
        // The lambda writes to this object, so a Window must stay at its address while the view
        // lives. With the view as context, the connection ends together with it.
        QObject::connect(view(), &QWebEngineView::loadFinished, view(), [this] { ++loadsFinished; });
        widget->show();
    }
    // Waits until the widget is really deleted, so that none of its signals can reach this object
    // later. A widget that is already gone is not closed again.
    ~Window() {
        if (widget) widget->close();
        waitUntil([this] { return widget.isNull(); });
    }
    template <typename T>
    T* child(const char* name) const {
        // Gives null for an unknown name or a wrong type. The helpers below use the result
        // unchecked.
        return widget->findChild<T*>(name);
    }
    QWebEngineView* view() const { return child<QWebEngineView>("view"); }
    QString status() const { return child<QLabel>("statusLabel")->text(); }
    // The reload button shows "⟳" while nothing loads and "✕" during a load, so text and button
    // together mean that the load has ended with this status.
    bool idleWith(const QString& text) const {
        return status() == text && child<QToolButton>("reloadButton")->text() == "⟳";
    }
    bool canGo(bool back, bool forward) const {
        return child<QToolButton>("backButton")->isEnabled() == back &&
               child<QToolButton>("forwardButton")->isEnabled() == forward;
    }
    // Setting the text alone does not start a load. The Return key does, as it would for a user.
    void type(const QString& address) const {
        auto* bar = child<QLineEdit>("urlBar");
        bar->setText(address);
        QTest::keyClick(bar, Qt::Key_Return);
    }
    void click(const char* name) const { child<QToolButton>(name)->click(); }

    QPointer<StationBrowserWidget> widget;
    // The status still says "Done" of the page before until the next load
    // starts, and the address bar shows a typed address before its load is
    // committed: a step waits for its own load by this count.
    int loadsFinished = 0;
};

}  // namespace

class StationBrowserWidgetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void titlesAndHistoryFollowTheVisit();
    void emptyNameAndEmptyHome();
    void typedAddressesWithoutHttpGetHttps_data();
    void typedAddressesWithoutHttpGetHttps();
    void refusedPortFailsToLoad();
    void stopWhileLoadingThenReloadAndClose();
    void aboutShowsItsFixedTexts();

private:
    std::unique_ptr<LoopbackServer> server;
};

void StationBrowserWidgetTest::initTestCase() {
    server = std::make_unique<LoopbackServer>(serve);
    // /slow occupies its handler for as long as the page is open, so requests that come meanwhile
    // have to be served beside it.
    server->setConcurrent(true);
    QVERIFY(server->isListening());
}

void StationBrowserWidgetTest::titlesAndHistoryFollowTheVisit() {
    Window w(server->url("/one"));
    // Before a page has reported its title, the window shows the station name alone. The page's
    // title is appended later.
    QCOMPARE(w.widget->windowTitle(), QString("Quillon — Jazz FM"));
    QCOMPARE(w.widget->sizeHint(), QSize(1000, 700));
    QVERIFY(waitUntil([&] { return w.idleWith("Done"); }, 30000));
    // Waited for separately, since the title may arrive at another moment than the end of the
    // load.
    QVERIFY(waitUntil([&] { return w.widget->windowTitle() == "Quillon — Jazz FM — First Page"; }));
    QVERIFY(w.canGo(false, false));
    QVERIFY(w.child<QProgressBar>("progressBar")->isHidden());
    QCOMPARE(w.child<QLineEdit>("urlBar")->text(), server->url("/one"));

    WebEngineTestSetup::evaluate(w.view()->page(), "document.getElementById('next').click(); true");
    QVERIFY(waitUntil([&] { return w.widget->windowTitle() == "Quillon — Jazz FM — Second Page"; }, 20000));
    QVERIFY(waitUntil([&] { return w.idleWith("Done") && w.canGo(true, false); }, 20000));

    // A page without a title keeps the one before. Typed, not followed by
    // script: the engine's back button skips pages that navigated away on
    // their own, without the user.
    int loads = w.loadsFinished;
    w.type(server->url("/three"));
    QVERIFY(waitUntil([&] { return w.child<QLineEdit>("urlBar")->text() == server->url("/three"); }, 20000));
    QVERIFY(waitUntil([&] { return w.loadsFinished > loads && w.idleWith("Done"); }, 20000));
    QTest::qWait(200);  // any late title change would have come by now
    QCOMPARE(w.widget->windowTitle(), QString("Quillon — Jazz FM — Second Page"));

    loads = w.loadsFinished;
    // The history is now /one, /two, /three. One step back lands in the middle, so both directions
    // must be open.
    w.click("backButton");
    QVERIFY(waitUntil([&] { return w.child<QLineEdit>("urlBar")->text() == server->url("/two"); }, 20000));
    QVERIFY(waitUntil([&] { return w.loadsFinished > loads && w.idleWith("Done") && w.canGo(true, true); }, 20000));
    // Home is a new visit, not a step back: it replaces the forward entry /three, which leaves the
    // way back open and the way forward closed.
    w.click("homeButton");
    QVERIFY(waitUntil([&] { return w.widget->windowTitle() == "Quillon — Jazz FM — First Page"; }, 20000));
    QVERIFY(waitUntil([&] { return w.idleWith("Done") && w.canGo(true, false); }, 20000));
}

void StationBrowserWidgetTest::emptyNameAndEmptyHome() {
    Window w("", "");
    QCOMPARE(w.widget->windowTitle(), QString("Quillon — Station"));
    // Gives a load that should not happen the time to show itself before the address and the
    // status are checked.
    QTest::qWait(200);
    QVERIFY(w.view()->url().isEmpty());
    QVERIFY(w.status().isEmpty());
    QVERIFY(w.canGo(false, false));
    QCOMPARE(w.child<QLineEdit>("urlBar")->placeholderText(), QString("Enter URL..."));

    // A "%2" in the name is the name's own text.
    Window odd(server->url("/one"), "100%2 FM");
    // If the title were built with one arg() call after another, the page title would land in the
    // name's own "%2".
    QVERIFY(waitUntil([&] { return odd.widget->windowTitle() == "Quillon — 100%2 FM — First Page"; }, 30000));
}

void StationBrowserWidgetTest::typedAddressesWithoutHttpGetHttps_data() {
    QTest::addColumn<QString>("typed");
    // The host is checked just where the typed text names one plainly.
    QTest::addColumn<QString>("host");  // of the address the window asked for; empty: any

    // An address without a scheme gets https in front.
    QTest::newRow("bare host") << "station.example"
                               << "station.example";
    QTest::newRow("bare host and path") << "  station.example/live  "
                                        << "station.example";
    // The test for a leading "http" is case-sensitive, so this one does not pass as typed and is
    // asked for over https as well.
    QTest::newRow("scheme in capitals") << "HTTP://station.example/"
                                        << "";
    // Neither a path nor a file URL may open a local file: the request must go out as https.
    QTest::newRow("typed file path") << "/etc/hostname"
                                     << "";
    QTest::newRow("file URL") << "file:///etc/hostname"
                              << "";
}

void StationBrowserWidgetTest::typedAddressesWithoutHttpGetHttps() {
    QFETCH(QString, typed);
    QFETCH(QString, host);
    Window w("");
    w.type(typed);
    // The refusal is recorded before the page reports its failure, so the test waits for the two
    // in turn.
    QVERIFY(waitUntil([&] { return !WebEngineTestSetup::interceptor()->refused().isEmpty(); }, 30000));
    QVERIFY(waitUntil([&] { return w.idleWith("Failed to load page"); }, 20000));
    // Taken out of the interceptor rather than just read: entries left behind would satisfy the
    // first wait of the next row at once.
    const QList<QUrl> refused = WebEngineTestSetup::interceptor()->takeRefused();
    for (const QUrl& url : refused) {
        QCOMPARE(url.scheme(), QString("https"));
        if (!host.isEmpty()) QCOMPARE(url.host(), host);
    }
}

void StationBrowserWidgetTest::refusedPortFailsToLoad() {
    // Listening without a port number lets the system choose a free one. Once the socket is
    // closed, connections to that port are refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();

    Window w(QString("http://127.0.0.1:%1/").arg(port));
    QVERIFY(waitUntil([&] { return w.idleWith("Failed to load page"); }, 30000));
    QVERIFY(w.child<QProgressBar>("progressBar")->isHidden());
    // An address that begins with "http" is loaded as typed.
    w.type(server->url("/two"));
    QVERIFY(waitUntil([&] { return w.widget->windowTitle() == "Quillon — Jazz FM — Second Page"; }, 20000));
    QVERIFY(waitUntil([&] { return w.idleWith("Done"); }, 20000));
}

void StationBrowserWidgetTest::stopWhileLoadingThenReloadAndClose() {
    // Held by pointer so that the test can destroy the window in the middle of a load.
    auto w = std::make_unique<Window>(server->url("/slow"));
    auto* reload = w->child<QToolButton>("reloadButton");
    QVERIFY(waitUntil([&] { return reload->text() == "✕" && w->status() == "Loading..."; }, 30000));
    QVERIFY(w->child<QProgressBar>("progressBar")->isVisible());

    // One button serves both purposes: it stops while it shows "✕" and reloads while it shows "⟳".
    reload->click();  // stops
    QVERIFY(waitUntil([&] { return reload->text() == "⟳"; }, 20000));
    QVERIFY(w->child<QProgressBar>("progressBar")->isHidden());

    // Read before the click, so that the reload's own request is sure to raise the count above it.
    const int before = slowRequests.load();
    reload->click();  // reloads
    QVERIFY(waitUntil([&] { return reload->text() == "✕" && w->status() == "Loading..."; }, 20000));
    QVERIFY(waitUntil([&] { return slowRequests.load() > before; }, 20000));

    // Closed while the page still loads: the window goes away.
    QPointer<StationBrowserWidget> widget = w->widget;
    // Runs the destructor of Window, which closes the widget and waits for it. The copied QPointer
    // outlives that and shows whether it was deleted.
    w.reset();
    QVERIFY(widget.isNull());
}

void StationBrowserWidgetTest::aboutShowsItsFixedTexts() {
    Window w("");
    QStringList texts;
    QSize size;
    // Has to exist before the button is clicked: the About box is modal, and click() returns once
    // the action below has pressed OK.
    ModalDriver about([&](QDialog* dialog) {
        size = dialog->size();
        for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
        for (auto* button : dialog->findChildren<QPushButton*>())
            if (button->text() == "OK") button->click();
    });
    w.click("aboutButton");
    QVERIFY(about.done());
    QCOMPARE(about.title(), QString("About Quillon"));
    QCOMPARE(size, QSize(420, 340));
    // value() gives an empty text when a label is missing, so the comparison fails instead of
    // reading past the end.
    QCOMPARE(texts.value(0), QString("Quillon"));
    QCOMPARE(texts.value(1), QString("Broadcaster-Grade Qt 6 Media Player"));
    const QString table = texts.value(2);
    QVERIFY(table.contains("1.1.7-beta"));
    QVERIFY(table.contains("Linux"));
    QVERIFY(table.contains("The Quillon developers / Vardex"));
    QVERIFY(table.contains("https://vardex.audio/quillon"));
    // Closing the About box must leave the browser window open.
    QVERIFY(w.widget->isVisible());
}

}  // namespace qln

QLN_WEBENGINE_TEST_MAIN(qln::StationBrowserWidgetTest)
#include "StationBrowserWidgetTest.moc"
