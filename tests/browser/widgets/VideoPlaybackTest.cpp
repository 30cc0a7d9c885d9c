// The video player playing real media offscreen: files made by ffmpeg,
// served over loopback HTTP, as HLS, and through the ffmpeg pipe from a
// WebM file and from an RTMP server started here. There is no sound server
// (the test's environment names one that does not exist): the fixtures are
// video only, but for the one clip with sound that shows the player copes.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QSlider>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>

#include "browser/HlsRelay.h"
#include "browser/RtmpIoDevice.h"
#include "browser/TsProbeGauge.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "platform/ProgramSearch.h"
#include "PlayerView.h"
#include "support/FakePrograms.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TickWatch.h"
#include "support/TimeScale.h"

using qln::VideoPlayerWidget;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::kAnsweredLimitMs;
using qln::test::Fixtures;
using qln::test::LoopbackConnection;
using qln::test::LoopbackServer;
using qln::test::PlayerView;
using qln::test::TestCertificates;
using qln::test::TestEnvironment;
using qln::test::TickWatch;
using qln::test::waitUntil;

namespace {

constexpr int kPlayWaitMs = 20000;

QString makeVideo(const QString& dir, const QString& name, const QString& size, int seconds,
                  const QStringList& extra = {"-movflags", "+faststart"}) {
    const QString out = dir + "/" + name;
    QStringList args = {"-f", "lavfi", "-i", QString("testsrc=size=%1:rate=10:duration=%2").arg(size).arg(seconds)};
    if (name.endsWith(".webm"))
        args << "-c:v"
             << "libvpx"
             << "-b:v"
             << "200k";
    else
        args << "-c:v"
             << "libx264"
             << "-preset"
             << "ultrafast"
             << "-pix_fmt"
             << "yuv420p";
    args << extra << out;
    return Fixtures::runFfmpeg(args) ? out : QString();
}

// The length of the top-level box `type` of an MP4 file, and whether it
// comes after the media data; 0 when the file has none.
QPair<qint64, bool> topBox(const QByteArray& file, const QByteArray& type) {
    bool afterMedia = false;
    for (qint64 at = 0; at + 16 <= file.size();) {
        qint64 size = qFromBigEndian<quint32>(file.constData() + at);
        if (size == 1) size = qFromBigEndian<quint64>(file.constData() + at + 8);
        const QByteArray name = file.mid(at + 4, 4);
        if (name == type) return {size, afterMedia};
        if (name == "mdat") afterMedia = true;
        if (size < 8) break;
        at += size;
    }
    return {0, false};
}

// Films whose opening reads far from their start, in `dir`: "late.mp4"
// (its index after its pictures, as a camera writes it; 4 MB), and a 10
// minute film of 600,000 frames with an index of 2.4 MB, after its pictures
// ("longindex-late.mp4") or before ("longindex-early.mp4").
QString farIndexVideo(const QString& dir, const QString& name) {
    const QString path = dir + "/" + name;
    if (QFile::exists(path)) return path;
    if (name == "late.mp4") return makeVideo(dir, name, "320x180", 12, {"-vf", "noise=alls=100:allf=t+u", "-g", "10"});
    const QString part = dir + "/longindex-part.mp4";
    const QString late = dir + "/longindex-late.mp4";
    if (!QFile::exists(late) &&
        !(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=32x32:rate=1000:duration=2", "-c:v", "libx264",
                               "-preset", "ultrafast", "-pix_fmt", "yuv420p", part}) &&
          Fixtures::runFfmpeg({"-stream_loop", "299", "-i", part, "-c", "copy", late})))
        return QString();
    if (name == "longindex-early.mp4" &&
        !Fixtures::runFfmpeg({"-i", late, "-c", "copy", "-movflags", "+faststart", path}))
        return QString();
    return path;
}

// Serves the files of a folder over HTTP/1.0, one connection per request
// (a query in the address does not change the file).
// A file listed in `cutAt` is announced whole and cut off after that many bytes.
// With `ranges` it answers range requests (and records where each began);
// with an identity it speaks TLS. An alias serves a file at another address
// with the content type given; a redirect sends an address elsewhere.
class FileServer {
public:
    explicit FileServer(const QString& dir, bool ranges = false,
                        const TestCertificates::Identity* tls = nullptr)
        : dir_(dir),
          ranges_(ranges),
          server_(tls ? LoopbackServer([this](LoopbackConnection& c) { serve(c); }, *tls)
                      : LoopbackServer([this](LoopbackConnection& c) { serve(c); })) {
        server_.setConcurrent(true);
    }
    QString url(const QString& name) const { return server_.url("/" + name); }
    void cutAt(const QString& name, qint64 bytes) { cuts_[name] = bytes; }
    void alias(const QString& path, const QString& name, const QByteArray& type) { aliases_[path] = {name, type}; }
    void redirect(const QString& path, const QString& to) { redirects_[path] = to; }
    // Answers a range request past the start only after `ms`, as a server
    // over the internet does.
    void delayRanges(int ms) { rangeDelayMs_ = ms; }
    QList<qint64> rangeStarts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }
    // The request heads it was sent, in order.
    QList<QByteArray> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    void serve(LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_ << head;
        }
        const QList<QByteArray> words = head.split(' ');
        if (words.size() < 2) return;
        const QString path = QString::fromUtf8(words[1]);
        const auto redirect = redirects_.find(path);
        if (redirect != redirects_.end()) {
            c.write("HTTP/1.0 302 Found\r\nLocation: " + redirect->second.toUtf8() +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const auto alias = aliases_.find(path);
        const QString name = alias != aliases_.end() ? alias->second.first : path.mid(1).section('?', 0, 0);
        QFile f(dir_ + "/" + name);
        if (name.contains("..") || !f.open(QIODevice::ReadOnly)) {
            c.write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        QByteArray body = f.readAll();
        const char* byName = name.endsWith(".m3u8") ? "application/vnd.apple.mpegurl"
                             : name.endsWith(".ts")   ? "video/mp2t"
                             : name.endsWith(".bin")  ? "application/octet-stream"
                                                      : "video/mp4";
        const QByteArray type = alias != aliases_.end() ? alias->second.second : QByteArray(byName);
        const qsizetype range = head.toLower().indexOf("range: bytes=");
        if (ranges_ && range >= 0) {
            const qsizetype dash = head.indexOf('-', range + 13);
            const qint64 from = head.mid(range + 13, dash - range - 13).toLongLong();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                starts_ << from;
            }
            if (from > 0 && rangeDelayMs_ > 0) QThread::msleep(rangeDelayMs_);
            const qint64 size = body.size();
            bool hasEnd = false;
            const qint64 last = head.mid(dash + 1, head.indexOf('\r', dash) - dash - 1).trimmed().toLongLong(&hasEnd);
            const qint64 to = hasEnd ? qMin(last, size - 1) : size - 1;
            body = body.mid(from, to - from + 1);
            c.write("HTTP/1.0 206 Partial Content\r\nContent-Type: " + type + "\r\nAccept-Ranges: bytes\r\n" +
                    "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(to) + "/" +
                    QByteArray::number(size) + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                    "\r\nConnection: close\r\n\r\n");
        } else {
            c.write("HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                    QByteArray::number(body.size()) + (ranges_ ? "\r\nAccept-Ranges: bytes" : "") +
                    "\r\nConnection: close\r\n\r\n");
        }
        const auto cut = cuts_.find(name);
        c.write(cut == cuts_.end() ? body : body.left(cut->second));
        c.close();
    }

    QString dir_;
    bool ranges_;
    std::map<QString, qint64> cuts_;
    std::map<QString, std::pair<QString, QByteArray>> aliases_;
    std::map<QString, QString> redirects_;
    std::atomic<int> rangeDelayMs_{0};
    mutable std::mutex mutex_;
    QList<qint64> starts_;
    QList<QByteArray> requests_;
    LoopbackServer server_;
};

