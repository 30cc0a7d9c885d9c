// The window following internet streams end to end: the real window, engine
// and test device against Debian's icecast2 on loopback (states, buffer bar,
// live mode, the favourite and its plays, a reconnection, the listener
// figures from the server's own status page) and against scripted servers
// for what a real one rarely sends (markup and oversized header values,
// status pages that never answer, answer garbage or list several sources).
//
// The test device has no clock: once a stream plays, the output pads every
// wait with silence far faster than real time. The tests therefore take
// their sound from the server's burst, or stay below the prebuffer so that
// no output starts, and stop as soon as they have what they look for.
#include <QDockWidget>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "library/MediaLibrary.h"
#include "support/Fixtures.h"
#include "support/IcecastServer.h"
#include "support/IcyStreamScript.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"
#include "ui/NowPlayingTicker.h"
#include "ui/QueueListWidget.h"
#include "ui/StreamInfoPanel.h"
#include "ui/TransportBar.h"

using namespace qln;
using namespace qln::test;

namespace {

// What the window shows right after it has handled a stream state.
struct Seen {
    StreamState state;
    QString message;
    bool barShown;
    int barValue;
    bool live;
};

const QString kMount = "/jazz";

// A stream server that also answers its status page: the stream on every
// path but the status page's, the status page through statusPage. Served
// concurrently, as a player streams while it asks for the figures.
struct StatusScript {
    std::function<void(LoopbackConnection&, const QByteArray& head)> statusPage;
    std::function<void(LoopbackConnection&)> stream;
    std::atomic<int> statusRequests{0};
    std::mutex mutex;
    QList<QByteArray> statusHeads;

    LoopbackServer::Handler handler() {
        return [this](LoopbackConnection& c) {
            const QByteArray head = c.readHead();
            if (head.isEmpty()) return;
            if (head.startsWith("GET /status-json.xsl ")) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    statusHeads << head;
                }
                ++statusRequests;
                statusPage(c, head);
            } else {
                stream(c);
            }
        };
    }
};

QByteArray httpReply(int status, const QByteArray& body) {
    return "HTTP/1.0 " + QByteArray::number(status) +
           " Status\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

}  // namespace

class MainWindowStreamTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void icecastConnectionAndReconnect();
    void errorResetsTheDisplay();
    void headerValuesArePlainText_data();
    void headerValuesArePlainText();
    void oversizedHeadIsRefused();
    void statusPages_data();
    void statusPages();
    void silentStatusPageIsReplaced();

private:
    // An audio stream started as the window's stream roads start one: the
    // engine loads it and the transport bar goes live.
    void playStream(const QString& url) {
        engine_->loadStream(url);
        transport_->setLive(true);
    }
    // A stream of mp3_ with the titles in its first metadata blocks; below
    // the prebuffer unless `whole`, so that no output starts.
    IcyStreamScript::Stream scriptStream(const QStringList& titles, bool whole = false) const;
    QString message() const { return window_->statusBar()->currentMessage(); }
    // Declared after a test's servers: the window and the engine let go of
    // them before they close, whatever the test's outcome.
    auto disconnectAtExit() {
        return qScopeGuard([this] {
            window_.reset();
            engine_->stop();
        });
    }
    QStringList queueRows() const;
    int managers() const { return window_->findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly).size(); }

    std::unique_ptr<IcecastServer> icecast_;
    QByteArray mp3_;
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    MediaLibrary* library_ = nullptr;
    QProgressBar* bar_ = nullptr;
    TransportBar* transport_ = nullptr;
    QueueListWidget* queue_ = nullptr;
    QList<Seen> seen_;
    QStringList messages_;
};

void MainWindowStreamTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    mp3_ = IcyStreamScript::mp3Tone(3);
    QVERIFY(mp3_.size() > 40000);
    if (!IcecastServer::available()) return;
    icecast_ = std::make_unique<IcecastServer>();
    QVERIFY2(icecast_->start(), qPrintable(icecast_->error()));
    // 320 kbit/s: the 32 KiB prebuffer of a fresh mount fills in under a second.
    QVERIFY2(icecast_->addSource({kMount, IcecastServer::Codec::Mp3, 440, 320, "Jazz"}), qPrintable(icecast_->error()));
}

