// The roads by which an address could reach the media back-end's own
// client, with the real player offscreen and the FFmpeg back-end: a DASH
// manifest, an ffconcat list, a list of stations, answers that are no file,
// HLS playlists crafted to be read two ways, schemes the back-end would open
// itself, local lists that name web addresses, servers that trickle, and
// requests held by their servers. Each ends in a picture or an error, the
// window going on, and no byte comes from a server but through the
// player's device or relay with its certificate check.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <map>

#include "BrowserTestSupport.h"
#include "PlayerView.h"
#include "browser/HlsRelay.h"
#include "browser/WebVideoDevice.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TickWatch.h"
#include "support/TimeScale.h"

using qln::HlsRelay;
using qln::VideoPlayerWidget;
using qln::WebVideoDevice;
using qln::test::Fixtures;
using qln::test::LoopbackConnection;
using qln::test::LoopbackServer;
using qln::test::PlayerView;
using qln::test::RequestLog;
using qln::test::TestCertificates;
using qln::test::TestEnvironment;
using qln::test::TickWatch;
using qln::test::waitUntil;

namespace {

// Serves what it is given by path over HTTP/1.0, one request per
// connection, and records every request head. A path under a held prefix,
// and any range request once ranges are held, is read and never answered;
// one under /trickle/ is sent a byte every 200 ms after its headers.
class RoadServer {
public:
    struct Answer {
        QByteArray status = "200 OK";
        QByteArray type;
        QByteArray body;
    };

    RoadServer() : server_([this](LoopbackConnection& c) { serve(c); }) { server_.setConcurrent(true); }
    QString url(const QString& path) const { return server_.url(path); }
    quint16 port() const { return server_.port(); }
    void put(const QByteArray& path, const Answer& answer) { answers_[path] = answer; }
    void holdUnder(const QByteArray& prefix) { held_ = prefix; }
    void holdRanges() { holdRanges_ = true; }
    bool rangeAsked() const {
        return asked([](const QByteArray& head) { return isRange(head); });
    }
    bool askedUnder(const QByteArray& prefix) const {
        return asked([&prefix](const QByteArray& head) { return head.startsWith("GET " + prefix); });
    }
    // Whether the back-end's own client (FFmpeg's) asked for anything.
    bool backEndAsked() const {
        return asked([](const QByteArray& head) { return head.contains("Lavf"); });
    }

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
        const bool trickle = path.startsWith("/trickle/");
        const qint64 step = trickle ? 1 : 64 * 1024;
        for (qint64 at = 0; at < answer.body.size(); at += step) {
            if (!c.write(answer.body.mid(at, step))) return;
            if (trickle) QThread::msleep(200);
        }
        c.close();
    }

    std::map<QByteArray, Answer> answers_;
    QByteArray held_;
    std::atomic<bool> holdRanges_{false};
    RequestLog log_;
    LoopbackServer server_;
};

// A manifest of the DASH set in `dir` whose segments are at `base`
// (relative to the manifest when empty).
QByteArray dashManifest(const QString& dir, const QByteArray& base) {
    QByteArray mpd = Fixtures::readBytes(dir + "/dash/manifest.mpd");
    if (!base.isEmpty()) mpd.replace("<Period", "<BaseURL>" + base + "</BaseURL>\n\t<Period");
    return mpd;
}

const QString kRefusedTls = "Error: the server's TLS certificate was refused";

