// The on-air state with a scripted encoder, a metadata listener and an export
// directory together: the state table, each signal sequence in order, the
// per-track fan-out, and the hand-off record the window builds.
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

#include "ScriptedEncoder.h"
#include "audio/PlayerEngine.h"
#include "broadcast/BroadcasterLink.h"
#include "broadcast/MetadataExporter.h"
#include "broadcast/MetadataSocket.h"
#include "broadcast/NowPlayingHandoff.h"
#include "broadcast/OnAirState.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Turns a status into the word the event log stores, so a whole signal sequence can be compared as
// one string list. The final "?" is reached only by a value outside the four cases.
const char* statusName(OnAirStatus s) {
    switch (s) {
        case OnAirStatus::Off:
            return "Off";
        case OnAirStatus::Connecting:
            return "Connecting";
        case OnAirStatus::OnAir:
            return "OnAir";
        case OnAirStatus::ConnectionLost:
            return "ConnectionLost";
    }
    return "?";
}

// The encoder and callout target in one: answers the status check while
// `answering`, the push unless `pushFails`, and any other request (the
// callout) with 200. `held` keeps status checks waiting until released.
struct Encoder {
    // These flags are atomic because a test flips them while the request handler is reading them.
    // `held` depends on that: the handler loops until the test clears it, so the two cannot share
    // a thread.
    std::atomic<bool> answering{true};
    std::atomic<bool> pushFails{false};
    std::atomic<bool> held{false};
    // Counted before the wait on `held`, so a test can tell that a check has reached the encoder
    // while it is still unanswered.
    std::atomic<int> checksArrived{0};
    // Declared after the flags because its handler reads them through `this`: they exist before
    // the server does and outlive it.
    ScriptedEncoder server{[this](LoopbackConnection& c, const QByteArray& request) {
        if (request.startsWith("GET /api/v1/status")) {
            ++checksArrived;
            while (held) {
                // A peer that hangs up ends the handler, so a check dropped by the link does not
                // keep it looping until `held` is cleared.
                if (c.waitForPeerClose(20)) return;
            }
            // With `answering` false nothing is written, and the link counts the check as failed.
            if (answering) c.write(ScriptedEncoder::ok());
        } else if (request.startsWith("PUT /api/v1/metadata")) {
            // Only the push gets the 500 reply; status checks still succeed, so a push can fail
            // while the station stays on air.
            c.write(pushFails ? QByteArray("HTTP/1.0 500 Oops\r\n\r\nno") : ScriptedEncoder::ok());
        } else {
            c.write(ScriptedEncoder::ok("thanks"));
        }
    }};
    // The first line of each request in the order received, status checks included. A test that
    // went on air therefore finds the GET for the status first and skips it with mid(1) or lists
    // it.
    QList<QByteArray> requestLines() const {
        QList<QByteArray> lines;
        for (const QByteArray& r : server.requests()) lines << r.left(r.indexOf("\r\n"));
        return lines;
    }
};