void MainWindowStreamTest::init() {
    freshHome(currentTestName());
    engine_ = std::make_unique<PlayerEngine>();
    window_ = std::make_unique<MainWindow>(engine_.get());
    library_ = window_->findChild<MediaLibrary*>();
    transport_ = window_->findChild<TransportBar*>();
    queue_ = window_->findChild<QueueListWidget*>();
    const auto bars = window_->centralWidget()->findChildren<QProgressBar*>(Qt::FindDirectChildrenOnly);
    QVERIFY(library_ && transport_ && queue_);
    QCOMPARE(bars.size(), 1);
    bar_ = bars.first();
    seen_.clear();
    messages_.clear();
    // Connected after the window's own slot, so it sees what that slot did.
    connect(engine_.get(), &PlayerEngine::streamStateChanged, window_.get(), [this](StreamState state) {
        seen_ << Seen{state, message(), !bar_->isHidden(), bar_->value(), !transport_->seekSlider->isEnabled()};
    });
    connect(window_->statusBar(), &QStatusBar::messageChanged, window_.get(), [this](const QString& text) {
        if (!text.isEmpty()) messages_ << text;
    });
}

void MainWindowStreamTest::cleanup() {
    window_.reset();
    if (engine_) engine_->stop();
    engine_.reset();
}

IcyStreamScript::Stream MainWindowStreamTest::scriptStream(const QStringList& titles, bool whole) const {
    IcyStreamScript::Stream s;
    s.audio = whole ? mp3_ : mp3_.left(24000);
    s.metaint = 4000;
    for (const QString& title : titles)
        s.metaBlocks << IcyStreamScript::metaBlock("StreamTitle='" + title.toUtf8() + "';");
    s.stallAtEnd = true;
    return s;
}

QStringList MainWindowStreamTest::queueRows() const {
    QStringList rows;
    for (int i = 0; i < queue_->count(); ++i) rows << queue_->item(i)->text();
    return rows;
}

void MainWindowStreamTest::icecastConnectionAndReconnect() {
    if (!icecast_) QSKIP("the icecast2 program is not installed");
    const QString url = icecast_->url(kMount);
    const int64_t favourite = library_->addStreamFavorite(url.toStdString(), "My Jazz", "Old", 64);
    QVERIFY(favourite > 0);
    // Set before the listener comes, the title goes out within the burst.
    QVERIFY(icecast_->setTitle(kMount, "Loopback Band - First Song"));

    playStream(url);
    QVERIFY(waitUntil([&] { return !seen_.isEmpty() && seen_.last().state == StreamState::Playing; }, 15000));
    QVERIFY2(seen_.size() >= 3, qPrintable(QString::number(seen_.size())));
    const Seen connecting = seen_.at(0), buffering = seen_.at(seen_.size() - 2), playing = seen_.last();
    QCOMPARE(connecting.state, StreamState::Connecting);
    QCOMPARE(connecting.message, QString("Connecting to stream…"));
    QVERIFY(connecting.barShown);
    QCOMPARE(connecting.barValue, 0);
    QVERIFY(connecting.live);
    QCOMPARE(buffering.state, StreamState::Buffering);
    QCOMPARE(buffering.message, QString("Buffering stream…"));
    QVERIFY(buffering.barShown);
    QCOMPARE(playing.message, QString("Streaming: Loopback jazz"));
    QVERIFY(!playing.barShown);
    QVERIFY(playing.live);
    // The engine's own loading and playing leave the stream's texts standing.
    QVERIFY2(!messages_.contains("Playing") && !messages_.contains("Loading..."), qPrintable(messages_.join('\n')));

    // The user's name stays; the station's genre and bitrate replace theirs;
    // the connection counted one play.
    StreamFavorite stored = library_->streamFavoriteByUrl(url.toStdString());
    QCOMPARE(stored.name, std::string("My Jazz"));
    QCOMPARE(stored.genre, std::string("Jazz"));
    QCOMPARE(stored.bitrate_kbps, 320);
    QCOMPARE(stored.play_count, 1);

    // The title makes the window ask the server's status page for its
    // figures. The title comes in the burst, so the figures may arrive before
    // Playing, and before the server's statistics count this listener.
    const QRegularExpression figures("^[01] listeners \\(peak [01]\\) — Icecast 2\\.\\d");
    QVERIFY2(waitUntil([&] { return !messages_.filter(figures).isEmpty(); }, 10000), qPrintable(messages_.join('\n')));
    QCOMPARE(queueRows().value(0), QString("▶ Loopback Band - First Song"));
    QCOMPARE(queueRows().value(1), QString("   Loopback jazz | 320 kbps | Jazz"));

    // The connection drops; the reader connects again, and that connection
    // counts a second play.
    const int before = seen_.size();
    QVERIFY(icecast_->dropListeners(kMount));
    QVERIFY(waitUntil([&] { return seen_.size() > before + 1 && seen_.last().state == StreamState::Playing; }, 15000));
    const Seen reconnecting = seen_.at(before);
    QCOMPARE(reconnecting.state, StreamState::Reconnecting);
    QCOMPARE(reconnecting.message, QString("Reconnecting to stream…"));
    QVERIFY(reconnecting.barShown);
    QCOMPARE(reconnecting.barValue, 0);
    QCOMPARE(seen_.last().message, QString("Streaming: Loopback jazz"));
    QVERIFY(!seen_.last().barShown);
    // The user's stop tells the window the stream has gone: its display is
    // put away, the last status text stays.
    // (The listener figures asked after the reconnection's title may have
    // replaced the streaming text by then: either is the last text.)
    QVERIFY(!dock(*window_, "StreamInfoDock")->isHidden());
    const QString lastText = message();
    engine_->stop();
    QCOMPARE(seen_.last().state, StreamState::Idle);
    QCOMPARE(seen_.last().message, lastText);
    QVERIFY(dock(*window_, "StreamInfoDock")->isHidden());
    QCOMPARE(queueRows(), QStringList({"▶ Disconnected — double-click to reconnect"}));
    stored = library_->streamFavoriteByUrl(url.toStdString());
    QCOMPARE(stored.play_count, 2);
    QCOMPARE(stored.name, std::string("My Jazz"));
}

