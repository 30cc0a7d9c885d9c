// The encoder link against a scripted encoder on loopback: what goes on the
// wire, how replies are judged, the heartbeat, and that nothing waits on the
// network on the GUI thread (stop and destruction mid-exchange).
#include <QSignalSpy>

#include <atomic>
#include <memory>

#include "ScriptedEncoder.h"
#include "broadcast/BroadcasterLink.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

BroadcasterConfig encoderAt(quint16 port, const std::string& token = {}) {
    BroadcasterConfig c;
    c.enabled = true;
    c.port = port;
    c.api_token = token;
    return c;
}

// Answers only once the test lets it, so an exchange can be held open.
struct Gate {
    // The script loops on this flag until the test sets it, so the two must run on different
    // threads; that is why both members are atomic.
    std::atomic<bool> open{false};
    // Lets a test wait until its request has really reached the encoder before it acts on the
    // running exchange.
    std::atomic<int> arrived{0};
    // The returned script holds a pointer to this Gate, so the Gate has to outlive the encoder.
    // The tests declare it first, which makes it the last to be destroyed. The reply is copied
    // into the script.
    ScriptedEncoder::Script script(const QByteArray& reply) {
        return [this, reply](LoopbackConnection& c, const QByteArray&) {
            ++arrived;
            while (!open) {
                // The 20 ms wait doubles as the pause between looks at the flag, and it lets an
                // aborted exchange leave the script even if the gate never opens.
                if (c.waitForPeerClose(20)) return;  // the client gave up: nothing left to answer
            }
            c.write(reply);
        };
    }
};

}  // namespace

// Where a test needs an encoder, it is declared before the link, so the link is destroyed first
// and never outlives its peer. The flags and counters a script captures come earlier still, for
// the same reason.
class BroadcasterLinkTest : public QObject {
    Q_OBJECT
private slots:
    void startsDisabledWithTheDefaultLimits();
    void requestBytes_data();
    void requestBytes();
    void statusReplies_data();
    void statusReplies();
    void connectionChangesAreReportedOnce();
    void pushNeedsAConnectionAndReportsFailure();
    void tlsIsChosenByPortOrFlag_data();
    void tlsIsChosenByPortOrFlag();
    void tokenIsWarnedAboutButNeverPrinted();
    void heartbeatChecksWhileEnabled();
    void oneCheckAtATime();
    void newSettingsUnderARunningCheckGetTheirOwn();
    void stopMidExchangeDropsTheLateResult();
    void destructionMidExchangeReturnsAndFreesTheLane();
};

void BroadcasterLinkTest::startsDisabledWithTheDefaultLimits() {
    BroadcasterLink link;
    QVERIFY(!link.isEnabled());
    QVERIFY(!link.isConnected());
    QVERIFY(!link.isHeartbeatActive());
    // The defaults are checked on an untouched link, because the tests that hold an exchange open
    // or face a bad peer replace them.
    QCOMPARE(link.limits().connectMs, 5000);
    QCOMPARE(link.limits().readMs, 5000);
    QCOMPARE(link.limits().exchangeMs, 15000);
    NowPlayingInfo track;
    track.title = "T";
    QVERIFY(!link.pushMetadata(track));  // not enabled, not connected
}

