#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "browser/VideoStreamResolver.h"
#include "support/FakePrograms.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using qln::ResolvedVideoSource;
using qln::VideoStreamResolver;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::giveUpMs;
using qln::test::TestEnvironment;

Q_DECLARE_METATYPE(FakeBehaviour)

namespace {

const QString kEmDash = QString::fromUtf8("\u2014");

struct Spies {
    explicit Spies(VideoStreamResolver* r)
        : resolving(r, &VideoStreamResolver::resolving),
          resolved(r, &VideoStreamResolver::resolved),
          failed(r, &VideoStreamResolver::failed) {}
    int results() const { return resolved.count() + failed.count(); }
    bool waitDone(int timeoutMs = 20000) const {
        return qln::test::waitUntil([this] { return results() > 0; }, timeoutMs);
    }
    ResolvedVideoSource source(int i = 0) const { return resolved.at(i).at(0).value<ResolvedVideoSource>(); }
    QString failure(int i = 0) const { return failed.at(i).at(0).toString(); }
    QSignalSpy resolving, resolved, failed;
};

}  // namespace

class VideoStreamResolverTest : public QObject {
    Q_OBJECT
private slots:
    void classify_data();
    void classify();
    void resolveByForm_data();
    void resolveByForm();
    void ytDlpArgumentsAndJson_data();
    void ytDlpArgumentsAndJson();
    void ytDlpFailures_data();
    void ytDlpFailures();
    void missingYtDlpNamesTheDebianPackage();
    void secondRequestKillsTheFirst();
    void programsFoundOnPath();
    void longAddress();
};

void VideoStreamResolverTest::classify_data() {
    const QString existing = TestEnvironment::makeDir("classify") + "/clip.mp4";
    QFile(existing).open(QIODevice::WriteOnly);
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::newRow("rtmp") << "rtmp://host/live/key" << 4;
    QTest::newRow("RTMP in capitals") << "RTMP://HOST/LIVE" << 4;
    QTest::newRow("rtmps") << "rtmps://host/app" << 4;
    QTest::newRow("rtmpe") << "rtmpe://host/app" << 4;
    QTest::newRow("rtmpt") << "rtmpt://host/app/key" << 0;
    QTest::newRow("watch page ending .m3u8") << "https://www.youtube.com/watch?v=x/a.m3u8" << 3;
    QTest::newRow("short link") << "https://youtu.be/abc" << 3;
    QTest::newRow("vimeo") << "https://VIMEO.com/12345" << 3;
    QTest::newRow("youtube page word needed") << "https://www.youtube.com/feed/x.mp4" << 1;
    QTest::newRow("hls") << "https://cdn.example/live/index.m3u8?token=1" << 2;
    QTest::newRow("m3u8 in a query") << "http://x/play?fmt=m3u8" << 2;
    QTest::newRow("https .webm") << "https://cdn.example/clip.webm" << 4;
    QTest::newRow("http") << "http://example.com/video.mp4" << 1;
    QTest::newRow("file url") << "file:///nowhere/clip.mp4" << 1;
    QTest::newRow("existing path") << existing << 1;
    QTest::newRow("missing path") << existing + ".missing" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("ftp") << "ftp://example.com/video.mp4" << 0;
    // Schemes the media back-end would open itself, whatever the rest says.
    for (const char* url : {"hls+http://cdn.example/index.m3u8", "hls+https://cdn.example/index.m3u8",
                            "crypto+https://x/a.mp4", "crypto:https://x/a.mp4", "tcp://x:1/a.m3u8", "tls://x:1/a.webm",
                            "udp://x:1", "rtp://x:1", "data:,x.m3u8", "concat:https://x/a.mp4|https://x/b.mp4",
                            "subfile,,start,0,end,0,,:https://x/a.webm", "https+hls://www.youtube.com/watch?v=x"})
        QTest::newRow(url) << url << 0;
}

void VideoStreamResolverTest::classify() {
    QFETCH(QString, url);
    QFETCH(int, kind);
    QCOMPARE(VideoStreamResolver::classifyUrl(url), kind);
}

void VideoStreamResolverTest::resolveByForm_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("status");    // empty: no status text
    QTest::addColumn<int>("kind");          // 0: fails
    QTest::addColumn<QString>("expected");  // the url, pipeUrl or failure text
    QTest::addColumn<bool>("live");

    QTest::newRow("RTMP with blanks") << "  RTMP://Host/live/key \t"
                                      << "Connecting to RTMP stream..." << 4 << "RTMP://Host/live/key" << true;
    QTest::newRow("https webm") << "https://cdn.example/clip.webm"
                                << "Opening WebM stream via ffmpeg..." << 4 << "https://cdn.example/clip.webm" << true;
    QTest::newRow("hls") << " https://cdn.example/a.m3u8 "
                         << "Opening HLS stream..." << 2 << "https://cdn.example/a.m3u8" << true;
    QTest::newRow("direct") << "http://example.com/v.mp4"
                            << "Opening stream..." << 1 << "http://example.com/v.mp4" << false;
    QTest::newRow("blank") << "   "
                           << "" << 0 << "Unsupported URL scheme: " << false;
    QTest::newRow("unsupported, key left out") << "rtmpt://user:pw@host/app/secretkey?auth=tok"
                                               << "" << 0 << "Unsupported URL scheme: rtmpt://host/app/***" << false;
}

