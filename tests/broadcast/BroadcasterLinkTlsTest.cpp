// The encoder link and the callout in TLS against loopback servers holding
// certificates from a test CA made at start: who is trusted, which name is
// checked, and what SNI the server sees.
#include <QSignalSpy>

#include <memory>

#include "ScriptedEncoder.h"
#include "broadcast/BroadcasterLink.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestCertificates.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

// Runs a BroadcasterLink against a ScriptedEncoder that presents a chosen certificate, then
// compares both ends: what the link reports and what the server received. Table rows hold pointers
// into the TestCertificates instance, and the pointer type is declared to Qt's meta-type system
// here because QTest columns and QFETCH pass values through it. initTestCase() has to make the
// test CA trusted before any handshake takes place. Status checks and pushes follow the encoder
// settings while a callout follows its own URL, so the two paths have separate cases.
Q_DECLARE_METATYPE(const TestCertificates::Identity*)

namespace {}  // namespace

class BroadcasterLinkTlsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void encoderTls_data();
    void encoderTls();
    void tokenAndPushGoInsideTls();
    void httpsCalloutIsVerifiedTls_data();
    void httpsCalloutIsVerifiedTls();
};

// Qt Test runs no test function after a failed initTestCase(), so rows that expect trust are never
// tried without the CA.
void BroadcasterLinkTlsTest::initTestCase() {
    // Before the first TLS exchange of the process: the context reads it once.
    QVERIFY(TestCertificates::useTrustedCa());
}

void BroadcasterLinkTlsTest::encoderTls_data() {
    const TestCertificates& certs = TestCertificates::instance();
    QTest::addColumn<const TestCertificates::Identity*>("identity");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("skipVerify");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QStringList>("sni");  // what the server saw; ignored when the handshake fails
    QTest::newRow("trusted, host name") << &certs.localhost << "localhost" << false << true << QStringList{"localhost"};
    QTest::newRow("trusted, IP literal: no SNI, IP checked")
        << &certs.localhost << "127.0.0.1" << false << true << QStringList{""};
    // Differs from the row above only in its certificate, so the refusal comes from what the
    // certificate names and not from the address used.
    QTest::newRow("IP literal, certificate names no IP")
        << &certs.nameOnly << "127.0.0.1" << false << false << QStringList();
    QTest::newRow("certificate for another name") << &certs.otherName << "localhost" << false << false << QStringList();
    QTest::newRow("untrusted CA") << &certs.untrusted << "localhost" << false << false << QStringList();
    QTest::newRow("untrusted CA, skip_tls_verify")
        << &certs.untrusted << "localhost" << true << true << QStringList{"localhost"};
    // Skipping verification drops the name check as well as the CA check, yet the host name is
    // still sent as SNI.
    QTest::newRow("another name, skip_tls_verify")
        << &certs.otherName << "localhost" << true << true << QStringList{"localhost"};
}

void BroadcasterLinkTlsTest::encoderTls() {
    QFETCH(const TestCertificates::Identity*, identity);
    QFETCH(QString, host);
    QFETCH(bool, skipVerify);
    QFETCH(bool, connected);
    QFETCH(QStringList, sni);
    std::unique_ptr<ScriptedEncoder> encoder(ScriptedEncoder::replying(ScriptedEncoder::ok(), identity));
    QVERIFY(encoder->isListening());
    BroadcasterLink link;
    BroadcasterConfig config;
    config.enabled = true;
    config.host = host.toStdString();
    config.port = encoder->port();
    config.encoder_use_ssl = true;
    config.skip_tls_verify = skipVerify;
    link.configure(config);
    QVERIFY(link.usesTls());
    // Opened after configure(), so the text examined below comes from the check alone.
    StderrCapture err;
    QCOMPARE(checkAndWait(link), connected);
    const QString text = err.text();
    // Checked in both directions: the message has to appear when the row expects failure and has
    // to be absent when the link connects.
    QCOMPARE(text.contains("[BroadcasterLink] OpenSSL handshake failed\n"), !connected);
    if (connected) {
        // Comparing the entire list also fixes its length, so a second handshake would fail the
        // row.
        QCOMPARE(encoder->server().serverNames(), sni);
        QVERIFY(encoder->requests().at(0).startsWith("GET /api/v1/status HTTP/1.0\r\n"));
    } else {
        // After a failed handshake not even the request line may reach the server.
        QCOMPARE(encoder->requests().size(), 0);
    }
}