void BroadcasterLinkTest::requestBytes_data() {
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<bool>("push");
    // The encoder's port is not known until it runs, so the rows carry a placeholder that the test
    // fills in.
    QTest::addColumn<QByteArray>("expected");  // with PORT for the encoder's port
    QTest::newRow("status, no token") << QByteArray() << false
                                      << QByteArray(
                                             "GET /api/v1/status HTTP/1.0\r\nHost: 127.0.0.1:PORT\r\n"
                                             "User-Agent: Quillon/0.5.0\r\nConnection: close\r\n\r\n");
    QTest::newRow("status, token") << QByteArray("s3cret") << false
                                   << QByteArray(
                                          "GET /api/v1/status HTTP/1.0\r\nHost: 127.0.0.1:PORT\r\n"
                                          "User-Agent: Quillon/0.5.0\r\nX-API-Token: s3cret\r\n"
                                          "Connection: close\r\n\r\n");
    // The expected JSON has its keys in alphabetical order and keeps the two UTF-8 bytes of the
    // "ö" as they are, while the quotes, the newline and the backslashes are escaped. The slot is
    // -1 because the test never sets one.
    const QByteArray body =
        "{\"album\":\"C:\\\\Music\\\\a.mp3\",\"artist\":\"Bj\xc3\xb6rk\",\"slot\":-1,"
        "\"title\":\"Say \\\"hi\\\"\\n\"}";
    // Content-Length counts bytes, not characters: "Björk" is 5 characters but 6 bytes. The number
    // is taken from the body, so the two cannot drift apart when the text is edited.
    QTest::newRow("metadata push") << QByteArray("s3cret") << true
                                   << QByteArray(
                                          "PUT /api/v1/metadata HTTP/1.0\r\nHost: 127.0.0.1:PORT\r\n"
                                          "User-Agent: Quillon/0.5.0\r\nX-API-Token: s3cret\r\n"
                                          "Content-Type: application/json\r\nContent-Length: " +
                                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

void BroadcasterLinkTest::requestBytes() {
    QFETCH(QByteArray, token);
    QFETCH(bool, push);
    QFETCH(QByteArray, expected);
    std::unique_ptr<ScriptedEncoder> encoder(ScriptedEncoder::replying(ScriptedEncoder::ok()));
    BroadcasterLink link;
    link.configure(encoderAt(encoder->port(), token.toStdString()));
    // A push is refused until a check has succeeded, so the push row needs this exchange too. For
    // the status rows it is the one under test.
    QVERIFY(checkAndWait(link));
    if (push) {
        NowPlayingInfo track;
        track.title = "Say \"hi\"\n";
        track.artist = "Bj\xc3\xb6rk";
        track.album = "C:\\Music\\a.mp3";
        QSignalSpy pushed(&link, &BroadcasterLink::metadataPushed);
        QVERIFY(link.pushMetadata(track));
        QVERIFY(waitForCount(pushed, 1));
        // The signal hands back the title as it was given, not in its escaped JSON form.
        QCOMPARE(pushed.at(0).at(0).toString(), QString::fromStdString(track.title));
    }
    expected.replace("PORT", QByteArray::number(encoder->port()));
    // The last request is the PUT after a push and the GET otherwise. Comparing whole byte strings
    // also fixes the order of the headers and catches an extra one.
    QCOMPARE(encoder->requests().last(), expected);
}

void BroadcasterLinkTest::statusReplies_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("line");  // expected on stderr; empty: no "[BroadcasterLink]" line at all
    QTest::newRow("200 with a body") << ScriptedEncoder::ok() << true << "";
    QTest::newRow("200, body not parsed") << ScriptedEncoder::ok("{not json") << true << "";
    // A 200 alone is not enough: with nothing after the blank line the encoder counts as not
    // connected, and no line is printed.
    QTest::newRow("200, empty body") << QByteArray("HTTP/1.0 200 OK\r\nServer: x\r\n\r\n") << false << "";
    // Without a blank line there is no head to cut off, so all 15 bytes count as body. The body is
    // then not empty and the check passes.
    QTest::newRow("200, no blank line: all body") << QByteArray("HTTP/1.1 200 OK") << true << "";
    QTest::newRow("404") << QByteArray("HTTP/1.0 404 Not Found\r\n\r\nnope") << false
                         << "[BroadcasterLink] HTTP GET /api/v1/status → 404";
    // The code would take up bytes 9 to 11, so a reply of 11 bytes ends one digit short of it. It
    // is turned down without a line.
    QTest::newRow("11 bytes") << QByteArray("HTTP/1.0 20") << false << "";
    // A 200 in the right place must not pass by position alone; the reply has to begin like an
    // HTTP/1.x status line.
    QTest::newRow("\"200\" at 9-11 but no status line")
        << QByteArray("XXXXXXXXX200 OK\r\n\r\nbody") << false
        << "[BroadcasterLink] HTTP GET /api/v1/status → not an HTTP reply";
    QTest::newRow("HTTP/2 status line") << QByteArray("HTTP/2.0 200 OK\r\n\r\nbody") << false
                                        << "[BroadcasterLink] HTTP GET /api/v1/status → not an HTTP reply";
}

void BroadcasterLinkTest::statusReplies() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, connected);
    QFETCH(QString, line);
    std::unique_ptr<ScriptedEncoder> encoder(ScriptedEncoder::replying(reply));
    BroadcasterLink link;
    link.configure(encoderAt(encoder->port()));
    // Starts after configure(), so what is captured comes from the check alone.
    StderrCapture err;
    QCOMPARE(checkAndWait(link), connected);
    QCOMPARE(link.isConnected(), connected);
    const QString text = err.text();
    QVERIFY2(hasLinkLine(text, line), qPrintable(text));
}