void MainWindowStreamTest::errorResetsTheDisplay() {
    StatusScript script;
    const IcyStreamScript::Stream stream = scriptStream({"Band - Song"});
    script.stream = [&stream](LoopbackConnection& c) { IcyStreamScript::send(c, stream); };
    script.statusPage = [](LoopbackConnection& c, const QByteArray&) { c.write(httpReply(404, "{}")); };
    LoopbackServer server(script.handler());
    server.setConcurrent(true);
    LoopbackServer playlist(LoopbackServer::httpResponse(200, {}, "no stream in here\n"));
    const auto leave = disconnectAtExit();
    auto* ticker = window_->findChild<NowPlayingTicker*>();
    auto* panel = window_->findChild<StreamInfoPanel*>();
    QDockWidget* streamDock = dock(*window_, "StreamInfoDock");
    QVERIFY(ticker && panel && streamDock);

    playStream(server.url("/live"));
    QVERIFY(waitUntil([&] { return !queueRows().isEmpty() && queueRows().first() == "▶ Band - Song"; }));
    QVERIFY(!streamDock->isHidden());
    QVERIFY(!ticker->lineText().isEmpty());
    QVERIFY(!bar_->isHidden());
    const int cards = panel->cards();

    // A playlist link that names no stream ends the next stream in Error.
    playStream(playlist.url("/radio.pls"));
    // The first stream's stop reports Idle, then the second ends in Error.
    QVERIFY(waitUntil([&] { return !seen_.isEmpty() && seen_.last().state == StreamState::Error; }));
    QCOMPARE(seen_.at(seen_.size() - 2).state, StreamState::Idle);
    QCOMPARE(message(), QString("Stream error — check URL and try again"));
    QVERIFY(bar_->isHidden());
    QVERIFY(!seen_.last().live);
    QVERIFY(ticker->lineText().isEmpty());
    QVERIFY(streamDock->isHidden());
    QCOMPARE(panel->cards(), cards + 2);  // "Disconnected" for the stop and for the error
    bool offline = false;
    for (QLabel* label : panel->findChildren<QLabel*>()) offline |= label->text() == "No Stream";
    QVERIFY(offline);
    QCOMPARE(queueRows(), QStringList({"▶ Stream error — double-click to retry"}));
}