void BroadcasterLinkTlsTest::tokenAndPushGoInsideTls() {
    std::unique_ptr<ScriptedEncoder> encoder(
        ScriptedEncoder::replying(ScriptedEncoder::ok(), &TestCertificates::instance().localhost));
    BroadcasterLink link;
    BroadcasterConfig config;
    config.enabled = true;
    config.host = "localhost";
    config.port = encoder->port();
    config.encoder_use_ssl = true;
    config.api_token = "tls-token";
    // Opened before configure(), unlike in encoderTls(), so that a warning printed while the token
    // is being configured is caught too.
    StderrCapture err;
    link.configure(config);
    // This check is request 0 on the server, which makes the push below request 1.
    QVERIFY(checkAndWait(link));
    NowPlayingInfo track;
    track.title = "Over TLS";
    // The spy has to exist before the push, or an early signal would be missed.
    QSignalSpy pushed(&link, &BroadcasterLink::metadataPushed);
    QVERIFY(link.pushMetadata(track));
    QVERIFY(waitForCount(pushed, 1));
    QVERIFY(!err.text().contains("WARNING"));
    const auto requests = encoder->requests();
    QCOMPARE(requests.size(), 2);
    QVERIFY(requests.at(1).contains("X-API-Token: tls-token\r\n"));
    // Only the title is set on the track, and it has to be the last field of the JSON body.
    QVERIFY(requests.at(1).endsWith("\"title\":\"Over TLS\"}"));
}

void BroadcasterLinkTlsTest::httpsCalloutIsVerifiedTls_data() {
    const TestCertificates& certs = TestCertificates::instance();
    QTest::addColumn<const TestCertificates::Identity*>("identity");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("sent");
    QTest::newRow("trusted") << &certs.localhost << "https" << true;
    QTest::newRow("scheme in capitals") << &certs.localhost << "HTTPS" << true;
    // The encoder's skip_tls_verify (set below) never reaches the callout.
    QTest::newRow("untrusted CA") << &certs.untrusted << "https" << false;
}

void BroadcasterLinkTlsTest::httpsCalloutIsVerifiedTls() {
    QFETCH(const TestCertificates::Identity*, identity);
    QFETCH(QString, scheme);
    QFETCH(bool, sent);
    std::unique_ptr<ScriptedEncoder> server(ScriptedEncoder::replying("HTTP/1.0 204 No Content\r\n\r\n", identity));
    BroadcasterLink link;
    // enabled keeps its default of false, so these rows also show that a callout goes out without
    // the encoder link being switched on.
    BroadcasterConfig config;
    config.skip_tls_verify = true;
    config.callout_url = QString("%1://localhost:%2/np?title=$songtitle").arg(scheme).arg(server->port()).toStdString();
    link.configure(config);
    QSignalSpy executed(&link, &BroadcasterLink::calloutExecuted);
    NowPlayingInfo track;
    track.title = "A & B";
    StderrCapture err;
    // True means only that the callout was started. The untrusted row gets true here as well, and
    // its failure shows later as a missing calloutExecuted.
    QVERIFY(link.executeCallout(track));
    if (sent) {
        QVERIFY(waitForCount(executed, 1));
        QCOMPARE(server->server().serverNames(), QStringList{"localhost"});
        // The whole request is compared, so an added header or a port in Host would fail. The
        // title's & has to arrive as %26, since a bare one would end the title parameter after "A
        // ".
        QCOMPARE(server->requests().at(0), QByteArray("GET /np?title=A%20%26%20B HTTP/1.0\r\nHost: localhost\r\n"
                                                      "Connection: close\r\n\r\n"));
    } else {
        // The result is ignored: encoder host and port are left at their defaults, so this check
        // is not aimed at the callout's server and serves only as something to wait for.
        checkAndWait(link);  // runs after the callout on the same lane: the callout is over
        QCOMPARE(executed.count(), 0);
        QCOMPARE(server->requests().size(), 0);
        // encoder_use_ssl is off, so the status check makes no handshake and this line can only
        // come from the callout.
        QVERIFY(err.text().contains("[BroadcasterLink] OpenSSL handshake failed"));
    }
}

QLN_TEST_MAIN(BroadcasterLinkTlsTest)
#include "BroadcasterLinkTlsTest.moc"