void BroadcasterLinkTest::connectionChangesAreReportedOnce() {
    // Read by the script when a request comes in, so flipping it changes the next reply without
    // restarting the encoder.
    std::atomic<bool> up{true};
    ScriptedEncoder encoder([&](LoopbackConnection& c, const QByteArray&) {
        c.write(up ? ScriptedEncoder::ok() : QByteArray("HTTP/1.0 503 Busy\r\n\r\n"));
    });
    BroadcasterLink link;
    QSignalSpy changes(&link, &BroadcasterLink::connectionChanged);
    QSignalSpy checks(&link, &BroadcasterLink::statusChecked);
    link.configure(encoderAt(encoder.port()));
    QVERIFY(checkAndWait(link));
    QVERIFY(checkAndWait(link));
    up = false;
    QVERIFY(!checkAndWait(link));
    QVERIFY(!checkAndWait(link));
    QCOMPARE(checks.count(), 4);
    // Four checks in the order good, good, bad, bad give two changes. A repeated result signals
    // statusChecked again but not connectionChanged.
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);

    up = true;
    QVERIFY(checkAndWait(link));
    // The check before this makes the third change and stop() the fourth. The count is read with
    // no wait, so stop() has to report the loss before it returns.
    link.stop();  // drops the connection
    QCOMPARE(changes.count(), 4);
    QCOMPARE(changes.last().at(0).toBool(), false);
}

void BroadcasterLinkTest::pushNeedsAConnectionAndReportsFailure() {
    // Counts requests, so the same script can tell the status check from the push that comes after
    // it.
    std::atomic<int> calls{0};
    ScriptedEncoder encoder([&](LoopbackConnection& c, const QByteArray&) {
        // The status check succeeds; the push that follows gets a 500.
        c.write(calls++ == 0 ? ScriptedEncoder::ok() : QByteArray("HTTP/1.0 500 Oops\r\n\r\n"));
    });
    BroadcasterLink link;
    BroadcasterConfig config = encoderAt(encoder.port());
    link.configure(config);
    NowPlayingInfo track;
    track.title = "Song";
    QSignalSpy pushed(&link, &BroadcasterLink::metadataPushed);
    QSignalSpy errors(&link, &BroadcasterLink::errorOccurred);
    QVERIFY(!link.pushMetadata(track));  // enabled, not yet connected: nothing sent
    QVERIFY(checkAndWait(link));
    // One request so far, the status check: the refused push above never reached the wire.
    QCOMPARE(encoder.requests().size(), 1);

    // True means the push was taken on, not that it was delivered. The encoder's 500 comes back
    // later through errorOccurred, and metadataPushed stays silent.
    QVERIFY(link.pushMetadata(track));
    QVERIFY(waitForCount(errors, 1));
    QCOMPARE(errors.at(0).at(0).toString(), QString("Failed to push metadata to encoder"));
    QCOMPARE(pushed.count(), 0);
    QVERIFY(encoder.requests().at(1).startsWith("PUT /api/v1/metadata "));

    config.enabled = false;  // connected but disabled: nothing sent
    link.configure(config);
    QVERIFY(!link.pushMetadata(track));
}

void BroadcasterLinkTest::tlsIsChosenByPortOrFlag_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("tls");
    QTest::newRow("8330") << 8330 << false << false;
    // Ports 443 and 8344 turn TLS on by themselves, without the flag.
    QTest::newRow("443") << 443 << false << true;
    QTest::newRow("8344") << 8344 << false << true;
    // The flag switches TLS on for a port that would otherwise be plain.
    QTest::newRow("8330 with encoder_use_ssl") << 8330 << true << true;
    // The neighbour of 8344 stays plain, so the port is matched exactly and not as a range.
    QTest::newRow("8345") << 8345 << false << false;
}