void MainWindowStreamTest::headerValuesArePlainText_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("genre");
    QTest::addColumn<QString>("title");
    QTest::newRow("markup") << QByteArray("<h1>Big</h1><img src=\"x.png\"> &amp; <a href=\"https://x/\">FM</a>")
                            << QByteArray("<i>Jazz</i>") << "<b>Band</b> - <font color=red>Song</font>";
    // Just below the reader's 16 KiB limit for the whole response head.
    QTest::newRow("15 KB") << "<b>" + QByteArray(15000, 'N') + "</b>" << QByteArray("Jazz")
                           << "Band - " + QString(3000, 'T');
}

void MainWindowStreamTest::headerValuesArePlainText() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, genre);
    QFETCH(QString, title);
    StatusScript script;
    IcyStreamScript::Stream stream = scriptStream({title}, true);
    stream.name = name;
    stream.extraHeaders = "icy-genre: " + genre + "\r\n";
    script.stream = [&stream](LoopbackConnection& c) { IcyStreamScript::send(c, stream); };
    script.statusPage = [](LoopbackConnection& c, const QByteArray&) { c.write(httpReply(404, "{}")); };
    LoopbackServer server(script.handler());
    server.setConcurrent(true);
    const auto leave = disconnectAtExit();

    playStream(server.url("/live"));
    QVERIFY(waitUntil([&] { return !seen_.isEmpty() && seen_.last().state == StreamState::Playing; }, 10000));
    QVERIFY(waitUntil([&] { return queueRows().value(0) == "▶ " + title; }));
    const QString station = QString::fromUtf8(name);
    QCOMPARE(seen_.last().message, "Streaming: " + station);
    QCOMPARE(queueRows().value(1), "   " + station + " | 128 kbps | " + QString::fromUtf8(genre));
    for (int i = 0; i < queue_->count(); ++i) QVERIFY(queue_->item(i)->toolTip().isEmpty());
    // Every label that shows the station's or the title's text shows it as
    // plain text, and the window paints it without trouble.
    int shown = 0;
    for (QLabel* label : window_->findChildren<QLabel*>()) {
        if (!label->text().contains(station.left(20)) && !label->text().contains(title.left(12))) continue;
        ++shown;
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName() + ": " + label->text().left(80)));
    }
    QVERIFY(shown > 0);
    QVERIFY(!window_->grab().isNull());
    engine_->stop();
}

void MainWindowStreamTest::oversizedHeadIsRefused() {
    // A 64 KB header value: the reader gives up on the head and tries again
    // later; the window shows the reconnection and nothing of the value.
    IcyStreamScript::Stream stream = scriptStream({"Band - Song"});
    stream.name = "<b>" + QByteArray(64 * 1024, 'N') + "</b>";
    LoopbackServer server(IcyStreamScript::serve(stream));
    const auto leave = disconnectAtExit();
    playStream(server.url("/live"));
    QVERIFY(waitUntil([&] { return !seen_.isEmpty() && seen_.last().state == StreamState::Reconnecting; }, 10000));
    QCOMPARE(seen_.last().message, QString("Reconnecting to stream…"));
    QCOMPARE(queueRows(), QStringList({"▶ Reconnecting to stream…"}));
    engine_->stop();
}

