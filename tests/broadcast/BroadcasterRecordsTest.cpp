// The broadcasting records: the defaults a fresh program starts with, and
// that a settings record survives copies, moves and a queued signal whole.
#include <QVariant>

#include "broadcast/BroadcasterConfig.h"
#include "broadcast/NowPlayingInfo.h"
#include "broadcast/OnAirStatus.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;

// Pins the default values of the broadcasting records and checks that a filled BroadcasterConfig
// still equals its source after a copy, a move, a QVariant and a queued signal. ConfigSender
// exists to emit the records to lambdas connected with Qt::QueuedConnection. Those run only once
// the event loop does, so the test has to wait before it compares.
class ConfigSender : public QObject {
    Q_OBJECT
signals:
    // A queued connection keeps its own copy of each argument until delivery, so the record has to
    // be copyable and known to the meta-type system.
    void configApplied(qln::BroadcasterConfig config);
    void statusChanged(qln::OnAirStatus status);
};

class BroadcasterRecordsTest : public QObject {
    Q_OBJECT
private slots:
    void defaults();
    void copyMoveAndQueuedSignal();
};

void BroadcasterRecordsTest::defaults() {
    const BroadcasterConfig c;
    QVERIFY(!c.enabled);
    QCOMPARE(c.host, std::string("127.0.0.1"));
    QCOMPARE(c.port, 8330);
    QVERIFY(c.api_token.empty() && c.callout_url.empty() && c.export_dir.empty() && c.callout_body.empty());
    QVERIFY(!c.encoder_use_ssl && !c.skip_tls_verify && !c.tcp_enabled);
    QVERIFY(!c.export_txt && !c.export_log && !c.export_m3u && !c.export_pls && !c.export_xspf && !c.export_m3u8);
    QCOMPARE(c.callout_method, std::string("GET"));
    QCOMPARE(c.callout_content_type, std::string("application/json"));
    QCOMPARE(c.tcp_host, std::string("127.0.0.1"));
    QCOMPARE(c.tcp_port, 9000);
    // The default holds a backslash followed by a letter, two characters each time, not a real tab
    // or line end.
    QCOMPARE(c.tcp_format, std::string("$artist\\t$songtitle\\t$album\\n"));
    QCOMPARE(c.tcp_reconnect_sec, 10);

    const NowPlayingInfo n;
    QVERIFY(n.title.empty() && n.artist.empty() && n.album.empty() && n.genre.empty());
    QCOMPARE(n.year, 0);
    QCOMPARE(n.duration_sec, 0);
    // The numbers themselves are fixed here, so reordering the enum or inserting a state in the
    // middle fails.
    QCOMPARE(int(OnAirStatus::Off), 0);
    QCOMPARE(int(OnAirStatus::Connecting), 1);
    QCOMPARE(int(OnAirStatus::OnAir), 2);
    QCOMPARE(int(OnAirStatus::ConnectionLost), 3);
}

void BroadcasterRecordsTest::copyMoveAndQueuedSignal() {
    BroadcasterConfig c;
    // Each value set here differs from its default, such as port 8344 against 8330 and reconnect 0
    // against 10, so a field lost on the way shows up as a difference.
    c.enabled = true;
    c.host = "encoder.local";
    c.port = 8344;
    c.api_token = "t";
    c.callout_url = "http://x/$songtitle";
    c.export_m3u8 = true;
    c.tcp_reconnect_sec = 0;
    BroadcasterConfig copy = c;
    QVERIFY(copy == c);

    BroadcasterConfig moved = std::move(copy);
    QVERIFY(moved == c);
    QVERIFY(copy.enabled && copy.port == 8344 && copy.tcp_reconnect_sec == 0);  // plain values stay
    QVERIFY(copy.host.empty() && copy.api_token.empty());                       // strings are left empty

    QCOMPARE(QVariant::fromValue(c).value<BroadcasterConfig>(), c);
    ConfigSender sender;
    // Starts with defaults, and status with Off, so the condition at the end cannot hold before
    // both signals have arrived.
    BroadcasterConfig received;
    OnAirStatus status = OnAirStatus::Off;
    connect(
        &sender, &ConfigSender::configApplied, this, [&](const BroadcasterConfig& r) { received = r; },
        Qt::QueuedConnection);
    connect(
        &sender, &ConfigSender::statusChanged, this, [&](OnAirStatus s) { status = s; }, Qt::QueuedConnection);
    emit sender.configApplied(c);
    emit sender.statusChanged(OnAirStatus::ConnectionLost);
    QVERIFY(qln::test::waitUntil([&] { return received == c && status == OnAirStatus::ConnectionLost; }));
}

QLN_TEST_MAIN(BroadcasterRecordsTest)
#include "BroadcasterRecordsTest.moc"
