// The video player playing real media offscreen: files made by ffmpeg,
// served over loopback HTTP, as HLS, and through the ffmpeg pipe from a
// WebM file and from an RTMP server started here. There is no sound server
// (the test's environment names one that does not exist): the fixtures are
// video only, but for the one clip with sound that shows the player copes.
#include <QDir>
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
#include <QTimer>
#include <QWidget>

#include <map>

#include "browser/RtmpIoDevice.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "platform/ProgramSearch.h"
#include "support/FakePrograms.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using qln::VideoPlayerWidget;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::Fixtures;
using qln::test::LoopbackConnection;
using qln::test::LoopbackServer;
using qln::test::TestEnvironment;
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

// Serves the files of a folder over HTTP/1.0, one connection per request.
// A file listed in `cutAt` is announced whole and cut off after that many bytes.
class FileServer {
public:
    explicit FileServer(const QString& dir) : dir_(dir), server_([this](LoopbackConnection& c) { serve(c); }) {
        server_.setConcurrent(true);
    }
    QString url(const QString& name) const { return server_.url("/" + name); }
    void cutAt(const QString& name, qint64 bytes) { cuts_[name] = bytes; }

private:
    void serve(LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        const QList<QByteArray> words = head.split(' ');
        if (words.size() < 2) return;
        const QString name = QString::fromUtf8(words[1].mid(1));
        QFile f(dir_ + "/" + name);
        if (name.contains("..") || !f.open(QIODevice::ReadOnly)) {
            c.write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const QByteArray body = f.readAll();
        const QByteArray type = name.endsWith(".m3u8") ? "application/vnd.apple.mpegurl"
                                : name.endsWith(".ts") ? "video/mp2t"
                                                       : "video/mp4";
        c.write("HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
                "\r\nConnection: close\r\n\r\n");
        const auto cut = cuts_.find(name);
        c.write(cut == cuts_.end() ? body : body.left(cut->second));
        c.close();
    }

    QString dir_;
    std::map<QString, qint64> cuts_;
    LoopbackServer server_;
};

QLabel* child(VideoPlayerWidget& p, const char* name) {
    return p.findChild<QLabel*>(QLatin1String(name));
}

QString overlayText(VideoPlayerWidget& p) {
    QLabel* l = child(p, "overlayLabel");
    return l->isVisibleTo(&p) ? l->text() : QString();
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
    if (!ok) qWarning("not playing %s: overlay '%s'", qPrintable(url), qPrintable(overlayText(p)));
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
                    return child(p, "resolutionBadge")->isVisibleTo(&p) || overlayText(p).startsWith("Stream error");
                },
                kPlayWaitMs);
            ok = ok && child(p, "resolutionBadge")->isVisibleTo(&p);
            if (!ok) QTest::qWait(250);
        }
        QVERIFY2(ok, qPrintable(overlayText(p)));
        QCOMPARE(child(p, "resolutionBadge")->text(), QString("SD"));
        QVERIFY(child(p, "liveBadge")->isVisibleTo(&p));
        p.openUrl("ftp://example.invalid/stop");  // ends the pull
        server.kill();
        server.waitForFinished(3000);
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
        QVERIFY2(waitUntil([&] { return overlayText(p).startsWith(prefix); }, kPlayWaitMs), qPrintable(overlayText(p)));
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
        QVERIFY2(waitUntil([&] { return overlayText(p).startsWith("Error: "); }, kPlayWaitMs),
                 qPrintable(overlayText(p)));
        QCOMPARE(overlayText(p), QString("Error: No answer from the server for 1 s"));
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(p.mediaPlayer()->source().isEmpty());
        QVERIFY(plays(p, server->url("sd.mp4")));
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