void MainWindowStreamTest::statusPages_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");
    const QByteArray one = R"({"icestats":{"server_id":"Loopback <b>Cast</b>","source":)";
    QTest::newRow("one source") << httpReply(200, one + R"({"listeners":4,"listener_peak":6}}})")
                                << "4 listeners (peak 6) — Loopback <b>Cast</b>";
    QTest::newRow("array: the first source")
        << httpReply(200, one + R"([{"listeners":7,"listener_peak":9,"listenurl":"http://x/other"},)"
                                R"({"listeners":1,"listener_peak":1,"listenurl":"http://x/live"}]}})")
        << "7 listeners (peak 9) — Loopback <b>Cast</b>";
    QTest::newRow("figures absent") << httpReply(200, one + R"({"listenurl":"http://x/live"}}})")
                                    << "0 listeners (peak 0) — Loopback <b>Cast</b>";
    QTest::newRow("empty array") << httpReply(200, one + "[]}}") << "";
    QTest::newRow("no server id") << httpReply(200, R"({"icestats":{"source":{"listeners":3}}})") << "";
    QTest::newRow("garbage") << httpReply(200, "<html>\x01\xff not a status page") << "";
    QTest::newRow("truncated") << httpReply(200, one + R"({"listeners":3,"listener_pe)") << "";
    QTest::newRow("not found") << httpReply(404, one + R"({"listeners":3}}})") << "";
    QTest::newRow("empty body") << httpReply(200, "") << "";
    QTest::newRow("over 1 MiB") << httpReply(200,
                                             one + R"({"listeners":3},"pad":")" + QByteArray(1100000, 'x') + "\"}}")
                                << "";
    QTest::newRow("over 1 MiB, no length")
        << "HTTP/1.0 200 OK\r\n\r\n" + one + QByteArray(1100000, ' ') + R"({"listeners":3}}})"
        << "";
    QTest::newRow("closed at once") << QByteArray() << "";
}

void MainWindowStreamTest::statusPages() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    StatusScript script;
    const IcyStreamScript::Stream stream = scriptStream({"Band - Song"});
    std::atomic<bool> answered{false};
    script.stream = [&stream](LoopbackConnection& c) { IcyStreamScript::send(c, stream); };
    script.statusPage = [&](LoopbackConnection& c, const QByteArray&) {
        if (!reply.isEmpty()) c.write(reply);
        answered = true;
    };
    LoopbackServer server(script.handler());
    server.setConcurrent(true);
    const auto leave = disconnectAtExit();

    playStream(server.url("/live"));
    // Answered, and the reply handled: its manager is gone.
    QVERIFY(waitUntil([&] { return answered && managers() == 0; }, 10000));
    // (Qt asks once more when a connection closes without an answer.)
    QVERIFY(script.statusRequests.load() >= 1);
    const QByteArray head = script.statusHeads.value(0);
    QVERIFY2(head.startsWith("GET /status-json.xsl HTTP/1.1\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nUser-Agent: Quillon/1.1.6\r\n"), head.constData());
    QVERIFY2(head.contains("\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n"), head.constData());
    if (shown.isEmpty()) {
        for (const QString& m : messages_) QVERIFY2(!m.contains("listeners"), qPrintable(m));
    } else {
        QCOMPARE(message(), shown);
    }
}

void MainWindowStreamTest::silentStatusPageIsReplaced() {
    // A status page that accepts the request and never answers: the next
    // title gives up the request still waiting, so one is in flight at most.
    StatusScript script;
    const IcyStreamScript::Stream stream = scriptStream({"Band - First", "Band - Second"});
    std::atomic<bool> firstAbandoned{false};
    script.stream = [&](LoopbackConnection& c) {
        const QByteArray body = IcyStreamScript::body(stream);
        const int firstEnd = stream.metaint + 1 + int(stream.metaBlocks.first().size());
        if (!c.write(IcyStreamScript::head(stream)) || !c.write(body.left(firstEnd))) return;
        // The second title only once the window has asked about the first.
        for (int i = 0; i < 1000 && script.statusRequests.load() < 1; ++i) QThread::msleep(10);
        c.write(body.mid(firstEnd));
        c.waitForPeerClose(20000);
    };
    script.statusPage = [&](LoopbackConnection& c, const QByteArray&) {
        const bool first = script.statusRequests.load() == 1;
        const bool closed = c.waitForPeerClose(20000);
        if (first) firstAbandoned = closed;
    };
    LoopbackServer server(script.handler());
    server.setConcurrent(true);
    const auto leave = disconnectAtExit();

    playStream(server.url("/live"));
    QVERIFY(waitUntil([&] { return script.statusRequests.load() == 2 && firstAbandoned && managers() == 1; }, 10000));
    QVERIFY(waitUntil([&] { return queueRows().value(0) == "▶ Band - Second"; }));
    for (const QString& m : messages_) QVERIFY2(!m.contains("listeners"), qPrintable(m));
}

QLN_TEST_MAIN(MainWindowStreamTest)
#include "MainWindowStreamTest.moc"
