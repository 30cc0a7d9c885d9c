// The shared guard of web replies: an error page is held to its cap however
// its length is announced, counted as it arrives.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

#include <atomic>
#include <thread>

#include "BrowserTestSupport.h"
#include "browser/TransferGuard.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr qint64 kCap = TransferGuard::kMaxErrorBodyBytes;

// A 404 whose headers announce a short page and then send a chunked body of
// `total` bytes, in chunks of 16 KiB, until done or the client goes. The
// body starts after a pause, so that the client has seen the headers first.
LoopbackServer::Handler chunkedErrorPage(qint64 total, std::atomic<qint64>* sent, std::atomic<bool>* ended) {
    return [=](LoopbackConnection& c) {
        const auto end = qScopeGuard([ended] { ended->store(true); });
        c.readHead();
        if (!c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n"
                     "Connection: close\r\n\r\n")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(scaledMs(300)));
        const QByteArray chunk(16 * 1024, 'e');
        for (qint64 done = 0; done < total;) {
            const QByteArray part = chunk.left(int(qMin<qint64>(chunk.size(), total - done)));
            if (!c.write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n")) return;
            done += part.size();
            sent->store(done);
        }
        if (!c.write("0\r\n\r\n")) return;
        c.waitForPeerClose(5000);
    };
}

}  // namespace

class TransferGuardTest : public QObject {
    Q_OBJECT
private slots:
    void errorPageIsCountedAsItArrives_data();
    void errorPageIsCountedAsItArrives();
};

void TransferGuardTest::errorPageIsCountedAsItArrives_data() {
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("whole");  // the page ends the reply the ordinary way
    QTest::newRow("page at the cap") << kCap << true;
    QTest::newRow("one byte over the cap") << kCap + 1 << false;
    QTest::newRow("endless page") << qint64(512) * 1024 * 1024 << false;
}

void TransferGuardTest::errorPageIsCountedAsItArrives() {
    QFETCH(qint64, total);
    QFETCH(bool, whole);
    std::atomic<qint64> sent{0};
    std::atomic<bool> ended{false};
    LoopbackServer server(chunkedErrorPage(total, &sent, &ended));
    QNetworkAccessManager network;
    QPointer<QNetworkReply> reply = network.get(QNetworkRequest(QUrl(server.url("/page"))));
    // Seen before the guard's own look: an aborted reply holds nothing.
    qint64 most = 0;
    connect(reply, &QNetworkReply::readyRead, [&] { most = qMax(most, reply->bytesAvailable()); });
    TransferGuard::attach(reply, -1, QString(), scaledMs(10000));
    QVERIFY(waitUntil([&] { return reply->isFinished(); }, scaledMs(20000)));
    QVERIFY(TransferGuard::failed(reply));
    QCOMPARE(TransferGuard::errorText(reply), QString("The server replied: 404 Not Found"));
    // Never more of the page in memory than the cap and the one byte that
    // shows it is passed.
    QVERIFY2(most <= kCap + 1, qPrintable(QString::number(most)));
    if (whole) {
        QCOMPARE(reply->readAll(), QByteArray(kCap, 'e'));
    } else {
        // The server is cut off: what it wrote past the page sits in socket
        // buffers, a few megabytes at most, never the whole endless body.
        QVERIFY(waitUntil([&] { return ended.load(); }, scaledMs(20000)));
        // It did send past the cap. (What the reply showed of it before the
        // guard cut it off depends on how the chunks arrived: the guard may
        // see the byte past the cap before readyRead does.)
        QVERIFY2(sent.load() > kCap, qPrintable(QString::number(sent.load())));
        if (total > 64 * 1024 * 1024)
            QVERIFY2(sent.load() < 64 * 1024 * 1024, qPrintable(QString::number(sent.load())));
    }
    delete reply;
}

QLN_TEST_MAIN(TransferGuardTest)
#include "TransferGuardTest.moc"
