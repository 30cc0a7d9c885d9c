// The roads by which a web address could reach the media back-end's own
// client, with the real player offscreen and the FFmpeg back-end: a DASH
// manifest, an ffconcat list, a list of stations, answers that are no file,
// and a rehearsal held by its server. Each ends in a picture or an error,
// the window going on, and no byte comes from a server but through the
// player's device with its certificate check.
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <map>

#include "BrowserTestSupport.h"
#include "browser/WebVideoDevice.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TickWatch.h"
#include "support/TimeScale.h"

using qln::VideoPlayerWidget;
using qln::WebVideoDevice;
using qln::test::Fixtures;
using qln::test::LoopbackConnection;
using qln::test::LoopbackServer;
using qln::test::RequestLog;
using qln::test::TestCertificates;
using qln::test::TestEnvironment;
using qln::test::TickWatch;
using qln::test::waitUntil;

namespace {

// Serves what it is given by path over HTTP/1.0, one request per
// connection, and records every request head. A path under a held prefix,
// and any range request once ranges are held, is read and never answered.
class RoadServer {
public:
    struct Answer {
        QByteArray status = "200 OK";
        QByteArray type;
        QByteArray body;
    };

    RoadServer() : server_([this](LoopbackConnection& c) { serve(c); }) { server_.setConcurrent(true); }
    QString url(const QString& path) const { return server_.url(path); }
    void put(const QByteArray& path, const Answer& answer) { answers_[path] = answer; }
    void holdUnder(const QByteArray& prefix) { held_ = prefix; }
    void holdRanges() { holdRanges_ = true; }
    bool rangeAsked() const { return asked([](const QByteArray& head) { return isRange(head); }); }
    // Whether the back-end's own client (FFmpeg's) asked for anything.
    bool backEndAsked() const { return asked([](const QByteArray& head) { return head.contains("Lavf"); }); }

private:
    static bool isRange(const QByteArray& head) { return head.toLower().contains("\nrange: bytes="); }
    template <typename Test>
    bool asked(Test test) const {
        const QList<QByteArray> heads = log_.heads();
        return std::any_of(heads.begin(), heads.end(), test);
    }

    void serve(LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        log_.add(head);
        const QList<QByteArray> words = head.split(' ');
        if (words.size() < 2) return;
        const QByteArray path = words[1];
        if ((!held_.isEmpty() && path.startsWith(held_)) || (isRange(head) && holdRanges_)) {
            c.waitForPeerClose(30000);
            return;
        }
        const auto found = answers_.find(path);
        const Answer answer = found != answers_.end() ? found->second : Answer{"404 Not Found", "text/plain", "no\n"};
        QByteArray out = "HTTP/1.0 " + answer.status + "\r\n";
        if (!answer.type.isEmpty()) out += "Content-Type: " + answer.type + "\r\n";
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
        c.write(out);
        for (qint64 at = 0; at < answer.body.size(); at += 64 * 1024)
            if (!c.write(answer.body.mid(at, 64 * 1024))) return;
        c.close();
    }

    std::map<QByteArray, Answer> answers_;
    QByteArray held_;
    std::atomic<bool> holdRanges_{false};
    RequestLog log_;
    LoopbackServer server_;
};

QString overlayText(VideoPlayerWidget& p) {
    auto* l = p.findChild<QLabel*>(QStringLiteral("overlayLabel"));
    return l && l->isVisibleTo(&p) ? l->text() : QString();
}

// A manifest of the DASH set in `dir` whose segments are at `base`
// (relative to the manifest when empty).
QByteArray dashManifest(const QString& dir, const QByteArray& base) {
    QByteArray mpd = Fixtures::readBytes(dir + "/dash/manifest.mpd");
    if (!base.isEmpty()) mpd.replace("<Period", "<BaseURL>" + base + "</BaseURL>\n\t<Period");
    return mpd;
}

}  // namespace