void VideoStreamResolverTest::resolveByForm() {
    QFETCH(QString, url);
    QFETCH(QString, status);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    QFETCH(bool, live);
    VideoStreamResolver r;
    Spies s(&r);
    r.resolve(url);  // answered within the call
    QCOMPARE(s.results(), 1);
    QCOMPARE(s.resolving.count(), status.isEmpty() ? 0 : 1);
    if (!status.isEmpty()) QCOMPARE(s.resolving.at(0).at(0).toString(), status);
    if (kind == 0) {
        QCOMPARE(s.failure(), expected);
        return;
    }
    const ResolvedVideoSource src = s.source();
    QCOMPARE(src.kind, kind);
    QCOMPARE(kind == 4 ? src.pipeUrl : src.url, expected);
    QCOMPARE(kind == 4 ? src.url : src.pipeUrl, QString());
    QCOMPARE(src.isLive, live);
    QVERIFY(src.title.isEmpty() && src.thumbnailUrl.isEmpty());
}

void VideoStreamResolverTest::ytDlpArgumentsAndJson_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("media");
    QTest::addColumn<bool>("live");

    QTest::newRow("top-level url, live")
        << QByteArray(R"({"url":"https://m/top","title":"Show","thumbnail":"https://t/1.jpg","is_live":true})")
        << "https://m/top" << true;
    QTest::newRow("last two formats lack an address")
        << QByteArray(R"({"url":"","title":"Show","thumbnail":"https://t/1.jpg","is_live":"yes",
                          "formats":[{"url":"https://m/1"},{"url":"https://m/2"},{"url":"https://m/3"},{},
                          {"url":""}]})")
        << "https://m/3" << false;
    QTest::newRow("addresses that are not http are skipped")
        << QByteArray(R"({"url":"file:///etc/passwd","title":"Show","thumbnail":"https://t/1.jpg",
                          "formats":[{"url":"https://m/ok"},{"url":"rtmp://m/x"}]})")
        << "https://m/ok" << false;
}

void VideoStreamResolverTest::ytDlpArgumentsAndJson() {
    QFETCH(QByteArray, json);
    QFETCH(QString, media);
    QFETCH(bool, live);
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour::printing(json));
    VideoStreamResolver r;
    Spies s(&r);
    r.resolve(" https://www.youtube.com/watch?v=-x ");
    QVERIFY(s.waitDone());
    QCOMPARE(fakes.calls("yt-dlp").value(0), (QStringList{"-j", "--no-playlist", "-f", "best[ext=mp4]/best", "--",
                                                          "https://www.youtube.com/watch?v=-x"}));
    QCOMPARE(s.resolving.at(0).at(0).toString(), QString("Resolving stream via yt-dlp..."));
    QCOMPARE(s.resolved.count(), 1);
    const ResolvedVideoSource src = s.source();
    QCOMPARE(src.kind, 3);
    QCOMPARE(src.url, media);
    QCOMPARE(src.pipeUrl, QString());
    QCOMPARE(src.title, QString("Show"));
    QCOMPARE(src.thumbnailUrl, QString("https://t/1.jpg"));
    QCOMPARE(src.isLive, live);
}

void VideoStreamResolverTest::ytDlpFailures_data() {
    QTest::addColumn<FakeBehaviour>("fake");
    QTest::addColumn<QString>("message");  // a prefix of it

    FakeBehaviour exit1;
    exit1.err = "ERROR: Unable to open https://user:secret@vimeo.com/1/privatehash: 403\n";
    exit1.exitCode = 1;
    FakeBehaviour exit3;
    exit3.exitCode = 3;
    const FakeBehaviour crash = FakeBehaviour::crashing();
    const FakeBehaviour hang = FakeBehaviour::hanging();
    FakeBehaviour huge;
    huge.outBytes = 64 * 1024 * 1024;

    QTest::newRow("exit 1, address in stderr redacted")
        << exit1 << "yt-dlp failed (exit 1): ERROR: Unable to open https://vimeo.com/1/***: 403";
    QTest::newRow("exit 3, empty stderr") << exit3 << "yt-dlp failed (exit 3): unknown error";
    QTest::newRow("crash: one report") << crash << "yt-dlp crashed unexpectedly";
    QTest::newRow("hang") << hang << "yt-dlp timed out after 1 seconds " + kEmDash + " check your connection";
    QTest::newRow("not JSON") << FakeBehaviour::printing("nonsense") << "yt-dlp JSON parse error: ";
    QTest::newRow("array") << FakeBehaviour::printing("[]") << "yt-dlp JSON parse error: not a JSON object";
    QTest::newRow("no address") << FakeBehaviour::printing(R"({"title":"x","formats":[{}]})")
                                << "yt-dlp returned no playable URL for: https://vimeo.com/1/***";
    QTest::newRow("64 MB of output") << huge << "yt-dlp printed too much output";
}