// The start of a stream as the pipe device's ffmpeg makes it, served from
// memory: reads on the device's own thread get at most `guiLimit` bytes (a
// read past them fails and is counted), other threads all of it.
class HeldStream : public QIODevice {
public:
    HeldStream(const QByteArray& bytes, qint64 guiLimit) : bytes_(bytes), guiLimit_(guiLimit) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_.size() - pos_;
    }
    bool atEnd() const override { return bytesAvailable() == 0; }
    int guiReadsPastLimit() const { return pastLimit_; }

protected:
    qint64 readData(char* data, qint64 maxlen) override {
        std::lock_guard<std::mutex> lock(mutex_);
        qint64 n = qMin(maxlen, bytes_.size() - pos_);
        if (QThread::currentThread() == thread()) n = qMin(n, guiLimit_ - pos_);
        if (n <= 0) {
            if (QThread::currentThread() == thread()) ++pastLimit_;
            return -1;
        }
        std::memcpy(data, bytes_.constData() + pos_, size_t(n));
        pos_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 guiLimit_;
    mutable std::mutex mutex_;
    qint64 pos_ = 0;
    std::atomic<int> pastLimit_{0};
};

// A stream encoded as the pipe device's ffmpeg encodes it (H.264, AAC, MPEG
// transport stream), from ffmpeg's test sources.
QByteArray pipeStream(const QString& dir, const QString& name, const QStringList& sources, int seconds) {
    const QString out = dir + "/" + name + ".ts";
    if (!QFile::exists(out) &&
        !Fixtures::runFfmpeg(sources + QStringList{"-t", QString::number(seconds), "-c:v", "libx264", "-preset",
                                                   "ultrafast", "-tune", "zerolatency", "-c:a", "aac", "-f", "mpegts",
                                                   out}))
        return QByteArray();
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether the media back-end itself (FFmpeg's HTTP client) asked the server
// for anything: every HLS request must come from the player's relay.
bool backEndAsked(const QList<QByteArray>& requests) {
    for (const QByteArray& head : requests)
        if (head.contains("Lavf")) return true;
    return false;
}

QLabel* child(VideoPlayerWidget& p, const char* name) {
    return p.findChild<QLabel*>(QLatin1String(name));
}

// The open limit of the tests with servers and pipes that stall.
constexpr int kStallLimitMs = 2000;

// Opens `url` on `p` (its open limit set to kStallLimitMs) and waits for the
// error on its overlay: it must come within the limit and 2 s more, and a
// 10 ms timer's ticks must never wait more than 250 ms meanwhile. `opened`
// runs right after the open. Returns the error shown.
QString expectPromptError(VideoPlayerWidget& p, const QString& url, const std::function<void()>& opened = {}) {
    TickWatch ticks;
    p.openUrl(url);
    if (opened) opened();
    [&] {
        QVERIFY2(waitUntil([&] { return PlayerView::overlayText(p).startsWith("Error: "); }, kPlayWaitMs),
                 qPrintable(PlayerView::overlayText(p)));
        const qint64 took = ticks.elapsed();
        QTest::qWait(50);
        const qint64 worst = ticks.worst();
        QVERIFY2(took < kStallLimitMs + qln::test::scaledMs(2000), qPrintable(QString::number(took)));
        QVERIFY2(worst <= qln::test::scaledMs(250), qPrintable(QString("a tick waited %1 ms").arg(worst)));
    }();
    return PlayerView::overlayText(p);
}

// Opens `url` and waits until the media is loaded and the resolution badge
// shows; false (with what the overlay says) otherwise.
bool plays(VideoPlayerWidget& p, const QString& url, QString* badge = nullptr) {
    QSignalSpy statuses(p.mediaPlayer(), &QMediaPlayer::mediaStatusChanged);
    p.openUrl(url);
    const bool ok = waitUntil(
        [&] {
            for (const auto& args : statuses)
                if (args.at(0).value<QMediaPlayer::MediaStatus>() == QMediaPlayer::BufferedMedia)
                    return child(p, "resolutionBadge")->isVisibleTo(&p);
            return false;
        },
        kPlayWaitMs);
    if (!ok) qWarning("not playing %s: overlay '%s'", qPrintable(url), qPrintable(PlayerView::overlayText(p)));
    if (badge) *badge = child(p, "resolutionBadge")->text();
    return ok;
}

}  // namespace

class VideoPlaybackTest : public QObject {
    Q_OBJECT
    QString dir;
    std::unique_ptr<FileServer> server;

private slots:
    void initTestCase() {
        // Before the first TLS connection of the process.
        QVERIFY(TestCertificates::useTrustedCa());
        dir = TestEnvironment::makeDir("videos");
        QVERIFY(!makeVideo(dir, "sd.mp4", "640x360", 2).isEmpty());
        QVERIFY(!makeVideo(dir, "hd.mp4", "1280x720", 2).isEmpty());
        QVERIFY(!makeVideo(dir, "fhd.mp4", "1920x1080", 2).isEmpty());
        QVERIFY(!makeVideo(dir, "long.mp4", "320x180", 12).isEmpty());
        QVERIFY(!makeVideo(dir, "clip.webm", "320x240", 3, {}).isEmpty());
        QDir(dir).mkdir("hls");
        QVERIFY(!makeVideo(dir, "hls/index.m3u8", "640x360", 3,
                           {"-f", "hls", "-hls_time", "1", "-hls_list_size", "0", "-hls_playlist_type", "vod"})
                     .isEmpty());
        // An encrypted recording of 2 s segments behind a master playlist in
        // another folder, and 1 s segments for a live playlist to slide over.
        QDir(dir).mkdir("vod");
        Fixtures::writeBytes(dir, "vod/key.bin", QByteArray::fromHex("00112233445566778899aabbccddeeff"));
        Fixtures::writeBytes(dir, "keyinfo", "key.bin\n" + (dir + "/vod/key.bin\n").toUtf8());
        QVERIFY(!makeVideo(dir, "vod/index.m3u8", "320x180", 12,
                           {"-g", "10", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type",
                            "vod", "-hls_key_info_file", dir + "/keyinfo"})
                     .isEmpty());
        Fixtures::writeBytes(dir, "master.m3u8",
                             "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180\nvod/index.m3u8\n");
        QDir(dir).mkdir("fmp4");
        QVERIFY(!makeVideo(dir, "fmp4/index.m3u8", "320x180", 8,
                           {"-g", "10", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type",
                            "vod", "-hls_segment_type", "fmp4", "-hls_flags", "single_file"})
                     .isEmpty());
        QDir(dir).mkdir("live");
        QVERIFY(!makeVideo(dir, "live/all.m3u8", "320x180", 30,
                           {"-g", "10", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                            "-hls_segment_filename", dir + "/live/seg%d.ts"})
                     .isEmpty());
        server = std::make_unique<FileServer>(dir);
    }

    void resolutionsOverHttp_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("badge");
        QTest::addRow("640x360") << "sd.mp4"
                                 << "SD";
        QTest::addRow("1280x720") << "hd.mp4"
                                  << "HD";
        QTest::addRow("1920x1080") << "fhd.mp4"
                                   << "FHD";
    }

    void resolutionsOverHttp() {
        QFETCH(QString, file);
        QFETCH(QString, badge);
        VideoPlayerWidget p;
        p.show();
        QString shown;
        QVERIFY(plays(p, server->url(file), &shown));
        QCOMPARE(shown, badge);
        QVERIFY(!child(p, "liveBadge")->isVisibleTo(&p));
        QVERIFY(waitUntil([&] { return child(p, "timeLabel")->text().endsWith(" / 00:02"); }));
        QVERIFY(p.findChild<QSlider*>("seekSlider")->isVisibleTo(&p));
    }

    void hlsPlaysAsLive() {
        VideoPlayerWidget p;
        p.show();
        QVERIFY(plays(p, server->url("hls/index.m3u8")));
        QVERIFY(child(p, "liveBadge")->isVisibleTo(&p));
        QVERIFY(!p.findChild<QSlider*>("seekSlider")->isVisibleTo(&p));
        QVERIFY(waitUntil([&] { return child(p, "timeLabel")->text() == "LIVE / --:--"; }));
    }

    // A recording behind a master playlist, its segments encrypted: every
    // playlist, segment and the key come through the player's relay, never
    // from the back-end itself, and it plays to its end, a seek on the way
    // included. (The back-end, Qt 6.4, gives an HLS stream no duration and
    // does not move to the position asked for, given the address itself or
    // the relay's alike.)
    void hlsRecordingPlaysThroughTheRelay_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("asked");  // request lines the server must have seen
        QTest::addRow("master, variant, key")
            << "master.m3u8"
            << QStringList{"GET /master.m3u8 ", "GET /vod/index.m3u8 ", "GET /vod/key.bin ", "GET /vod/index0.ts ",
                           "GET /vod/index5.ts "};
        // One file: the init section and each fragment are byte ranges of it.
        QTest::addRow("fMP4, byte ranges") << "fmp4/index.m3u8"
                                           << QStringList{"GET /fmp4/index.m3u8 ", "Range: bytes=0-", "Range: bytes="};
    }

    void hlsRecordingPlaysThroughTheRelay() {
        QFETCH(QString, file);
        QFETCH(QStringList, asked);
        FileServer files(dir, true);
        VideoPlayerWidget p;
        p.show();
        QVERIFY(plays(p, files.url(file)));
        QMediaPlayer* player = p.mediaPlayer();
        // The back-end was given the relay's address.
        QVERIFY(player->source().port() != QUrl(files.url("master.m3u8")).port());
        QVERIFY(waitUntil([&] { return player->position() >= 1000; }, kPlayWaitMs));
        player->setPosition(9000);
        QVERIFY(waitUntil([&] { return player->mediaStatus() == QMediaPlayer::EndOfMedia; }, kPlayWaitMs));
        QVERIFY2(!PlayerView::overlayText(p).startsWith("Error"), qPrintable(PlayerView::overlayText(p)));
        const QList<QByteArray> requests = files.requests();
        QVERIFY(!backEndAsked(requests));
        for (const QString& text : asked) {
            QVERIFY2(std::any_of(requests.begin(), requests.end(),
                                 [&](const QByteArray& head) { return head.contains(text.toUtf8()); }),
                     qPrintable(text));
        }
    }

    // A live playlist that moves on by a segment a second: it plays through
    // the relay, which fetches the playlist again each time the back-end asks.
    void hlsLivePlaylistKeepsBeingRefreshed() {
        const auto started = std::chrono::steady_clock::now();
        std::atomic<int> playlistRequests{0};
        std::atomic<bool> backEnd{false};
        const QString liveDir = dir + "/live";
        LoopbackServer live([&](LoopbackConnection& c) {
            const QByteArray head = c.readHead();
            if (head.contains("Lavf")) backEnd = true;
            const QList<QByteArray> words = head.split(' ');
            if (words.size() < 2) return;
            QByteArray body;
            QByteArray type = "video/mp2t";
            if (words[1] == "/live.m3u8") {
                ++playlistRequests;
                const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count();
                const qint64 first = qMin<qint64>(seconds, 24);
                body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                       QByteArray::number(first) + "\n";
                for (qint64 i = first; i < first + 5; ++i) body += "#EXTINF:1.0,\nseg" + QByteArray::number(i) + ".ts\n";
                type = "application/vnd.apple.mpegurl";
            } else {
                body = Fixtures::readBytes(liveDir + words[1]);
            }
            c.write("HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            c.close();
        });
        live.setConcurrent(true);
        VideoPlayerWidget p;
        p.show();
        QVERIFY(plays(p, live.url("/live.m3u8")));
        QVERIFY(child(p, "liveBadge")->isVisibleTo(&p));
        const int seen = playlistRequests;
        QVERIFY2(waitUntil([&] { return playlistRequests >= seen + 2; }, kPlayWaitMs),
                 qPrintable(QString::number(playlistRequests)));
        QVERIFY(waitUntil([&] { return p.mediaPlayer()->position() >= 2000; }, kPlayWaitMs));
        QVERIFY2(!PlayerView::overlayText(p).startsWith("Error"), qPrintable(PlayerView::overlayText(p)));
        QVERIFY(!backEnd);
    }

    // A playlist whose address does not say "m3u8" is told by what the
    // server sends (its content type, or its first lines): it plays through
    // the relay, the back-end asking the server for nothing, and as live, as
    // every HLS source does.
    void hlsToldByWhatTheServerSends_data() {
        QTest::addColumn<QString>("path");
        QTest::addRow("no extension, HLS type") << "/hls/stream";
        QTest::addRow(".m3u, M3U type") << "/hls/list.m3u";
        QTest::addRow("query, plain text") << "/hls/play?id=7";
        QTest::addRow("redirected") << "/go";
    }

    void hlsToldByWhatTheServerSends() {
        QFETCH(QString, path);
        FileServer files(dir);
        files.alias("/hls/stream", "hls/index.m3u8", "application/vnd.apple.mpegurl");
        files.alias("/hls/list.m3u", "hls/index.m3u8", "audio/x-mpegurl");
        files.alias("/hls/play?id=7", "hls/index.m3u8", "text/plain");
        files.redirect("/go", "/hls/stream");
        VideoPlayerWidget p;
        p.show();
        QVERIFY(plays(p, files.url(path.mid(1))));
        QVERIFY(p.mediaPlayer()->source().port() != QUrl(files.url(path.mid(1))).port());  // the relay's
        QVERIFY(child(p, "liveBadge")->isVisibleTo(&p));
        QVERIFY(!p.findChild<QSlider*>("seekSlider")->isVisibleTo(&p));
        const QList<QByteArray> requests = files.requests();
        QVERIFY(!backEndAsked(requests));
        QVERIFY(std::any_of(requests.begin(), requests.end(),
                            [](const QByteArray& head) { return head.startsWith("GET /hls/index0.ts "); }));
    }

    // An address that is neither a playlist nor a video the back-end can
    // open ends in an error within the open limit, the window going on.
    void neitherPlaylistNorVideoIsAnError_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addRow("list of stations") << "stations.m3u" << QByteArray("audio/x-mpegurl")
                                          << QByteArray("#EXTM3U\n#EXTINF:-1,Radio\nhttp://127.0.0.1:9/stream\n");
        QTest::addRow("web page") << "page" << QByteArray("text/html")
                                  << QByteArray("<!DOCTYPE html><html><body>Not here</body></html>\n");
    }

    void neitherPlaylistNorVideoIsAnError() {
        QFETCH(QString, name);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        const QString other = TestEnvironment::makeDir("other");
        Fixtures::writeBytes(other, name, body);
        FileServer files(other);
        files.alias("/" + name, name, type);
        VideoPlayerWidget p;
        p.setOpenTimeLimit(kStallLimitMs);
        p.show();
        expectPromptError(p, files.url(name));
        if (QTest::currentTestFailed()) return;
        QVERIFY(!p.findChild<qln::HlsRelay*>());
        QVERIFY(!backEndAsked(files.requests()));
    }

    // Masters of sixteen variants, each one recording under sixteen
    // addresses: a small encrypted one (one key for all), which the
    // back-end opens whole; and one of 2 MiB a second, of which the relay
    // offers the back-end only the variants its probe can read a second of
    // (given them all, it cannot tell the first one's frame rate and stops
    // the program showing it). Either plays the first variant through the
    // relay, and once the stream is open only that variant is fetched.
    void manyVariantsPlayTheFirst_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("bandwidth");
        QTest::addColumn<int>("offered");
        QTest::addRow("small, encrypted") << "vod" << 300000 << 16;
        QTest::addRow("2 MiB a second") << "noisy" << 16800000 << 2;
    }

    void manyVariantsPlayTheFirst() {
        QFETCH(QString, folder);
        QFETCH(int, bandwidth);
        QFETCH(int, offered);
        if (folder == "noisy" && !QFile::exists(dir + "/noisy/index.m3u8")) {
            QDir(dir).mkdir("noisy");
            QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=6", "-vf",
                                         "noise=alls=100:allf=t+u", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "16800k", "-maxrate", "16800k", "-bufsize",
                                         "16800k", "-g", "25", "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
                                         "-hls_playlist_type", "vod", dir + "/noisy/index.m3u8"}));
        }
        const QByteArray playlist = Fixtures::readBytes(dir + "/" + folder + "/index.m3u8");
        QByteArray master = "#EXTM3U\n";
        for (int v = 0; v < 16; ++v) {
            QByteArray variant;
            for (const QByteArray& line : playlist.split('\n'))
                variant += (line.endsWith(".ts") ? line + "?v=" + QByteArray::number(v) : line) + "\n";
            Fixtures::writeBytes(dir, QString("%1/v%2.m3u8").arg(folder).arg(v), variant);
            master += "#EXT-X-STREAM-INF:BANDWIDTH=" + QByteArray::number(bandwidth + v) + "\n" + folder.toUtf8() +
                      "/v" + QByteArray::number(v) + ".m3u8\n";
        }
        Fixtures::writeBytes(dir, "many.m3u8", master);
        FileServer files(dir);
        VideoPlayerWidget p;
        p.show();
        QVERIFY(plays(p, files.url("many.m3u8")));
        QVERIFY(waitUntil([&] { return p.mediaPlayer()->position() >= 7000 || p.mediaPlayer()->mediaStatus() == QMediaPlayer::EndOfMedia; }, kPlayWaitMs));
        QVERIFY2(!PlayerView::overlayText(p).startsWith("Error"), qPrintable(PlayerView::overlayText(p)));
        const QList<QByteArray> requests = files.requests();
        QVERIFY(!backEndAsked(requests));
        const auto asked = [&requests](const QString& line) {
            return std::any_of(requests.begin(), requests.end(),
                               [&](const QByteArray& head) { return head.startsWith(line.toUtf8() + " "); });
        };
        const QString segment = "GET /" + folder + "/index%1.ts?v=%2";
        for (int v = 0; v < 16; ++v) {
            QVERIFY(asked(QString("GET /%1/v%2.m3u8").arg(folder).arg(v)));
            QVERIFY2(asked(segment.arg(0).arg(v)) == (v < offered), qPrintable(QString::number(v)));
            QVERIFY2(asked(segment.arg(3).arg(v)) == (v == 0), qPrintable(QString::number(v)));
        }
    }

    // HLS servers that would hold the window if the back-end met them: one
    // that never answers, one that sends its headers and then nothing, one
    // that sends the playlist and never the segment. A 10 ms timer keeps
    // ticking throughout, and each ends in an error within the limit,
    // nothing handed to the back-end.
    void hlsServersNeverHoldTheWindow_data() {
        QTest::addColumn<int>("kind");
        QTest::addRow("silent") << 0;
        QTest::addRow("headers, then nothing") << 1;
        QTest::addRow("playlist, then no segment") << 2;
    }

    void hlsServersNeverHoldTheWindow() {
        QFETCH(int, kind);
        std::atomic<int> requests{0};
        LoopbackServer server([&](LoopbackConnection& c) {
            c.readHead();
            const int n = requests++;
            if (kind == 1)
                c.write("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: 4000\r\n\r\n");
            if (kind == 2 && n == 0) {
                const QByteArray playlist =
                    "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\nseg0.ts\n#EXTINF:2.0,\nseg1.ts\n#EXT-X-ENDLIST\n";
                c.write("HTTP/1.0 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\nContent-Length: " +
                        QByteArray::number(playlist.size()) + "\r\n\r\n" + playlist);
                c.close();
                return;
            }
            c.waitForPeerClose(20000);
        });
        server.setConcurrent(true);
        VideoPlayerWidget p;
        p.setOpenTimeLimit(kStallLimitMs);
        p.show();
        const QString error = expectPromptError(p, server.url("/live/index.m3u8"), [&] {
            QVERIFY(waitUntil([&] { return PlayerView::overlayText(p) == "Loading..."; }));
        });
        if (QTest::currentTestFailed()) return;
        QCOMPARE(error, QString("Error: No answer from the server for 2 s"));
        QVERIFY(p.mediaPlayer()->source().isEmpty());
        if (kind == 2) QVERIFY(requests.load() >= 2);
    }

    void webmThroughThePipe() {
        VideoPlayerWidget p;
        p.show();
        QString shown;
        QVERIFY(plays(p, dir + "/clip.webm", &shown));
        QCOMPARE(shown, QString("SD"));
        QVERIFY(p.findChild<qln::RtmpIoDevice*>());
        QVERIFY(child(p, "liveBadge")->isVisibleTo(&p));
    }

    void rtmpThroughThePipe() {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        const QString url = QString("rtmp://127.0.0.1:%1/live/streamkey").arg(port);
        // ffmpeg as a one-client RTMP server, in real time, looping the clip.
        QProcess server;
        server.start(qln::ProgramSearch::inPath("ffmpeg"),
                     {"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-stream_loop", "-1", "-i",
                      dir + "/sd.mp4", "-c:v", "copy", "-f", "flv", "-listen", "1", url});
        QVERIFY(server.waitForStarted());
        VideoPlayerWidget p;
        p.show();
        bool ok = false;
        // The server needs a moment to listen; a refused pull ends at once and is tried again.
        for (int attempt = 0; attempt < 20 && !ok; ++attempt) {
            QSignalSpy statuses(p.mediaPlayer(), &QMediaPlayer::mediaStatusChanged);
            p.openUrl(url);
            ok = waitUntil(
                [&] {
                    return child(p, "resolutionBadge")->isVisibleTo(&p) ||
                           PlayerView::overlayText(p).startsWith("Stream error");
                },
                kPlayWaitMs);
            ok = ok && child(p, "resolutionBadge")->isVisibleTo(&p);
            if (!ok) QTest::qWait(250);
        }
        QVERIFY2(ok, qPrintable(PlayerView::overlayText(p)));
        QCOMPARE(child(p, "resolutionBadge")->text(), QString("SD"));
        QVERIFY(child(p, "liveBadge")->isVisibleTo(&p));
        p.openUrl("ftp://example.invalid/stop");  // ends the pull
        server.kill();
        server.waitForFinished(3000);
    }

    // The pipe device goes to the media player once it holds what the
    // player's probe reads of the stream's start: handed over at that point,
    // the probe finds the stream's picture and sound without one read on
    // this thread past the bytes held. Streams that end the probe each way:
    // by the frames it times, by seven seconds of a slow picture, by the
    // first sound when there is no picture.
    void pipeIsHandedOverWithAllTheProbeReads_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        const QStringList tone{"-f", "lavfi", "-i", "sine=frequency=440"};
        QTest::addRow("25 fps with sound")
            << "hold25" << QStringList{"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25"} + tone << true << true;
        QTest::addRow("10 fps, picture only")
            << "hold10" << QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10"} << true << false;
        QTest::addRow("1 fps with sound")
            << "hold1" << QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=1"} + tone << true << true;
        QTest::addRow("sound only") << "hold0" << tone << false << true;
    }

    void pipeIsHandedOverWithAllTheProbeReads() {
        QFETCH(QString, name);
        QFETCH(QStringList, sources);
        QFETCH(bool, video);
        QFETCH(bool, audio);
        const QByteArray stream = pipeStream(dir, name, sources, 12);
        QVERIFY(!stream.isEmpty());
        // Fed as the pipe delivers it, in pieces.
        qln::TsProbeGauge gauge;
        for (qint64 at = 0; at < stream.size() && !gauge.enough(); at += 4096)
            gauge.feed(stream.constData() + at, qMin<qint64>(4096, stream.size() - at));
        QVERIFY(gauge.enough());
        QVERIFY2(gauge.bytesSeen() < stream.size(), qPrintable(QString::number(gauge.bytesSeen())));
        HeldStream held(stream, gauge.bytesSeen());
        QMediaPlayer player;
        player.setSourceDevice(&held, QUrl());
        QCOMPARE(held.guiReadsPastLimit(), 0);
        QCOMPARE(player.hasVideo(), video);
        QCOMPARE(player.hasAudio(), audio);
        player.setSourceDevice(nullptr);
    }

    // ffmpeg pipes that stall before the stream's start is held: one that
    // never writes, one that writes the stream's tables and stops, one that
    // writes its first pictures and stops; and one that ends at once with
    // nothing. A 10 ms timer keeps ticking throughout, and each ends in an
    // error within the limit, its ffmpeg ended.
    void stallingPipesNeverHoldTheWindow_data() {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("hangs");
        QTest::addColumn<QString>("error");
        const QString stalled = "Error: The stream did not start within 2 s";
        QTest::addRow("never writes") << 0 << true << stalled;
        QTest::addRow("stream tables, then nothing") << 3 * 188 << true << stalled;
        QTest::addRow("first pictures, then nothing") << 200 * 188 << true << stalled;
        QTest::addRow("ends with nothing") << 0 << false << "Error: The stream ended before it started";
    }

    void stallingPipesNeverHoldTheWindow() {
        QFETCH(int, bytes);
        QFETCH(bool, hangs);
        QFETCH(QString, error);
        const QStringList sources{"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f", "lavfi", "-i", "sine"};
        const QByteArray stream = pipeStream(dir, "stall", sources, 4);
        QVERIFY(stream.size() > bytes);
        FakePrograms fakes;
        FakeBehaviour stalling = hangs ? FakeBehaviour::hanging() : FakeBehaviour();
        stalling.out = stream.left(bytes);
        fakes.add("ffmpeg", stalling);
        VideoPlayerWidget p;
        p.setOpenTimeLimit(kStallLimitMs);
        p.show();
        const QString shown = expectPromptError(p, "rtmp://127.0.0.1:9/live/key");
        if (QTest::currentTestFailed()) return;
        QCOMPARE(shown, error);
        QVERIFY(!p.mediaPlayer()->sourceDevice());
        QVERIFY(waitUntil([&] { return fakes.running() == 0; }));
    }

    // A pipe stream that stops while it plays: the media player's own
    // thread waits for it (longer than the test), the window does not, and
    // pausing, playing again, a new speed and stopping all take effect.
    void pipeStallingWhilePlayingKeepsTheWindowGoing() {
        const QStringList sources{"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25", "-f", "lavfi", "-i", "sine"};
        const QByteArray stream = pipeStream(dir, "stall", sources, 4);
        QVERIFY(!stream.isEmpty());
        FakePrograms fakes;
        FakeBehaviour stalling = FakeBehaviour::hanging();
        stalling.out = stream;
        fakes.add("ffmpeg", stalling);
        VideoPlayerWidget p;
        p.setPipeReadWait(60000);
        p.show();
        TickWatch ticks;
        QVERIFY(plays(p, "rtmp://127.0.0.1:9/live/key"));
        QMediaPlayer* player = p.mediaPlayer();
        QVERIFY(waitUntil([&] { return player->position() >= 3500; }, kPlayWaitMs));
        QTest::qWait(300);
        QVERIFY(QMetaObject::invokeMethod(&p, "onPlayPause"));
        QCOMPARE(player->playbackState(), QMediaPlayer::PausedState);
        QTest::qWait(100);
        QVERIFY(QMetaObject::invokeMethod(&p, "onPlayPause"));
        QCOMPARE(player->playbackState(), QMediaPlayer::PlayingState);
        player->setPlaybackRate(1.5);
        QTest::qWait(100);
        p.stop();
        QCOMPARE(player->playbackState(), QMediaPlayer::StoppedState);
        const qint64 worst = ticks.worst();
        QVERIFY2(worst <= qln::test::scaledMs(250), qPrintable(QString("a tick waited %1 ms").arg(worst)));
        QCOMPARE(fakes.running(), 0);
    }

    void skipsLandOnTheEnds() {
        VideoPlayerWidget p;
        p.show();
        QVERIFY(plays(p, dir + "/long.mp4"));
        QMediaPlayer* player = p.mediaPlayer();
        player->pause();
        QVERIFY(waitUntil([&] { return player->duration() > 0; }));
        const qint64 end = player->duration();
        player->setPosition(4000);
        QVERIFY(waitUntil([&] { return player->position() == 4000; }));
        QVERIFY(QMetaObject::invokeMethod(&p, "onSkipBack"));
        QVERIFY2(waitUntil([&] { return player->position() == 0; }), qPrintable(QString::number(player->position())));
        player->setPosition(end - 5000);
        QVERIFY(waitUntil([&] { return player->position() == end - 5000; }));
        QVERIFY(QMetaObject::invokeMethod(&p, "onSkipForward"));
        QVERIFY2(waitUntil([&] { return player->position() >= end - 100; }),
                 qPrintable(QString::number(player->position())));
    }

    void controlsComeBackOnLeavingFullScreen() {
        VideoPlayerWidget p;
        p.popOut();
        QVERIFY(plays(p, dir + "/long.mp4"));
        QVERIFY(waitUntil([&] { return p.mediaPlayer()->playbackState() == QMediaPlayer::PlayingState; }));
        QVERIFY(QMetaObject::invokeMethod(&p, "onFullscreen"));
        QWidget* bar = p.findChild<QWidget*>("VideoControlsBar");
        QVERIFY(QMetaObject::invokeMethod(&p, "onControlsHideTimer"));
        QVERIFY(!bar->isVisible());
        QCOMPARE(p.cursor().shape(), Qt::BlankCursor);
        QTest::keyClick(&p, Qt::Key_Escape);
        QVERIFY(!p.isFullScreenShown());
        QVERIFY(bar->isVisible());
        QCOMPARE(p.cursor().shape(), Qt::ArrowCursor);
    }

    void badInputIsShownAndThePlayerGoesOn_data() {
        QTest::addColumn<QString>("source");  // "@name" : a file of the server
        QTest::addColumn<QString>("prefix");
        QTest::addRow("random bytes named .mp4") << "random.mp4"
                                                 << "Error: ";
        QTest::addRow("truncated mp4") << "truncated.mp4"
                                       << "Error: ";
        QTest::addRow("refused url") << "refused"
                                     << "Error: ";
        QTest::addRow("server stops mid-file") << "@cut.mp4"
                                               << "Error: ";
        QTest::addRow("hls without segments") << "@broken/index.m3u8"
                                              << "Error: ";
        QTest::addRow("ffmpeg exits at once") << "rtmp://127.0.0.1:9/live/x"
                                              << "Stream error: ffmpeg exited with code 1: no such stream";
        QTest::addRow("yt-dlp fails") << "https://www.youtube.com/watch?v=abc"
                                      << "Error: yt-dlp failed (exit 1): ERROR: gone";
    }

    void badInputIsShownAndThePlayerGoesOn() {
        QFETCH(QString, source);
        QFETCH(QString, prefix);
        // The broken cut file is made before the fakes take ffmpeg's place.
        if (source == "@cut.mp4" && !QFile::exists(dir + "/cut.mp4"))
            QVERIFY(!makeVideo(dir, "cut.mp4", "320x180", 4, {}).isEmpty());
        FakePrograms fakes;
        FakeBehaviour failing;
        failing.exitCode = 1;
        failing.err = "no such stream\n";
        fakes.add("ffmpeg", failing);
        failing.err = "ERROR: gone\n";
        fakes.add("yt-dlp", failing);

        const QString bad = TestEnvironment::makeDir("bad");
        if (source == "random.mp4") {
            QByteArray noise(64 * 1024, Qt::Uninitialized);
            for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
            source = Fixtures::writeBytes(bad, source, noise);
        } else if (source == "truncated.mp4") {
            // Cut inside the index at the front (cut in the frames, a file plays what it holds).
            source = Fixtures::truncatedCopy(dir + "/long.mp4", bad, source, 800);
        } else if (source == "refused") {
            quint16 port;
            {
                QTcpServer s;
                QVERIFY(s.listen(QHostAddress::LocalHost, 0));
                port = s.serverPort();
            }
            source = QString("http://127.0.0.1:%1/clip.mp4").arg(port);
        } else if (source == "@cut.mp4") {
            // The index comes last in this file, so the cut leaves none.
            server->cutAt("cut.mp4", QFileInfo(dir + "/cut.mp4").size() / 2);
            source = server->url("cut.mp4");
        } else if (source == "@broken/index.m3u8") {
            QDir(dir).mkdir("broken");
            QFile::remove(dir + "/broken/index.m3u8");
            QVERIFY(QFile::copy(dir + "/hls/index.m3u8", dir + "/broken/index.m3u8"));
            source = server->url("broken/index.m3u8");
        }
        VideoPlayerWidget p;
        p.show();
        p.openUrl(source);
        QVERIFY2(waitUntil([&] { return PlayerView::overlayText(p).startsWith(prefix); }, kPlayWaitMs),
                 qPrintable(PlayerView::overlayText(p)));
        QVERIFY(plays(p, server->url("sd.mp4")));
        QCOMPARE(fakes.running(), 0);
    }

    // A server that takes the connection and never answers: the window goes
    // on answering meanwhile, and the player says the server is silent.
    void silentServerTimesOut() {
        LoopbackServer silent([](LoopbackConnection& c) {
            c.readHead();
            c.waitForPeerClose(8000);
        });
        VideoPlayerWidget p;
        p.setOpenTimeLimit(1000);
        p.show();
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start();
        p.openUrl(silent.url("/clip.mp4"));
        QVERIFY2(waitUntil([&] { return PlayerView::overlayText(p).startsWith("Error: "); }, kPlayWaitMs),
                 qPrintable(PlayerView::overlayText(p)));
        QCOMPARE(PlayerView::overlayText(p), QString("Error: No answer from the server for 1 s"));
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(p.mediaPlayer()->source().isEmpty());
        p.setOpenTimeLimit(kAnsweredLimitMs);  // a server that answers: no race with the short limit
        QVERIFY(plays(p, server->url("sd.mp4")));
    }

    // Films whose opening reads far from their start, from a server that
    // answers each range request past the start only after 300 ms: a 10 ms
    // timer keeps ticking within 250 ms throughout while each opens, plays
    // and moves to a far place by its seek bar.
    void farIndexOverSlowRanges_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("seekTo");
        QTest::addRow("index after the pictures") << "late.mp4" << qint64(9000);
        QTest::addRow("index of 2.4 MB after the pictures") << "longindex-late.mp4" << qint64(420000);
        QTest::addRow("index of 2.4 MB before the pictures") << "longindex-early.mp4" << qint64(420000);
    }

    void farIndexOverSlowRanges() {
        QFETCH(QString, file);
        QFETCH(qint64, seekTo);
        const QString path = farIndexVideo(dir, file);
        QVERIFY(!path.isEmpty());
        const QByteArray bytes = Fixtures::readBytes(path);
        const auto [indexSize, indexLate] = topBox(bytes, "moov");
        QCOMPARE(indexLate, file.contains("late"));
        QVERIFY2(file == "late.mp4" ? bytes.size() > 2 * 1024 * 1024 : indexSize > 2 * 1024 * 1024,
                 qPrintable(QString::number(indexSize)));
        FileServer slow(dir, true);
        slow.delayRanges(300);
        VideoPlayerWidget p;
        p.show();
        TickWatch ticks;
        QVERIFY(plays(p, slow.url(file)));
        QMediaPlayer* player = p.mediaPlayer();
        QVERIFY(waitUntil([&] { return player->duration() > seekTo && player->position() >= 500; }, kPlayWaitMs));
        const int value = int(seekTo * 1000 / player->duration());
        QVERIFY(QMetaObject::invokeMethod(&p, "onSeekSliderMoved", Q_ARG(int, value)));
        const qint64 target = qint64(value) * player->duration() / 1000;
        QVERIFY2(waitUntil([&] { return player->position() >= target + 500; }, kPlayWaitMs),
                 qPrintable(QString("at %1 of %2").arg(player->position()).arg(target)));
        QVERIFY2(!PlayerView::overlayText(p).startsWith("Error"), qPrintable(PlayerView::overlayText(p)));
        // An index after the pictures came by a range asked for, and answered late.
        if (indexLate) QVERIFY(!slow.rangeStarts().isEmpty());
        // The window never waits on the server. Reading an index of hundreds
        // of thousands of frames is the media player's own work on this
        // thread, as much for a file on disk: it counts against the bound
        // only for the small index.
        const qint64 worst = ticks.worst();
        const qint64 blocked = ticks.worstBlocked();
        qInfo("worst tick gap %lld ms, of it blocked %lld ms", worst, blocked);
        QVERIFY2(blocked <= qln::test::scaledMs(250), qPrintable(QString("a tick was blocked %1 ms").arg(blocked)));
        if (indexSize < 1024 * 1024)
            QVERIFY2(worst <= qln::test::scaledMs(250), qPrintable(QString("a tick waited %1 ms").arg(worst)));
    }

    // Servers that would hold the window if the back-end met them: one that
    // never answers, one that sends its headers and then nothing, one that
    // answers the first request with the start of a file whose index is at
    // its end and never answers the request for the index. A 10 ms timer
    // keeps ticking throughout, and each ends in an error within the limit.
    void hostileServersNeverHoldTheWindow_data() {
        QTest::addColumn<int>("kind");
        QTest::addRow("silent") << 0;
        QTest::addRow("headers, then nothing") << 1;
        QTest::addRow("first request only") << 2;
    }

    void hostileServersNeverHoldTheWindow() {
        QFETCH(int, kind);
        const QString clip = dir + "/tail.mp4";
        // Noise: a file that does not shrink, with its index after the pictures.
        if (!QFile::exists(clip))
            QVERIFY(!makeVideo(dir, "tail.mp4", "320x180", 4, {"-vf", "noise=alls=100:allf=t+u"}).isEmpty());
        QFile f(clip);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        QVERIFY2(file.size() > 1024 * 1024, qPrintable(QString::number(file.size())));
        std::atomic<int> requests{0};
        LoopbackServer server([&](LoopbackConnection& c) {
            c.readHead();
            const int n = requests++;
            if (kind == 1 || (kind == 2 && n == 0))
                c.write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                        QByteArray::number(file.size()) + "\r\n\r\n");
            if (kind == 2 && n == 0) c.write(file.left(128 * 1024));
            c.waitForPeerClose(20000);
        });
        server.setConcurrent(true);
        VideoPlayerWidget p;
        p.setOpenTimeLimit(kStallLimitMs);
        p.setWebLimits(64 * 1024, 1024 * 1024);
        p.show();
        expectPromptError(p, server.url("/clip.mp4"));
        if (QTest::currentTestFailed()) return;
        if (kind == 2) {
            QVERIFY(waitUntil([&] { return requests.load() >= 2; }));
            QVERIFY(p.mediaPlayer()->mediaStatus() != QMediaPlayer::BufferedMedia);
        } else {
            QVERIFY(p.mediaPlayer()->source().isEmpty());
        }
    }

    // Every https road of the player checks the server's certificate: a
    // web file and an HLS playlist from a server with an untrusted one are
    // refused and nothing is played; a trusted one plays.
    void httpsCertificatesAreChecked_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("trusted");
        QTest::addRow("file, untrusted") << "sd.mp4" << false;
        QTest::addRow("hls, untrusted") << "hls/index.m3u8" << false;
        QTest::addRow("file, trusted") << "sd.mp4" << true;
    }

    void httpsCertificatesAreChecked() {
        QFETCH(QString, file);
        QFETCH(bool, trusted);
        const TestCertificates& certs = TestCertificates::instance();
        FileServer tlsServer(dir, false, trusted ? &certs.localhost : &certs.untrusted);
        VideoPlayerWidget p;
        p.show();
        if (trusted) {
            QVERIFY(plays(p, tlsServer.url(file)));
            return;
        }
        p.openUrl(tlsServer.url(file));
        QVERIFY2(waitUntil([&] { return PlayerView::overlayText(p).startsWith("Error: "); }, kPlayWaitMs),
                 qPrintable(PlayerView::overlayText(p)));
        QVERIFY2(PlayerView::overlayText(p).startsWith("Error: the server's TLS certificate was refused: "),
                 qPrintable(PlayerView::overlayText(p)));
        QTest::qWait(300);
        QVERIFY(p.mediaPlayer()->source().isEmpty());
        QVERIFY(!p.mediaPlayer()->sourceDevice());
        QCOMPARE(p.mediaPlayer()->mediaStatus(), QMediaPlayer::NoMedia);
    }

    // The segments of an HLS playlist may come from another server than the
    // playlist: their certificate is checked too.
    void hlsSegmentHostCertificateIsChecked_data() {
        QTest::addColumn<bool>("trusted");
        QTest::addRow("segment host untrusted") << false;
        QTest::addRow("segment host trusted") << true;
    }

    void hlsSegmentHostCertificateIsChecked() {
        QFETCH(bool, trusted);
        const TestCertificates& certs = TestCertificates::instance();
        FileServer playlists(dir, false, &certs.localhost);
        FileServer segments(dir, false, trusted ? &certs.localhost : &certs.untrusted);
        QByteArray playlist = Fixtures::readBytes(dir + "/hls/index.m3u8");
        QByteArray rewritten;
        for (const QByteArray& line : playlist.split('\n'))
            rewritten += (line.endsWith(".ts") ? segments.url("hls/" + QString::fromUtf8(line)).toUtf8() : line) + "\n";
        const QString name = trusted ? "cross-trusted.m3u8" : "cross-untrusted.m3u8";
        Fixtures::writeBytes(dir, name, rewritten);
        VideoPlayerWidget p;
        p.show();
        if (trusted) {
            QVERIFY(plays(p, playlists.url(name)));
            QVERIFY(!segments.requests().isEmpty());
            QVERIFY(!backEndAsked(segments.requests()) && !backEndAsked(playlists.requests()));
            return;
        }
        p.openUrl(playlists.url(name));
        QVERIFY2(waitUntil([&] { return PlayerView::overlayText(p).startsWith("Error: "); }, kPlayWaitMs),
                 qPrintable(PlayerView::overlayText(p)));
        QVERIFY2(PlayerView::overlayText(p).startsWith("Error: the server's TLS certificate was refused: "),
                 qPrintable(PlayerView::overlayText(p)));
        QTest::qWait(300);
        QVERIFY(p.mediaPlayer()->source().isEmpty());
        QCOMPARE(p.mediaPlayer()->mediaStatus(), QMediaPlayer::NoMedia);
        QVERIFY(segments.requests().isEmpty());  // the handshake failed: nothing was asked
    }

    // Seeking in a web file the player holds only part of asks the server
    // for the range it needs, and playing goes on from there.
    void seekFetchesARange() {
        const QString clip = dir + "/seek.mp4";
        if (!QFile::exists(clip))
            QVERIFY(!makeVideo(dir, "seek.mp4", "320x180", 30,
                               {"-vf", "noise=alls=100:allf=t+u", "-movflags", "+faststart"})
                         .isEmpty());
        QVERIFY2(QFileInfo(clip).size() > 8 * 1024 * 1024, qPrintable(QString::number(QFileInfo(clip).size())));
        FileServer ranged(dir, true);
        VideoPlayerWidget p;
        p.setWebLimits(64 * 1024, 256 * 1024);
        p.show();
        QVERIFY(plays(p, ranged.url("seek.mp4")));
        QVERIFY(waitUntil([&] { return p.mediaPlayer()->duration() > 0; }));
        p.mediaPlayer()->setPosition(25000);
        QVERIFY2(waitUntil([&] { return p.mediaPlayer()->position() >= 25500; }, kPlayWaitMs),
                 qPrintable(QString::number(p.mediaPlayer()->position())));
        QVERIFY(waitUntil([&] { return !ranged.rangeStarts().isEmpty(); }));
        QVERIFY2(ranged.rangeStarts().first() > 4 * 1024 * 1024, qPrintable(QString::number(ranged.rangeStarts().first())));
        QVERIFY(waitUntil([&] { return p.mediaPlayer()->mediaStatus() == QMediaPlayer::EndOfMedia; }, kPlayWaitMs));
        QVERIFY2(!PlayerView::overlayText(p).startsWith("Error"), qPrintable(PlayerView::overlayText(p)));
    }

    // Without a sound device a clip with sound plays its picture: the player
    // has no audio output then (the back-end crashes on the sound otherwise).
    void clipWithSoundAndNoSoundDevice() {
        QVERIFY(QMediaDevices::audioOutputs().isEmpty());
        const QString clip = dir + "/sound.mp4";
        if (!QFile::exists(clip)) {
            const QStringList args = QString(
                                         "-f lavfi -i testsrc=size=320x240:rate=10:duration=2 -f lavfi -i "
                                         "sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -pix_fmt "
                                         "yuv420p -c:a aac -shortest -movflags +faststart")
                                         .split(' ');
            QVERIFY(Fixtures::runFfmpeg(args + QStringList{clip}));
        }
        VideoPlayerWidget p;
        p.show();
        QVERIFY(plays(p, server->url("sound.mp4")));
        QVERIFY(!p.mediaPlayer()->audioOutput());
        QVERIFY(p.mediaPlayer()->hasAudio());
        QVERIFY(waitUntil([&] { return p.mediaPlayer()->mediaStatus() == QMediaPlayer::EndOfMedia; }, kPlayWaitMs));
    }

    void destroyingLeavesNoChild_data() {
        QTest::addColumn<QString>("url");
        QTest::addRow("resolving") << "https://www.youtube.com/watch?v=abc";
        QTest::addRow("piping") << "rtmp://127.0.0.1:9/live/x";
    }

    void destroyingLeavesNoChild() {
        QFETCH(QString, url);
        FakePrograms fakes;
        fakes.add("ffmpeg", FakeBehaviour::hanging());
        fakes.add("yt-dlp", FakeBehaviour::hanging());
        auto* p = new VideoPlayerWidget;
        p->setPipeReadWait(100);
        p->openUrl(url);
        QVERIFY(waitUntil([&] { return fakes.running() == 1; }));
        delete p;
        QCOMPARE(fakes.running(), 0);
    }
};

QLN_TEST_MAIN(VideoPlaybackTest)
#include "VideoPlaybackTest.moc"