class WebVideoRoadsTest : public QObject {
    Q_OBJECT
    QString dir;
    QByteArray lateVideo;

private slots:
    void initTestCase() {
        // Before the first TLS connection of the process.
        QVERIFY(TestCertificates::useTrustedCa());
        dir = TestEnvironment::makeDir("roads");
        QVERIFY(QDir(dir).mkpath("dash"));
        QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=4", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "10", "-f", "dash",
                                     "-seg_duration", "1", dir + "/dash/manifest.mpd"}));
        QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10:duration=2", "-c:v", "libx264",
                                     "-preset", "ultrafast", "-pix_fmt", "yuv420p", dir + "/clip.mp4"}));
        // Its index after its pictures, past the first part the device
        // holds: opening it asks for a range.
        QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=12", "-vf",
                                     "noise=alls=100:allf=t+u", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                     "yuv420p", "-g", "10", dir + "/late.mp4"}));
        lateVideo = Fixtures::readBytes(dir + "/late.mp4");
        QVERIFY(lateVideo.size() > 3 * 1024 * 1024);
    }

    // Each road ends at once in its error: a format that names further
    // addresses is refused before its demuxer runs (so neither the device's
    // rehearsal nor the back-end ever fetches them), a list of stations is
    // no HLS playlist whatever its content type, and an answer that is
    // neither the file nor a redirect followed ends the open. The window's
    // ticks never wait more than 250 ms, no request comes from the
    // back-end's own client, and the untrusted TLS server never sees a
    // client.
    void roadsEndInAnError_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");  // "dash", "dash-tls", "dash-held": the DASH manifests
        QTest::addColumn<QString>("error");
        const QString dash = "Error: This kind of address is not supported: Dynamic Adaptive Streaming over HTTP";
        const QByteArray stations = "#EXTM3U\n#EXTINF:-1,Radio\nhttp://127.0.0.1:9/stream\n";
        QTest::addRow("DASH, segments beside it") << QByteArray("/v/manifest.mpd") << QByteArray("200 OK")
                                                  << QByteArray("application/dash+xml") << QByteArray("dash") << dash;
        QTest::addRow("DASH, segments on an untrusted TLS server")
            << QByteArray("/v/tls.mpd") << QByteArray("200 OK") << QByteArray("application/dash+xml")
            << QByteArray("dash-tls") << dash;
        QTest::addRow("DASH, a segment held") << QByteArray("/v/held.mpd") << QByteArray("200 OK")
                                              << QByteArray("application/dash+xml") << QByteArray("dash-held") << dash;
        QTest::addRow("DASH as video/mp4") << QByteArray("/v/clip2.mp4") << QByteArray("200 OK")
                                           << QByteArray("video/mp4") << QByteArray("dash") << dash;
        QTest::addRow("ffconcat list") << QByteArray("/v/list.ffconcat") << QByteArray("200 OK")
                                       << QByteArray("text/plain")
                                       << QByteArray("ffconcat version 1.0\nfile clip.mp4\n")
                                       << "Error: This kind of address is not supported: Virtual concatenation script";
        for (const char* type : {"audio/mpegurl", "application/x-mpegurl", "application/vnd.apple.mpegurl"})
            QTest::addRow("stations as %s", type)
                << QByteArray("/stations.m3u") << QByteArray("200 OK") << QByteArray(type) << stations
                << QString("Error: The server sent nothing the player can play (%1)").arg(type);
        // Through the relay, the back-end's own HLS reader opens a segment
        // by what it holds: one that names further addresses is refused there.
        const QByteArray hls = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg0.ts\n#EXT-X-ENDLIST\n";
        QTest::addRow("HLS, its segment a DASH manifest")
            << QByteArray("/v/index.m3u8") << QByteArray("200 OK") << QByteArray("application/vnd.apple.mpegurl")
            << hls << "Error: ";
        QTest::addRow("HLS, its segment an ffconcat list")
            << QByteArray("/v/list.m3u8") << QByteArray("200 OK") << QByteArray("application/vnd.apple.mpegurl")
            << hls << "Error: ";
        QTest::addRow("300") << QByteArray("/v/a.mp4") << QByteArray("300 Multiple Choices") << QByteArray("text/html")
                             << QByteArray("<a href=b.mp4>b</a>") << "Error: The server replied: 300 Multiple Choices";
        QTest::addRow("304") << QByteArray("/v/a.mp4") << QByteArray("304 Not Modified") << QByteArray() << QByteArray()
                             << "Error: The server replied: 304 Not Modified";
        QTest::addRow("301 with nowhere to go")
            << QByteArray("/v/a.mp4") << QByteArray("301 Moved Permanently") << QByteArray() << QByteArray()
            << "Error: The server replied: 301 Moved Permanently";
    }

    void roadsEndInAnError() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        std::atomic<int> tlsRequests{0};
        LoopbackServer tls(
            [&](LoopbackConnection& c) {
                ++tlsRequests;
                c.readHead();
                c.close();
            },
            TestCertificates::instance().untrusted);
        tls.setConcurrent(true);
        RoadServer server;
        if (body == "dash") body = dashManifest(dir, QByteArray());
        if (body == "dash-tls") body = dashManifest(dir, tls.url("/dash/").toUtf8());
        if (body == "dash-held") body = dashManifest(dir, "held/");
        server.put(path, {status, type, body});
        // The HLS rows' segment: a DASH manifest, or a list.
        server.put("/v/seg0.ts", {"200 OK", "video/mp2t",
                                  path == "/v/list.m3u8" ? QByteArray("ffconcat version 1.0\nfile clip.mp4\n")
                                                         : dashManifest(dir, server.url("/v/").toUtf8())});
        server.holdUnder("/v/held/");
        for (const QString& name : QDir(dir + "/dash").entryList(QDir::Files))
            server.put("/v/" + name.toUtf8(), {"200 OK", "video/mp4", Fixtures::readBytes(dir + "/dash/" + name)});
        server.put("/v/clip.mp4", {"200 OK", "video/mp4", Fixtures::readBytes(dir + "/clip.mp4")});

        VideoPlayerWidget p;
        p.show();
        TickWatch ticks;
        p.openUrl(server.url(QString::fromUtf8(path)));
        QVERIFY2(waitUntil([&] { return overlayText(p).startsWith("Error: "); }, qln::test::scaledMs(10000)),
                 qPrintable(overlayText(p)));
        const qint64 took = ticks.elapsed();
        if (error == "Error: ") error = overlayText(p);  // the back-end's own words
        QCOMPARE(overlayText(p), error);
        // Within the open limit, and without waiting on any server.
        QVERIFY2(took < qln::test::scaledMs(3000), qPrintable(QString::number(took)));
        QTest::qWait(300);
        QVERIFY2(ticks.worst() <= qln::test::scaledMs(250),
                 qPrintable(QString("a tick waited %1 ms").arg(ticks.worst())));
        QCOMPARE(overlayText(p), error);
        qInfo("error after %lld ms, longest tick %lld ms", took, ticks.worst());
        // Nothing reached the back-end but the relay's address, when it was given one.
        const QUrl source = p.mediaPlayer()->source();
        QVERIFY(!p.mediaPlayer()->sourceDevice());
        QVERIFY(path.endsWith(".m3u8") ? source.port() != QUrl(server.url("/")).port() : source.isEmpty());
        QVERIFY(!server.backEndAsked());
        QCOMPARE(tlsRequests.load(), 0);
        QCOMPARE(tls.tlsFailures(), 0);
    }

    // A rehearsal that waits for its server (the index of a film, asked for
    // by range, never sent) ends within 100 ms when the player is stopped,
    // given a new address or destroyed; the window is never blocked longer.
    void heldRehearsalEndsAtOnce_data() {
        QTest::addColumn<QString>("how");
        QTest::addRow("stop") << "stop";
        QTest::addRow("new address") << "new address";
        QTest::addRow("player destroyed") << "destroyed";
    }

    void heldRehearsalEndsAtOnce() {
        QFETCH(QString, how);
        RoadServer server;
        server.put("/late.mp4", {"200 OK", "video/mp4", lateVideo});
        server.holdRanges();
        auto* p = new VideoPlayerWidget;
        QPointer<VideoPlayerWidget> guard(p);
        // The fetch from the start stops well before the index.
        p->setWebLimits(256 * 1024, 512 * 1024);
        p->show();
        TickWatch ticks;
        p->openUrl(server.url("/late.mp4"));
        QVERIFY(waitUntil([&] { return server.rangeAsked(); }, qln::test::scaledMs(10000)));
        QTest::qWait(100);
        QVERIFY(p->findChild<WebVideoDevice*>());
        QCOMPARE(overlayText(*p), QString("Loading..."));
        const qint64 blocked = TickWatch::blockedDuring([&] {
            if (how == "stop") p->stop();
            if (how == "new address") p->openUrl("gopher://127.0.0.1/video");
            if (how == "destroyed") delete p;
        });
        qInfo("the window was blocked %lld ms", blocked);
        QVERIFY2(blocked <= qln::test::scaledMs(100), qPrintable(QString("blocked %1 ms").arg(blocked)));
        if (guard) {
            QVERIFY(!p->findChild<WebVideoDevice*>());
            QVERIFY(p->mediaPlayer()->source().isEmpty() && !p->mediaPlayer()->sourceDevice());
            QTest::qWait(200);
            QVERIFY(!overlayText(*p).startsWith("Error: No answer"));
            delete p;
        }
        QVERIFY2(ticks.worst() <= qln::test::scaledMs(250),
                 qPrintable(QString("a tick waited %1 ms").arg(ticks.worst())));
        QVERIFY(!server.backEndAsked());
    }
};

QLN_TEST_MAIN(WebVideoRoadsTest)
#include "WebVideoRoadsTest.moc"