// The window's side: one link, exporter, socket and on-air state, and every
// signal of the on-air state in the order it came.
struct Station {
    // Without a socket the on-air state gets a null pointer, and config() turns TCP off to match.
    // The listener takes any free port, which config() reads back later.
    explicit Station(bool withSocket = true) : socket(withSocket ? new MetadataSocket : nullptr) {
        listener.listen(QHostAddress::LocalHost);
        // Built last because it is handed raw pointers to the link, the exporter and the socket.
        // As it is also declared after them, it is destroyed before them.
        state = std::make_unique<OnAirState>(&link, &exporter, socket.get());
        QObject::connect(state.get(), &OnAirState::statusChanged, [this](OnAirStatus s) {
            events << QString("status:") + statusName(s);
            QCOMPARE(state->status(), s);  // stored before it is announced
        });
        QObject::connect(state.get(), &OnAirState::errorOccurred, [this](const QString& m) { events << "error:" + m; });
        QObject::connect(state.get(), &OnAirState::metadataPushed,
                         [this](const QString& t) { events << "pushed:" + t; });
    }
    // Push and callout both go to the scripted encoder, told apart by their paths. `$songtitle` in
    // the callout URL is replaced by the title: a track named Song is requested as /cb?t=Song.
    BroadcasterConfig config(bool enabled = true) const {
        BroadcasterConfig c;
        c.enabled = enabled;
        c.port = encoder.server.port();
        c.callout_url = "http://127.0.0.1:" + std::to_string(encoder.server.port()) + "/cb?t=$songtitle";
        c.export_txt = true;
        c.export_dir = dir.path().toStdString();
        c.tcp_enabled = socket != nullptr;
        c.tcp_port = listener.serverPort();
        c.tcp_reconnect_sec = 1;
        return c;
    }
    // Applies the settings and, when the listener is wanted, takes its connection.
    bool apply(const BroadcasterConfig& c) {
        state->applySettings(c);
        // A `peer` that is already held counts as connected, so nothing is waited for. A test that
        // expects a new connection must reset `peer` before calling this.
        if (!socket || !c.tcp_enabled || peer) return true;
        if (!waitUntil([this] { return listener.hasPendingConnections(); })) return false;
        peer.reset(listener.nextPendingConnection());
        // The listener can accept before the client side has noticed, so both ends are awaited. A
        // track sent in between could miss the listener.
        return waitUntil([this] { return socket->isConnected(); });
    }
    // Clears the log once the wait is over, so the tests that follow compare just the signals they
    // cause themselves and not Connecting and OnAir.
    bool goOnAir() {
        if (!apply(config())) return false;
        const bool onAir = waitUntil([this] { return state->status() == OnAirStatus::OnAir; });
        events.clear();
        return onAir;
    }
    // TCP may deliver a line in pieces, so reads are added up until enough bytes are there. On a
    // timeout the partial text is returned, and the caller's comparison shows what was missing.
    // "Artist\tSong\tAlbum\n" is 6+1+4+1+5+1 = 18 bytes.
    QByteArray listenerReads(int bytes) {
        QByteArray got;
        waitUntil([&] {
            got += peer->readAll();
            return got.size() >= bytes;
        });
        return got;
    }
    // Lets everything in flight arrive, for checks that something did not happen.
    static void settle() { QTest::qWait(300); }

    Encoder encoder;
    QTcpServer listener;
    // The listener is the Qt parent of the sockets it hands out. Since `peer` is declared later it
    // is deleted first and leaves its parent, so it is not deleted twice.
    std::unique_ptr<QTcpSocket> peer;
    QTemporaryDir dir;
    BroadcasterLink link;
    MetadataExporter exporter;
    std::unique_ptr<MetadataSocket> socket;
    std::unique_ptr<OnAirState> state;
    QStringList events;
};

// Artist and album are fixed, so the expected file text and the byte counts given to
// listenerReads() vary with the title alone.
NowPlayingInfo song(const std::string& title) {
    NowPlayingInfo t;
    t.title = title;
    t.artist = "Artist";
    t.album = "Album";
    return t;
}

// A missing file reads as empty, which fails the comparison with the expected text just as wrong
// content would.
QByteArray fileText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The tests of the state each build their own Station and share nothing; the hand-off tests need
// none.
class OnAirStateTest : public QObject {
    Q_OBJECT
private slots:
    void freshStateIsOff();
    void enablingGoesOnAirAfterTheCall();
    void applyingWhileOnAirChecksNothing();
    void noEncoderStaysConnecting();
    void lostAndRegained();
    void deliberateStopGoesStraightToOff_data();
    void deliberateStopGoesStraightToOff();
    void connectionTestWhileOffChangesNothing();
    void checkInFlightAtStopChangesNothing();
    void failedPushStillCallsOut();
    void withoutSocket();
    void handoff_data();
    void handoff();
    void handoffFromEngine();
};

void OnAirStateTest::freshStateIsOff() {
    Station s;
    QCOMPARE(s.state->status(), OnAirStatus::Off);
    QVERIFY(!s.link.isEnabled() && !s.link.isHeartbeatActive());
}