void BroadcasterLinkTest::tlsIsChosenByPortOrFlag() {
    QFETCH(int, port);
    QFETCH(bool, flag);
    QFETCH(bool, tls);
    BroadcasterConfig config;
    config.port = port;
    config.encoder_use_ssl = flag;
    BroadcasterLink link;
    // The choice can be read straight after configure(); no connection is made, so no encoder is
    // needed.
    link.configure(config);
    QCOMPARE(link.usesTls(), tls);
}

void BroadcasterLinkTest::tokenIsWarnedAboutButNeverPrinted() {
    const std::string token = "tok-7f3a9c";
    std::unique_ptr<ScriptedEncoder> encoder(ScriptedEncoder::replying("HTTP/1.0 401 No\r\n\r\n"));
    BroadcasterLink link;
    // Has to be in place before the first configure(), because that is where the warnings are
    // printed.
    StderrCapture err;
    BroadcasterConfig config = encoderAt(encoder->port(), token);
    link.configure(config);
    link.configure(config);        // at every configure
    QVERIFY(!checkAndWait(link));  // a failed exchange prints its line
    // The port stays the same, so this configure adds a third warning with the same number in it.
    config.host = "encoder.invalid";
    link.configure(config);
    QVERIFY(!checkAndWait(link));
    config.skip_tls_verify = true;
    // With TLS on, the last configure no longer warns about plain HTTP but about the skipped
    // verification instead.
    config.encoder_use_ssl = true;
    link.configure(config);
    const QString text = err.text();
    // Three of the four configures: two with the default host and one with the host that does not
    // resolve.
    QCOMPARE(text.count("WARNING: API token sent over plain HTTP (port " + QString::number(encoder->port()) + ")"), 3);
    QCOMPARE(text.count("[BroadcasterLink] WARNING: skip_tls_verify=true"), 1);
    QVERIFY(text.contains("[BroadcasterLink] HTTP GET /api/v1/status → 401"));
    QVERIFY(text.contains("[BroadcasterLink] DNS resolve failed for encoder.invalid:"));
    QVERIFY(!text.contains(QString::fromStdString(token)));
    // The token did go out on the wire, so its absence from the output is not simply due to its
    // having been dropped.
    QVERIFY(encoder->requests().at(0).contains("X-API-Token: " + QByteArray::fromStdString(token)));
}

void BroadcasterLinkTest::heartbeatChecksWhileEnabled() {
    std::unique_ptr<ScriptedEncoder> encoder(ScriptedEncoder::replying(ScriptedEncoder::ok()));
    BroadcasterLink link;
    // Set before configure(), which starts the heartbeat when the config is enabled, so the very
    // first period is already short.
    link.setHeartbeatInterval(20);
    QSignalSpy checks(&link, &BroadcasterLink::statusChecked);
    QSignalSpy changes(&link, &BroadcasterLink::connectionChanged);
    BroadcasterConfig config = encoderAt(encoder->port());
    link.configure(config);
    QVERIFY(link.isHeartbeatActive());
    // Nothing here calls checkStatus(), so the three results come from the heartbeat.
    QVERIFY(waitForCount(checks, 3));
    // Three good checks make one change, from not connected to connected.
    QCOMPARE(changes.count(), 1);

    config.enabled = false;
    // Disabling through the config stops the heartbeat and drops the connection at once; the
    // second change is there without any wait.
    link.configure(config);
    QVERIFY(!link.isHeartbeatActive());
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.last().at(0).toBool(), false);
    // An explicit start() brings the heartbeat back even though the last config had it disabled.
    link.start();
    QVERIFY(link.isHeartbeatActive());
    link.stop();
    QVERIFY(!link.isHeartbeatActive());
}

void BroadcasterLinkTest::oneCheckAtATime() {
    Gate gate;
    ScriptedEncoder encoder(gate.script(ScriptedEncoder::ok()));
    BroadcasterLink link;
    link.configure(encoderAt(encoder.port()));
    QSignalSpy checks(&link, &BroadcasterLink::statusChecked);
    link.checkStatus();
    // Without this wait the calls below might come before the first check is on the wire, and the
    // test would no longer show what happens during an exchange.
    QVERIFY(waitUntil([&] { return gate.arrived == 1; }));
    // Both a direct call and a heartbeat that fall into a running check are dropped, not queued.
    link.checkStatus();
    link.onHeartbeat();
    gate.open = true;
    QVERIFY(waitForCount(checks, 1));
    // Anything queued behind it would have reached the encoder by now.
    QVERIFY(checkAndWait(link));
    // One result for the held check and one for the check just made. Had either dropped call been
    // queued, the encoder would have seen a third request.
    QCOMPARE(checks.count(), 2);
    QCOMPARE(encoder.requests().size(), 2);
}

