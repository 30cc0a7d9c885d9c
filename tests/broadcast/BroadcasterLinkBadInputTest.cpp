// Encoders that misbehave: every case ends in "not connected" (or the
// documented truncation) with its line, and nothing crashes or hangs. The link
// runs with short limits here; their defaults are checked elsewhere.
#include <QSignalSpy>
#include <QThread>

#include <memory>

#include "ScriptedEncoder.h"
#include "broadcast/BroadcasterLink.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestCertificates.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

// How the far end is set up. Refused leaves a port with no listener, Script and TlsScript run the
// row's script without or with a server certificate, and Unresolvable starts no encoder and
// changes the host name instead.
enum class Peer { Refused, Script, TlsScript, Unresolvable };

// Writes bytes one at a time until the client goes away (or 10 s pass).
void trickle(LoopbackConnection& c, const QByteArray& bytes, int gapMs) {
    // 10000 / gapMs rounds of gapMs each make up the 10 s. The index wraps, so a short text
    // repeats for as long as the client stays.
    for (int i = 0; i < 10000 / gapMs; ++i) {
        // A failed write means the client has hung up. Returning at once frees the encoder for its
        // own shutdown instead of sleeping out the 10 s.
        if (!c.write(bytes.mid(i % bytes.size(), 1))) return;
        QThread::msleep(gapMs);
    }
}

}  // namespace

// Lets Qt Test carry these types through its data table as QVariants. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Peer)
Q_DECLARE_METATYPE(ScriptedEncoder::Script)

class BroadcasterLinkBadInputTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void badEncoders_data();
    void badEncoders();
};

// Runs once before the rows. If the test CA cannot be installed, Qt Test skips the remaining tests
// instead of letting them fail one by one.
void BroadcasterLinkBadInputTest::initTestCase() {
    QVERIFY(TestCertificates::useTrustedCa());
}

void BroadcasterLinkBadInputTest::badEncoders_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<ScriptedEncoder::Script>("script");
    QTest::addColumn<bool>("useTls");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("line");  // empty: no "[BroadcasterLink]" line
    QTest::addColumn<bool>("silentPeer");  // the peer stays silent or trickles: the limits end it

    const QString late = "[BroadcasterLink] HTTP GET /api/v1/status: no complete reply within the time limit";
    using Conn = LoopbackConnection;
    using Req = const QByteArray&;
    QTest::newRow("refused") << Peer::Refused << ScriptedEncoder::Script() << false << false << "" << false;
    // A connection that ends without a single byte is a plain "not connected" and prints no line.
    QTest::newRow("accept, then close") << Peer::Script << ScriptedEncoder::Script([](Conn& c, Req) { c.close(); })
                                        << false << false << "" << false;
    QTest::newRow("accept, stay silent") << Peer::Script
                                         << ScriptedEncoder::Script([](Conn& c, Req) { c.waitForPeerClose(); }) << false
                                         << false << late << true;
    // A byte every 50 ms keeps data coming, so a limit on one silent read does not end this. The
    // 58 bytes up to the blank line need 2.9 s, so an exchange limit of 1500 ms falls within the
    // headers.
    QTest::newRow("headers trickled") << Peer::Script << ScriptedEncoder::Script([](Conn& c, Req) {
        trickle(c, "HTTP/1.0 200 OK\r\nServer: slow-encoder-with-a-long-name\r\n\r\nok", 50);
    }) << false << false << late << true;
    // Here the head arrives whole and a 200 is already known, but a body that never finishes must
    // still count as not connected.
    QTest::newRow("body never ends") << Peer::Script << ScriptedEncoder::Script([](Conn& c, Req) {
        if (c.write("HTTP/1.0 200 OK\r\n\r\n")) trickle(c, "{\"listeners\":[1,2,3,", 20);
    }) << false << false << late << true;
    // Three times the cap. The status line is in the part that is kept, so the result is still
    // "connected".
    QTest::newRow("over 1 MiB: truncated")
        << Peer::Script << ScriptedEncoder::Script([](Conn& c, Req) {
               c.write("HTTP/1.0 200 OK\r\n\r\n" + QByteArray(3 * 1024 * 1024, 'x'));
           })
        << false << true << "[BroadcasterLink] Response too large (>1MB), truncating" << false;
    QTest::newRow("non-HTTP reply") << Peer::Script << ScriptedEncoder::Script([](Conn& c, Req) {
        c.write("SSH-2.0-OpenSSH_9.2p1\r\n");
    }) << false << false << "[BroadcasterLink] HTTP GET /api/v1/status → not an HTTP reply"
                                    << false;
    // The status and a body that is not empty decide; what the body holds is not judged.
    QTest::newRow("garbage JSON after 200") << Peer::Script << ScriptedEncoder::Script([](Conn& c, Req) {
        c.write("HTTP/1.0 200 OK\r\n\r\n{{{\x01\xff]]");
    }) << false << true << "" << false;
    // The link speaks plain HTTP to a TLS listener. The scripted reply would count as connected,
    // so false shows that it never got through.
    QTest::newRow("plain on a TLS port") << Peer::TlsScript << ScriptedEncoder::Script([](Conn& c, Req) {
        c.write(ScriptedEncoder::ok());
    }) << false << false << "" << false;
    QTest::newRow("TLS on a plain port") << Peer::Script << ScriptedEncoder::Script([](Conn& c, Req) {
        c.write("HTTP/1.0 400 Bad Request\r\n\r\n");
    }) << true << false << "[BroadcasterLink] OpenSSL handshake failed"
                                         << true;  // silent to the handshake: it waits for a request head
    QTest::newRow("TLS on a silent plain port")
        << Peer::Script << ScriptedEncoder::Script([](Conn& c, Req) { c.waitForPeerClose(); }) << true << false
        << "[BroadcasterLink] OpenSSL handshake failed" << true;
    QTest::newRow("name does not resolve") << Peer::Unresolvable << ScriptedEncoder::Script() << false << false
                                           << "[BroadcasterLink] DNS resolve failed for encoder.invalid:8330" << false;
}