void OnAirStateTest::enablingGoesOnAirAfterTheCall() {
    Station s;
    StderrCapture err;
    // Called directly and not through apply(), whose waits run the event loop and could let the
    // answer in before Connecting is checked.
    s.state->applySettings(s.config());
    // The check's answer comes later, through the event loop.
    QCOMPARE(s.events, QStringList{"status:Connecting"});
    // The heartbeat runs from the moment of applying, before any check has succeeded.
    QVERIFY(s.link.isHeartbeatActive());
    QVERIFY(waitUntil([&] { return s.events.size() == 2; }));
    QCOMPARE(s.events, (QStringList{"status:Connecting", "status:OnAir"}));
    QVERIFY(err.text().contains("[OnAirState] Encoder connected — ON AIR\n"));
}

void OnAirStateTest::applyingWhileOnAirChecksNothing() {
    Station s;
    QVERIFY(s.goOnAir());
    QTemporaryDir newDir;
    BroadcasterConfig c = s.config();
    c.export_dir = newDir.path().toStdString();
    c.callout_url = "http://127.0.0.1:" + std::to_string(s.encoder.server.port()) + "/new?t=$songtitle";
    // Dropping the old connection makes apply() wait for the socket to connect again; with `peer`
    // still set it would return at once.
    s.peer.reset();
    QVERIFY(s.apply(c));  // the socket reconnects with the new settings
    // Neither a second Connecting nor a second OnAir: new settings leave a station that is on air
    // as it is.
    QVERIFY(s.events.isEmpty());
    s.state->onTrackChanged(song("Song"));

    // Export, listener line, push and callout, with the new settings at once.
    QCOMPARE(fileText(newDir.filePath("now_playing.txt")), QByteArray("Artist - Song\nAlbum\n"));
    QCOMPARE(s.listenerReads(18), QByteArray("Artist\tSong\tAlbum\n"));
    // Push and callout are answered through the event loop, so both are awaited. Three requests in
    // total means the single status check is still the one from goOnAir(), and applying again sent
    // none.
    QVERIFY(waitUntil([&] { return s.encoder.requestLines().size() == 3 && !s.events.isEmpty(); }));
    QCOMPARE(s.encoder.requestLines(),
             (QList<QByteArray>{"GET /api/v1/status HTTP/1.0", "PUT /api/v1/metadata HTTP/1.0",
                                "GET /new?t=Song HTTP/1.0"}));
    QCOMPARE(s.events, QStringList{"pushed:Song"});
    QCOMPARE(s.state->status(), OnAirStatus::OnAir);
}

void OnAirStateTest::noEncoderStaysConnecting() {
    Station s;
    QSignalSpy checked(&s.link, &BroadcasterLink::statusChecked);
    BroadcasterConfig c = s.config();
    // Listening and closing again yields a port where nothing answers, so the connection is
    // refused quickly.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    c.port = closed.serverPort();
    closed.close();
    QVERIFY(s.apply(c));
    QVERIFY(waitForCount(checked, 1));
    // The link did report a failed check, so the missing ConnectionLost further down is the
    // state's decision: a connection that never existed cannot be lost.
    QVERIFY(!checked.at(0).at(0).toBool());

    s.state->onTrackChanged(song("Song"));
    QCOMPARE(fileText(s.dir.filePath("now_playing.txt")), QByteArray("Artist - Song\nAlbum\n"));
    QCOMPARE(s.listenerReads(18), QByteArray("Artist\tSong\tAlbum\n"));
    Station::settle();
    // The callout URL still points at the running encoder, so an empty list shows that the callout
    // was held back.
    QVERIFY(s.encoder.requestLines().isEmpty());  // no push, no callout
    QCOMPARE(s.events, QStringList{"status:Connecting"});

    // The socket's errors reach the window through the on-air state.
    s.peer.reset();
    s.listener.close();
    // The socket now aims at a port without a listener and has to fail. Applying while still
    // Connecting does not announce Connecting again, so the error is the second event.
    c.tcp_port = closed.serverPort();
    s.state->applySettings(c);
    QVERIFY(waitUntil([&] { return s.events.size() == 2; }));
    QVERIFY(s.events.at(1).startsWith("error:TCP socket: "));
}