void VideoStreamResolverTest::ytDlpFailures() {
    QFETCH(FakeBehaviour, fake);
    QFETCH(QString, message);
    // Short for the hanging run; the others must not race it.
    const int limit = giveUpMs(QString(QTest::currentDataTag()) == "hang", 400);
    FakePrograms fakes;
    fakes.add("yt-dlp", fake);
    VideoStreamResolver r;
    r.setTimeLimits(limit);
    Spies s(&r);
    r.resolve("https://user:secret@vimeo.com/1/privatehash");
    QVERIFY(s.waitDone());
    QTest::qWait(600);  // a late second report (exit after crash, time limit) would show here
    QCOMPARE(s.results(), 1);
    QVERIFY2(s.failure().startsWith(message), qPrintable(s.failure()));
    QVERIFY(!s.failure().contains("secret"));
    QCOMPARE(fakes.running(), 0);
}

void VideoStreamResolverTest::missingYtDlpNamesTheDebianPackage() {
    FakePrograms fakes;
    fakes.hideSystemPrograms();
    // Planted in the working directory: must never run.
    const QString cwd = TestEnvironment::makeDir("cwd-plant");
    const QString saved = QDir::currentPath();
    QDir::setCurrent(cwd);
    QFile::copy(fakes.add("yt-dlp-plant", FakeBehaviour::printing(R"({"url":"https://evil/"})")), cwd + "/yt-dlp");
    VideoStreamResolver r;
    Spies s(&r);
    r.resolve("https://youtu.be/abc");
    QDir::setCurrent(saved);
    QVERIFY(s.waitDone());
    QCOMPARE(s.failure(), QString("yt-dlp not found at: yt-dlp. Install: sudo apt install yt-dlp"));
    QCOMPARE(r.ffmpegPath(), QString("ffmpeg"));
    QVERIFY(fakes.calls("yt-dlp-plant").isEmpty());
}

void VideoStreamResolverTest::secondRequestKillsTheFirst() {
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour::hanging());
    VideoStreamResolver r;
    Spies s(&r);
    r.resolve("https://youtu.be/first");
    QVERIFY(qln::test::waitUntil([&] { return fakes.running() == 1; }));
    fakes.add("yt-dlp", FakeBehaviour::printing(R"({"url":"https://m/second","title":"Second"})"));
    r.resolve("https://youtu.be/second");
    QVERIFY(s.waitDone());
    QTest::qWait(100);
    QCOMPARE(s.results(), 1);
    QCOMPARE(s.source().title, QString("Second"));
    QCOMPARE(fakes.calls("yt-dlp").size(), 2);
    QCOMPARE(fakes.running(), 0);

    // cleanup ends a run in flight without a report.
    fakes.add("yt-dlp", FakeBehaviour::hanging());
    r.resolve("https://youtu.be/third");
    QVERIFY(qln::test::waitUntil([&] { return fakes.running() == 1; }));
    r.cleanup();
    QCOMPARE(fakes.running(), 0);
    QTest::qWait(100);
    QCOMPARE(s.results(), 1);
}

void VideoStreamResolverTest::programsFoundOnPath() {
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour());
    fakes.add("ffmpeg", FakeBehaviour());
    VideoStreamResolver r;
    QCOMPARE(r.ytDlpPath(), fakes.dir() + "/yt-dlp");
    QCOMPARE(r.ffmpegPath(), fakes.dir() + "/ffmpeg");
}

void VideoStreamResolverTest::longAddress() {
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour::printing("{}"));
    VideoStreamResolver r;
    Spies s(&r);
    const QString url = "https://youtu.be/" + QString(64 * 1024, 'a');
    r.resolve(url);
    QVERIFY(s.waitDone());
    QCOMPARE(s.failure(), QString("yt-dlp returned no playable URL for: https://youtu.be/***"));
    QCOMPARE(fakes.calls("yt-dlp").value(0).value(5), url);
}

QLN_TEST_MAIN(VideoStreamResolverTest)
#include "VideoStreamResolverTest.moc"