void BroadcasterLinkTest::newSettingsUnderARunningCheckGetTheirOwn() {
    Gate gate;
    ScriptedEncoder old(gate.script(ScriptedEncoder::ok()));
    // Answers 404 while the old encoder answers 200, so the result alone shows whose reply was
    // reported.
    std::unique_ptr<ScriptedEncoder> fresh(ScriptedEncoder::replying("HTTP/1.0 404 No\r\n\r\n"));
    BroadcasterLink link;
    link.configure(encoderAt(old.port()));
    QSignalSpy checks(&link, &BroadcasterLink::statusChecked);
    link.checkStatus();
    QVERIFY(waitUntil([&] { return gate.arrived == 1; }));
    link.configure(encoderAt(fresh->port()));
    // Unlike a repeat under the same settings, this check is not dropped: the running one belongs
    // to the old encoder and says nothing about the new.
    link.checkStatus();
    gate.open = true;
    QVERIFY(waitForCount(checks, 1));
    // The old encoder's reply is free to arrive by now. 300 ms without a second signal shows that
    // it was discarded.
    QVERIFY(!waitForCount(checks, 2, 300));
    QCOMPARE(checks.at(0).at(0).toBool(), false);  // the new encoder's answer only
    QCOMPARE(fresh->requests().size(), 1);
}

void BroadcasterLinkTest::stopMidExchangeDropsTheLateResult() {
    Gate gate;
    ScriptedEncoder stalled(gate.script(ScriptedEncoder::ok()));
    std::unique_ptr<ScriptedEncoder> good(ScriptedEncoder::replying(ScriptedEncoder::ok()));
    BroadcasterLink link;
    // Limits far beyond the waits below: only an abort can end the exchange in time.
    link.setLimits({60000, 60000, 60000});
    link.configure(encoderAt(stalled.port()));
    QSignalSpy checks(&link, &BroadcasterLink::statusChecked);
    link.checkStatus();
    QVERIFY(waitUntil([&] { return gate.arrived == 1; }));
    // Cuts the exchange off while the encoder is still holding its reply back.
    link.stop();
    link.configure(encoderAt(good->port()));
    link.checkStatus();  // queued behind the aborted one on the same lane
    // Must succeed while the gate is still shut. The 20 s are well under the 60 s limits, so a
    // stop() that merely waited for them would fail here.
    QVERIFY(waitForCount(checks, 1, 20000));
    // Opened after the new result is in, so that anything left of the old exchange has its chance
    // to show up late.
    gate.open = true;
    QVERIFY(!waitForCount(checks, 2, 300));
    // The one signal is the good encoder's; the aborted check reports nothing, not even a failure.
    QCOMPARE(checks.at(0).at(0).toBool(), true);
}

void BroadcasterLinkTest::destructionMidExchangeReturnsAndFreesTheLane() {
    Gate gate;
    ScriptedEncoder stalled(gate.script(ScriptedEncoder::ok()));
    std::unique_ptr<ScriptedEncoder> good(ScriptedEncoder::replying(ScriptedEncoder::ok()));
    // On the heap, so that the test can pick the moment of destruction.
    auto* link = new BroadcasterLink;
    link->setLimits({60000, 60000, 60000});
    link->configure(encoderAt(stalled.port()));
    link->checkStatus();
    QVERIFY(waitUntil([&] { return gate.arrived == 1; }));
    // The gate is still shut, so a destructor that waited for the reply would sit here until the
    // 60 s limits ran out.
    delete link;
    gate.open = true;

    // A new link has to get its own check through, which it could not do if the destroyed link's
    // exchange still held the lane.
    BroadcasterLink next;
    next.configure(encoderAt(good->port()));
    QVERIFY(checkAndWait(next));
}

QLN_TEST_MAIN(BroadcasterLinkTest)
#include "BroadcasterLinkTest.moc"