void OnAirStateTest::lostAndRegained() {
    Station s;
    QVERIFY(s.goOnAir());
    StderrCapture err;
    s.encoder.answering = false;
    QVERIFY(!checkAndWait(s.link));  // the heartbeat's next check
    // The status comes before the error, so whoever handles the error already sees the new status.
    QCOMPARE(s.events, (QStringList{"status:ConnectionLost", "error:Lost connection to encoder"}));
    QVERIFY(s.link.isHeartbeatActive());

    s.state->onTrackChanged(song("While lost"));  // exported and sent, not pushed
    QCOMPARE(s.listenerReads(24), QByteArray("Artist\tWhile lost\tAlbum\n"));

    s.encoder.answering = true;
    // A good check is enough to return to OnAir; the settings need not be applied again.
    QVERIFY(checkAndWait(s.link));
    QCOMPARE(s.events.last(), QString("status:OnAir"));
    const QString text = err.text();
    QVERIFY(text.contains("[OnAirState] Encoder connection lost\n"));
    QVERIFY(text.contains("[OnAirState] Encoder connected — ON AIR\n"));

    // Applying while lost starts over: Connecting, then on air again.
    s.encoder.answering = false;
    QVERIFY(!checkAndWait(s.link));
    // Emptied so that what follows holds just the signals of the new start.
    s.events.clear();
    s.encoder.answering = true;
    s.state->applySettings(s.config());
    QVERIFY(waitUntil([&] { return s.events.size() == 2; }));
    QCOMPARE(s.events, (QStringList{"status:Connecting", "status:OnAir"}));
    // Counted at the very end, so it also shows that the track played while lost was not pushed
    // later, when the encoder came back.
    QCOMPARE(s.encoder.requestLines().count("PUT /api/v1/metadata HTTP/1.0"), 0);
}

void OnAirStateTest::deliberateStopGoesStraightToOff_data() {
    QTest::addColumn<bool>("throughSettings");
    QTest::newRow("stop") << false;
    QTest::newRow("applySettings with enabled false") << true;
}

void OnAirStateTest::deliberateStopGoesStraightToOff() {
    QFETCH(bool, throughSettings);
    Station s;
    QVERIFY(s.goOnAir());
    // Capturing starts after going on air, so the ON AIR line is not in it and the log must stay
    // free of on-air messages.
    StderrCapture err;
    if (throughSettings)
        s.state->applySettings(s.config(false));
    else
        s.state->stop();
    QCOMPARE(s.events, QStringList{"status:Off"});
    // The link is disconnected here, yet no ConnectionLost was logged above: a wanted stop is not
    // reported as a loss.
    QVERIFY(!s.link.isHeartbeatActive() && !s.link.isConnected());
    // The event loop runs on for a while so that a late signal from the stopped link would show
    // up.
    Station::settle();
    QCOMPARE(s.events, QStringList{"status:Off"});
    QVERIFY(!err.text().contains("[OnAirState]"));

    // Stopping again, or stopping while Off, signals nothing.
    s.state->stop();
    QCOMPARE(s.events, QStringList{"status:Off"});
}

void OnAirStateTest::connectionTestWhileOffChangesNothing() {
    Station s;
    // The settings dialog's test: the live link, configured and checked.
    BroadcasterConfig test = s.config();
    // The link is used behind the back of the on-air state, which still hears its signals but must
    // not go on air because of them while Off.
    s.link.configure(test);
    QVERIFY(checkAndWait(s.link));
    QVERIFY(s.link.isConnected());
    Station::settle();
    QCOMPARE(s.state->status(), OnAirStatus::Off);
    QVERIFY(s.events.isEmpty());

    // Going on air with the link already connected: its good answer, not a
    // change of connection, ends Connecting.
    s.state->applySettings(s.config());
    QCOMPARE(s.events, QStringList{"status:Connecting"});
    QVERIFY(waitUntil([&] { return s.events.size() == 2; }));
    QCOMPARE(s.events.last(), QString("status:OnAir"));
}

void OnAirStateTest::checkInFlightAtStopChangesNothing() {
    Station s(false);
    // Set before applying, so the first check is certain to hang.
    s.encoder.held = true;
    s.state->applySettings(s.config());
    // Stopping earlier could cancel the check before it reached the encoder, and the case would
    // not be tested.
    QVERIFY(waitUntil([&] { return s.encoder.checksArrived == 1; }));
    s.state->stop();
    // The answer now released is a good one. Were it still taken in after the stop, the state
    // would jump from Off to OnAir.
    s.encoder.held = false;
    Station::settle();
    QCOMPARE(s.events, (QStringList{"status:Connecting", "status:Off"}));
    QVERIFY(!s.link.isConnected());
}

