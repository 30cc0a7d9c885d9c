/*
 * Tests the set-up that the web page tests rely on: the program's scheme, the rule that tells
 * loopback hosts from others, and that rule applied to the requests of a real page. The list of
 * refused requests belongs to the one interceptor of the process, so a test that provokes refusals
 * has to take them out again before the run ends.
 */
#include <QWebEnginePage>
#include <QWebEngineUrlScheme>

#include "browser/AppUrlScheme.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/WebEngineTestMain.h"

namespace qln::test {

class WebEngineSupportTest : public QObject {
    Q_OBJECT

private slots:
    void theProgramSchemeIsKnownToTheEngine() {
        // An unknown scheme comes back default-constructed, with an empty name, so comparing names
        // is enough.
        QCOMPARE(QWebEngineUrlScheme::schemeByName(kAppUrlScheme).name(), QByteArray(kAppUrlScheme));
    }

    void classifiesLoopbackHosts_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("localhost") << "localhost" << true;
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("127.8.9.10") << "127.8.9.10" << true;
        QTest::newRow("[::1]") << "[::1]" << true;
        QTest::newRow("public address") << "192.0.2.7" << false;
        QTest::newRow("name") << "example.org" << false;
        // Starts like the local name but is another host, which a mere prefix test would let
        // through.
        QTest::newRow("localhost lookalike") << "localhost.example.org" << false;
    }
    void classifiesLoopbackHosts() {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(LoopbackOnlyInterceptor::isLoopbackHost(host), loopback);
    }

    // A page that asks for one resource on loopback and one elsewhere: the
    // loopback server is reached, the other request is refused and recorded.
    void refusesAndRecordsEveryRequestOffTheMachine() {
        LoopbackServer server(LoopbackServer::httpResponse(200, {{"Content-Type", "image/gif"}}, "GIF89a"));
        QWebEnginePage page;
        const QString html = QString(
                                 "<html><body><img src='%1'><img src='http://192.0.2.7/away.gif'>"
                                 "<img src='https://example.org/away.gif'></body></html>")
                                 .arg(server.url("/here.gif"));
        page.setHtml(html, QUrl(server.url("/")));
        QVERIFY(WebEngineTestSetup::waitForLoad(&page));
        // Waits for the count, as refusals are recorded while the page's requests are made, not by
        // this thread's own calls.
        QVERIFY(waitUntil([&] { return WebEngineTestSetup::interceptor()->refused().size() == 2; }, 10000));
        QVERIFY(waitUntil([&] { return server.connectionCount() > 0; }, 10000));
        // Empties the list as well; addresses left in it would make finish() fail the whole run.
        const QList<QUrl> refused = WebEngineTestSetup::interceptor()->takeRefused();
        QVERIFY(refused.contains(QUrl("http://192.0.2.7/away.gif")));
        QVERIFY(refused.contains(QUrl("https://example.org/away.gif")));
        QVERIFY(WebEngineTestSetup::interceptor()->refused().isEmpty());
        // A refused image is still an element of the document, so all three count.
        QCOMPARE(WebEngineTestSetup::evaluate(&page, "document.images.length").toInt(), 3);
    }
};

}  // namespace qln::test

QLN_WEBENGINE_TEST_MAIN(qln::test::WebEngineSupportTest)
#include "WebEngineSupportTest.moc"