// `text` with @WEB@ and @TLS@ as the plain and the TLS server's address.
QByteArray placed(QByteArray text, const QString& web, const QString& tls) {
    return text.replace("@WEB@", web.toUtf8()).replace("@TLS@", tls.toUtf8());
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
        QVERIFY(QDir(dir).mkpath("hls"));
        QVERIFY(Fixtures::runFfmpeg({"-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=160x90:rate=10:duration=3",
                                     "-c:v",
                                     "libx264",
                                     "-preset",
                                     "ultrafast",
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-g",
                                     "10",
                                     "-f",
                                     "hls",
                                     "-hls_time",
                                     "1",
                                     "-hls_playlist_type",
                                     "vod",
                                     "-hls_segment_filename",
                                     dir + "/hls/index%d.ts",
                                     dir + "/hls/index.m3u8"}));
        QVERIFY(lateVideo.size() > 3 * 1024 * 1024);
    }

    // Each road ends in a picture or its error: a format that names further
    // addresses is refused before its demuxer runs (so neither the device's
    // rehearsal nor the back-end ever fetches them), a list of stations is
    // no HLS playlist whatever its content type or address, an answer that
    // is neither the file nor a redirect followed ends the open, every
    // address in an HLS playlist, however it is written, reaches the relay
    // (which checks the certificate) and no other, a scheme other than http,
    // https, rtmp and file ends at once, a local list that names web
    // addresses is refused, and a server that trickles ends the open at its
    // limit. The window's ticks never wait more than 250 ms, no request
    // comes from the back-end's own client, and the untrusted TLS server
    // sees no request (and no client at all, unless the row ends in its
    // certificate's refusal).
    void roads_data() {
        // A path on the plain server; a whole address ("@WEB@": the plain
        // server, "@TLS@": the TLS one); or "local:" and a file's name.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");  // "dash", "dash-tls", "dash-held": the DASH manifests
        QTest::addColumn<QString>("error");    // what the overlay starts with; empty: a picture
        const QString dash = "Error: This kind of address is not supported: Dynamic Adaptive Streaming over HTTP";
        const QByteArray stations = "#EXTM3U\n#EXTINF:-1,Radio\nhttp://127.0.0.1:9/stream\n";
        const QByteArray hlsType = "application/vnd.apple.mpegurl";
        const QString refusedTls = kRefusedTls;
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
        QTest::addRow("stations at an .m3u8 address")
            << QByteArray("/stations.m3u8") << QByteArray("200 OK") << QByteArray("audio/mpegurl") << stations
            << "Error: The server sent nothing the player can play (audio/mpegurl)";
        QTest::addRow("MP4, m3u8 in its query") << QByteArray("/v/clip.mp4?list=a.m3u8") << QByteArray("200 OK")
                                                << QByteArray("video/mp4") << QByteArray("clip") << QString();
        // Through the relay, the back-end's own HLS reader opens a segment
        // by what it holds: one that names further addresses is refused there.
        const QByteArray hls = "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg0.ts\n#EXT-X-ENDLIST\n";
        QTest::addRow("HLS, its segment a DASH manifest")
            << QByteArray("/v/index.m3u8") << QByteArray("200 OK") << hlsType << hls << "Error: ";
        QTest::addRow("HLS, its segment an ffconcat list")
            << QByteArray("/v/list.m3u8") << QByteArray("200 OK") << hlsType << hls << "Error: ";
        QTest::addRow("HLS, lines ended by CR")
            << QByteArray("/h/cr.m3u8") << QByteArray("200 OK") << hlsType << QByteArray("hls-cr") << QString();
        QTest::addRow("HLS, segments after a lone CR on the TLS server")
            << QByteArray("/v/cr-tls.m3u8") << QByteArray("200 OK") << hlsType
            << QByteArray("#EXTM3U\r#EXT-X-TARGETDURATION:4\r#EXTINF:4.0,\r@TLS@/seg0.ts\r#EXT-X-ENDLIST\r")
            << refusedTls;
        QTest::addRow("HLS, an unquoted rendition URI on the TLS server")
            << QByteArray("/v/unquoted.m3u8") << QByteArray("200 OK") << hlsType
            << QByteArray(
                   "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=@TLS@/a.m3u8\n"
                   "#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\n/h/index.m3u8\n")
            << refusedTls;
        QTest::addRow("HLS, X-URI before a URI on the TLS server")
            << QByteArray("/v/x-uri.m3u8") << QByteArray("200 OK") << hlsType
            << QByteArray(
                   "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",X-URI=\"/h/index.m3u8\","
                   "URI=\"@TLS@/a.m3u8\"\n#EXT-X-STREAM-INF:BANDWIDTH=100000,AUDIO=\"a\"\n/h/index.m3u8\n")
            << refusedTls;
        for (const char* address :
             {"hls+@WEB@/h/index.m3u8", "hls+@TLS@/h/index.m3u8", "crypto+@WEB@/v/clip.mp4", "crypto:@WEB@/v/clip.mp4",
              "tcp://127.0.0.1:9/x.m3u8", "tls://127.0.0.1:9/x.mp4", "udp://127.0.0.1:9", "rtp://127.0.0.1:9",
              "ftp://127.0.0.1:9/clip.mp4", "data:video/mp4;base64,AAAA", "concat:@WEB@/v/clip.mp4|@WEB@/v/clip.mp4",
              "subfile,,start,0,end,0,,:@WEB@/v/clip.mp4", "gopher://127.0.0.1:9/x.webm", "rtmpt://127.0.0.1:9/live"})
            QTest::addRow("%s", address) << QByteArray(address) << QByteArray() << QByteArray() << QByteArray()
                                         << "Error: Unsupported URL scheme: ";
        // On disk, lists the back-end would follow to the servers.
        QTest::addRow("local HLS playlist") << QByteArray("local:list.m3u8") << QByteArray() << QByteArray()
                                            << QByteArray(
                                                   "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\n"
                                                   "@WEB@/h/index0.ts\n#EXT-X-ENDLIST\n")
                                            << "Error: ";
        QTest::addRow("local HLS playlist as .webm")
            << QByteArray("local:list.webm") << QByteArray() << QByteArray()
            << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\n@WEB@/h/index0.ts\n#EXT-X-ENDLIST\n")
            << "Stream error: ";
        QTest::addRow("local DASH manifest")
            << QByteArray("local:manifest.mpd") << QByteArray() << QByteArray() << QByteArray("dash-web") << dash;
        // Files whose names the back-end would not find by a Latin-1 form of
        // their paths, addresses of capital schemes and "file:" with one
        // slash: each plays, a local file from the very bytes probed; a
        // folder's name ("m3u8", "webm") does not route its files.
        for (const char* name :
             {"Café.mp4", "音楽.mp4", "🎵 Beyoncé – Live #1?.mkv", "a b 100%.mp4", "m3u8 webm/clip.mp4"})
            QTest::addRow("local %s", name)
                << "local:" + QByteArray(name) << QByteArray() << QByteArray() << QByteArray("clip") << QString();
        QTest::addRow("file:/ and one slash")
            << QByteArray("file:Café.mp4") << QByteArray() << QByteArray() << QByteArray("clip") << QString();
        QTest::addRow("HTTP:// in capitals, a .webm")
            << QByteArray("HTTP://@HOST@/v/clip.webm") << QByteArray() << QByteArray() << QByteArray() << QString();
        QTest::addRow("local ffconcat list")
            << QByteArray("local:list.ffconcat") << QByteArray() << QByteArray()
            << QByteArray("ffconcat version 1.0\nfile @WEB@/v/clip.mp4\n")
            << "Error: This kind of address is not supported: Virtual concatenation script";
        // The open's limit counts from its start, not from the last byte.
        const QString late = "Error: The stream did not start within 1.5 s";
        QTest::addRow("a file trickled") << QByteArray("/trickle/a.mp4") << QByteArray("200 OK")
                                         << QByteArray("video/mp4") << QByteArray("clip") << late;
        QTest::addRow("an HLS variant playlist trickled")
            << QByteArray("/v/trickled-variant.m3u8") << QByteArray("200 OK") << hlsType
            << QByteArray("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n/trickle/v.m3u8\n") << late;
        QTest::addRow("an HLS segment trickled")
            << QByteArray("/v/trickled-segment.m3u8") << QByteArray("200 OK") << hlsType
            << QByteArray("#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\n/trickle/seg0.ts\n#EXT-X-ENDLIST\n") << late;
        QTest::addRow("300") << QByteArray("/v/a.mp4") << QByteArray("300 Multiple Choices") << QByteArray("text/html")
                             << QByteArray("<a href=b.mp4>b</a>") << "Error: The server replied: 300 Multiple Choices";
        QTest::addRow("304") << QByteArray("/v/a.mp4") << QByteArray("304 Not Modified") << QByteArray() << QByteArray()
                             << "Error: The server replied: 304 Not Modified";
        QTest::addRow("301 with nowhere to go")
            << QByteArray("/v/a.mp4") << QByteArray("301 Moved Permanently") << QByteArray() << QByteArray()
            << "Error: The server replied: 301 Moved Permanently";
    }

    void roads() {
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
        const QString web = server.url("/").chopped(1);
        const QString tlsWeb = tls.url("/").chopped(1);
        const QByteArray clip = Fixtures::readBytes(dir + "/clip.mp4");
        if (body == "dash") body = dashManifest(dir, QByteArray());
        if (body == "dash-tls") body = dashManifest(dir, tls.url("/dash/").toUtf8());
        if (body == "dash-held") body = dashManifest(dir, "held/");
        if (body == "dash-web") body = dashManifest(dir, server.url("/v/").toUtf8());
        if (body == "clip") body = clip;
        if (body == "hls-cr") body = Fixtures::readBytes(dir + "/hls/index.m3u8").replace('\n', '\r');
        body = placed(body, web, tlsWeb);
        const QByteArray request = path.startsWith("/") ? path : QByteArray();
        if (!request.isEmpty()) server.put(request, {status, type, body});
        // The HLS rows' segment: a DASH manifest, or a list.
        server.put("/v/seg0.ts", {"200 OK", "video/mp2t",
                                  path == "/v/list.m3u8" ? QByteArray("ffconcat version 1.0\nfile clip.mp4\n")
                                                         : dashManifest(dir, server.url("/v/").toUtf8())});
        server.holdUnder("/v/held/");
        for (const QString& name : QDir(dir + "/dash").entryList(QDir::Files))
            server.put("/v/" + name.toUtf8(), {"200 OK", "video/mp4", Fixtures::readBytes(dir + "/dash/" + name)});
        for (const QString& name : QDir(dir + "/hls").entryList(QDir::Files))
            server.put("/h/" + name.toUtf8(),
                       {"200 OK", name.endsWith(".ts") ? "video/mp2t" : "application/vnd.apple.mpegurl",
                        Fixtures::readBytes(dir + "/hls/" + name)});
        server.put("/v/clip.mp4", {"200 OK", "video/mp4", clip});
        server.put("/v/clip.webm", {"200 OK", "video/webm", clip});
        server.put("/trickle/v.m3u8",
                   {"200 OK", "application/vnd.apple.mpegurl", Fixtures::readBytes(dir + "/hls/index.m3u8")});
        server.put("/trickle/seg0.ts", {"200 OK", "video/mp2t", Fixtures::readBytes(dir + "/hls/index0.ts")});
        QString address = request.isEmpty() ? QString::fromUtf8(placed(path, web, tlsWeb)) : server.url(request);
        address.replace("@HOST@", web.mid(7));
        const bool local = path.startsWith("local:") || path.startsWith("file:");
        if (local) {
            const QString name = QString::fromUtf8(path.mid(path.indexOf(':') + 1));
            const QString folder = TestEnvironment::makeDir("roads-local") + "/" + QFileInfo(name).path();
            QVERIFY(QDir().mkpath(folder));
            address = Fixtures::writeBytes(folder, QFileInfo(name).fileName(), body);
            QVERIFY(!address.isEmpty());
            if (path.startsWith("file:")) address = "file:" + address;
        }

        VideoPlayerWidget p;
        if (path.contains("trickle")) p.setOpenTimeLimit(1500);
        p.show();
        TickWatch ticks;
        p.openUrl(address);
        const auto ended = [&] {
            const QString text = PlayerView::overlayText(p);
            return text.startsWith("Error: ") || text.startsWith("Stream error: ") ||
                   (error.isEmpty() && PlayerView::showsPicture(p));
        };
        QVERIFY2(waitUntil(ended, qln::test::scaledMs(10000)), qPrintable(PlayerView::overlayText(p)));
        const qint64 took = ticks.elapsed();
        if (error.isEmpty()) {
            QVERIFY2(PlayerView::showsPicture(p), qPrintable(PlayerView::overlayText(p)));
            if (local) {
                // The file it probed, open; no live badge for a file.
                const auto* file = qobject_cast<const QFile*>(p.mediaPlayer()->sourceDevice());
                QVERIFY(file);
                QCOMPARE(QFileInfo(file->fileName()).canonicalFilePath(),
                         QFileInfo(address.mid(address.startsWith("file:") ? 5 : 0)).canonicalFilePath());
                QVERIFY(!p.findChild<QLabel*>("liveBadge")->isVisibleTo(&p));
            }
        } else {
            QVERIFY2(PlayerView::overlayText(p).startsWith(error), qPrintable(PlayerView::overlayText(p)));
            // Within the open limit, and without waiting on any server.
            QVERIFY2(took < qln::test::scaledMs(3000), qPrintable(QString::number(took)));
        }
        const QString shown = PlayerView::overlayText(p);
        QTest::qWait(300);
        QVERIFY2(ticks.worst() <= qln::test::scaledMs(250),
                 qPrintable(QString("a tick waited %1 ms").arg(ticks.worst())));
        if (!error.isEmpty()) QCOMPARE(PlayerView::overlayText(p), shown);
        qInfo("%s after %lld ms, longest tick %lld ms", error.isEmpty() ? "picture" : "error", took, ticks.worst());
        // Nothing reached the back-end but the device, or the relay's
        // address when it was given one.
        const QUrl source = p.mediaPlayer()->source();
        const bool device = p.mediaPlayer()->sourceDevice() != nullptr;
        if (!error.isEmpty()) QVERIFY(!device);
        QVERIFY2(device || source.isEmpty() ||
                     (source.host() == "127.0.0.1" && source.port() != server.port() && source.port() != tls.port()),
                 qPrintable(source.toString()));
        QVERIFY(!server.backEndAsked());
        QCOMPARE(tlsRequests.load(), 0);
        if (!error.startsWith(kRefusedTls)) QCOMPARE(tls.connectionCount(), 0);
    }

    // A request its server holds (the device's first fetch, the index of a
    // film asked for by range while the device rehearses its open, a
    // variant playlist or a segment the relay holds for the open) ends
    // within 100 ms when the player is stopped, given a new address or
    // destroyed; the window is never blocked longer.
    void heldRequestsEndAtOnce_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("how");
        const QList<QPair<QByteArray, QByteArray>> roads = {
            {"/v/held/a.mp4", QByteArray()},
            {"/late.mp4", QByteArray()},
            {"/v/variant.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nheld/v.m3u8\n"},
            {"/v/segment.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nheld/s0.ts\n#EXT-X-ENDLIST\n"}};
        for (const auto& [path, body] : roads)
            for (const char* how : {"stop", "new address", "destroyed"})
                QTest::addRow("%s, %s", path.constData(), how) << path << body << QString(how);
    }

    void heldRequestsEndAtOnce() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, how);
        RoadServer server;
        server.put("/late.mp4", {"200 OK", "video/mp4", lateVideo});
        if (!body.isEmpty()) server.put(path, {"200 OK", "application/vnd.apple.mpegurl", body});
        server.holdRanges();
        server.holdUnder("/v/held/");
        auto* p = new VideoPlayerWidget;
        QPointer<VideoPlayerWidget> guard(p);
        // The fetch from the start stops well before the index.
        p->setWebLimits(256 * 1024, 512 * 1024);
        p->show();
        TickWatch ticks;
        p->openUrl(server.url(QString::fromUtf8(path)));
        QVERIFY(waitUntil([&] { return server.rangeAsked() || server.askedUnder("/v/held/"); },
                          qln::test::scaledMs(10000)));
        QTest::qWait(100);
        QVERIFY(p->findChild<WebVideoDevice*>() || p->findChild<HlsRelay*>());
        QCOMPARE(PlayerView::overlayText(*p), QString("Loading..."));
        const qint64 blocked = TickWatch::blockedDuring([&] {
            if (how == "stop") p->stop();
            if (how == "new address") p->openUrl("gopher://127.0.0.1/video");
            if (how == "destroyed") delete p;
        });
        qInfo("the window was blocked %lld ms", blocked);
        QVERIFY2(blocked <= qln::test::scaledMs(100), qPrintable(QString("blocked %1 ms").arg(blocked)));
        if (guard) {
            QVERIFY(!p->findChild<WebVideoDevice*>() && !p->findChild<HlsRelay*>());
            QVERIFY(p->mediaPlayer()->source().isEmpty() && !p->mediaPlayer()->sourceDevice());
            QTest::qWait(200);
            QVERIFY(!PlayerView::overlayText(*p).startsWith("Error: No answer"));
            delete p;
        }
        QVERIFY2(ticks.worst() <= qln::test::scaledMs(250),
                 qPrintable(QString("a tick waited %1 ms").arg(ticks.worst())));
        QVERIFY(!server.backEndAsked());
    }
};

QLN_TEST_MAIN(WebVideoRoadsTest)
#include "WebVideoRoadsTest.moc"