void OnAirStateTest::failedPushStillCallsOut() {
    Station s;
    QVERIFY(s.goOnAir());
    QSignalSpy callout(&s.link, &BroadcasterLink::calloutExecuted);
    s.encoder.pushFails = true;
    s.state->onTrackChanged(song("Song"));
    QVERIFY(waitForCount(callout, 1));
    // The callout and the push result are separate replies, so having one does not mean the other
    // has arrived.
    QVERIFY(waitUntil([&] { return !s.events.isEmpty(); }));
    QCOMPARE(s.events, QStringList{"error:Failed to push metadata to encoder"});
    QCOMPARE(s.encoder.requestLines().mid(1),
             (QList<QByteArray>{"PUT /api/v1/metadata HTTP/1.0", "GET /cb?t=Song HTTP/1.0"}));
    // A failed push is an error for that track alone; losing the connection is left to the status
    // checks.
    QCOMPARE(s.state->status(), OnAirStatus::OnAir);
}

void OnAirStateTest::withoutSocket() {
    // goOnAir() works without a socket because apply() then skips the listener.
    Station s(false);
    QVERIFY(s.goOnAir());
    QSignalSpy callout(&s.link, &BroadcasterLink::calloutExecuted);
    s.state->onTrackChanged(song("Song"));
    QCOMPARE(fileText(s.dir.filePath("now_playing.txt")), QByteArray("Artist - Song\nAlbum\n"));
    QVERIFY(waitForCount(callout, 1));
    QVERIFY(waitUntil([&] { return !s.events.isEmpty(); }));
    QCOMPARE(s.events, QStringList{"pushed:Song"});
}

void OnAirStateTest::handoff_data() {
    QTest::addColumn<bool>("stream");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<QString>("album");
    QTest::addColumn<int>("seconds");
    // Milliseconds are cut to whole seconds, not rounded: 239900 gives 239 and 999 gives 0.
    QTest::newRow("3 min 59.9 s file") << false << qint64(239900) << "Blue" << 239;
    QTest::newRow("under a second") << false << qint64(999) << "Blue" << 0;
    // The stream row still passes the album "Blue" and 5000 ms, so the empty album and the 0 show
    // that both are dropped for streams.
    QTest::newRow("stream: no album, no duration") << true << qint64(5000) << "" << 0;
}

void OnAirStateTest::handoff() {
    QFETCH(bool, stream);
    QFETCH(qint64, durationMs);
    QFETCH(QString, album);
    QFETCH(int, seconds);
    const NowPlayingInfo t = nowPlayingHandoff("Tïtle", "Artist", "Blue", stream, durationMs);
    // The non-ASCII letter shows that the title is carried over as UTF-8.
    QCOMPARE(t.title, std::string("Tïtle"));
    QCOMPARE(t.artist, std::string("Artist"));
    QCOMPARE(QString::fromStdString(t.album), album);
    QCOMPARE(t.duration_sec, seconds);
    QVERIFY(t.genre.empty());
    QCOMPARE(t.year, 0);
}

void OnAirStateTest::handoffFromEngine() {
    QTemporaryDir dir;
    AudioSpec spec;
    spec.fileName = "tagged.flac";
    // Half a second over, so the expected 2 again shows cutting and not rounding.
    spec.seconds = 2.5;
    spec.tags = {{"title", "T"}, {"artist", "A"}, {"album", "The Album"}};
    const QString path = Fixtures::generate(dir.path(), spec);
    QVERIFY(!path.isEmpty());
    PlayerEngine engine;
    QVERIFY(engine.loadFile(path));
    // Title and artist are arguments; album and duration are taken from the engine, so a file must
    // be loaded first.
    const NowPlayingInfo t = nowPlayingHandoff("T", "A", engine);
    // The tag, never the file's path.
    QCOMPARE(t.album, std::string("The Album"));
    QCOMPARE(t.duration_sec, 2);
}

QLN_TEST_MAIN(OnAirStateTest)
#include "OnAirStateTest.moc"