void BroadcasterLinkBadInputTest::badEncoders() {
    QFETCH(Peer, peer);
    QFETCH(ScriptedEncoder::Script, script);
    QFETCH(bool, useTls);
    QFETCH(bool, connected);
    QFETCH(QString, line);
    QFETCH(bool, silentPeer);

    BroadcasterConfig config;
    config.enabled = true;
    std::unique_ptr<ScriptedEncoder> encoder;
    switch (peer) {
        case Peer::Refused:
            encoder = std::make_unique<ScriptedEncoder>(script);
            // The encoder is started just to obtain a port that was free a moment ago. The number
            // has to be read before the reset.
            config.port = encoder->port();
            encoder.reset();  // nothing listens there any more
            break;
        case Peer::Script:
        case Peer::TlsScript:
            encoder = std::make_unique<ScriptedEncoder>(
                script, peer == Peer::TlsScript ? &TestCertificates::instance().localhost : nullptr);
            config.port = encoder->port();
            break;
        case Peer::Unresolvable:
            // The ".invalid" domain is reserved and never resolves. The port is left alone, so the
            // 8330 in the expected line is the config's default.
            config.host = "encoder.invalid";
            break;
    }
    config.encoder_use_ssl = useTls;

    BroadcasterLink link;
    // Short only where the peer is silent; one that answers (a megabyte
    // read in a sanitizer build included) must not race them on a loaded machine.
    link.setLimits({giveUpMs(silentPeer, 1000), giveUpMs(silentPeer, 400), giveUpMs(silentPeer, 1500)});
    link.configure(config);
    QSignalSpy checks(&link, &BroadcasterLink::statusChecked);
    // Capture starts after configure(), so anything printed there cannot upset the rows that
    // expect no line, and before checkStatus(), so no early line is missed.
    StderrCapture err;
    link.checkStatus();
    // 20 s is longer than the 10 s a trickling peer keeps going, so a link that missed its limits
    // would still report here and fail on its result or line.
    QVERIFY(waitForCount(checks, 1, 20000));
    QCOMPARE(checks.at(0).at(0).toBool(), connected);
    // The signal's argument and the link's own state have to agree.
    QCOMPARE(link.isConnected(), connected);
    const QString text = err.text();
    QVERIFY2(hasLinkLine(text, line), qPrintable(text));
}

QLN_TEST_MAIN(BroadcasterLinkBadInputTest)
#include "BroadcasterLinkBadInputTest.moc"
