/*
 * The tests hand a loopback address to a resolver, wait until a success or a failure signal has
 * been counted, and then check what the signal carried. Qt Test runs initTestCase first; it makes
 * the clip and starts the server that the other functions share through server_. The last test
 * also starts yt-dlp directly and moves the current directory of the whole process for a while.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include "browser/VideoStreamResolver.h"
#include "browser/YtAudioResolver.h"
#include "platform/ProgramSearch.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using qln::ResolvedVideoSource;
using qln::VideoStreamResolver;
using qln::YtAudioResolver;
using qln::YtTrackInfo;
using qln::test::Fixtures;
using qln::test::LoopbackServer;
using qln::test::TestEnvironment;

// Debian's yt-dlp, run with the resolvers' own argument lists, against a
// clip made by ffmpeg and served on loopback: its generic extractor takes a
// direct media address without going anywhere else.
class YtDlpLoopbackTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void videoResolverParsesTheRealJson();
    void audioResolverParsesTheRealJson();
    void realDownloadLeavesAnMp3();
    void configurationInTheStartFolderIsNotRead();

private:
    std::unique_ptr<LoopbackServer> server_;
};

void YtDlpLoopbackTest::initTestCase() {
    // QFAIL returns at once, and Qt Test runs no test function after a failed initTestCase, so
    // none of them reaches a null server_.
    if (qln::ProgramSearch::inPath("yt-dlp").isEmpty()) QFAIL("yt-dlp is not installed (scripts/packages.txt)");
    const QString clip = TestEnvironment::makeDir("clip") + "/clip.webm";
    // Two seconds of generated picture and two of a generated tone: the clip needs a sound track
    // as well, because the audio tests take an MP3 from it.
    QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=2", "-c:v", "libvpx", "-b:v", "200k", "-c:a", "libopus",
                                 clip}));
    QFile f(clip);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The response is built once from the whole file and names no path, so the tests can ask for
    // /media/youtube.com/watch and /clip.webm alike.
    server_ = std::make_unique<LoopbackServer>(
        LoopbackServer::httpResponse(200, {{"Content-Type", "video/webm"}}, f.readAll()));
    QVERIFY(server_->isListening());
}

void YtDlpLoopbackTest::videoResolverParsesTheRealJson() {
    VideoStreamResolver r;
    // The spies are attached before resolve() is called, so a signal sent during the call itself
    // would be counted too.
    QSignalSpy resolved(&r, &VideoStreamResolver::resolved);
    QSignalSpy failed(&r, &VideoStreamResolver::failed);
    r.setTimeLimits(120000);
    // The page pattern anywhere in the address sends it to yt-dlp.
    const QString url = server_->url("/media/youtube.com/watch");
    r.resolve(url);
    // Counting both signals ends the wait on a failure as well, instead of letting it run to the
    // limit.
    QVERIFY(qln::test::waitUntil([&] { return resolved.count() + failed.count() > 0; }, 120000));
    // value(0) yields an empty default when there was no failure, where at(0) would assert, so the
    // message can be built in either case.
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const auto src = resolved.at(0).at(0).value<ResolvedVideoSource>();
    QCOMPARE(src.kind, 3);
    QCOMPARE(src.url, url);
    // The title is the last part of the path: /media/youtube.com/watch gives "watch".
    QCOMPARE(src.title, QString("watch"));
    QVERIFY(!src.isLive);
}

void YtDlpLoopbackTest::audioResolverParsesTheRealJson() {
    YtAudioResolver r;
    QSignalSpy track(&r, &YtAudioResolver::trackResolved);
    QSignalSpy failed(&r, &YtAudioResolver::failed);
    r.setTimeLimits(120000, 120000);
    const QString url = server_->url("/clip.webm");
    r.resolveTrack(url);
    QVERIFY(qln::test::waitUntil([&] { return track.count() + failed.count() > 0; }, 120000));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const auto t = track.at(0).at(0).value<YtTrackInfo>();
    // Id and title are both the file name without its extension, "clip" for /clip.webm; the page
    // and the audio share one address because the address is the media itself.
    QCOMPARE(t.videoId, QString("clip"));
    QCOMPARE(t.audioUrl, url);
    QCOMPARE(t.pageUrl, url);
    QCOMPARE(t.title, QString("clip"));
}

void YtDlpLoopbackTest::realDownloadLeavesAnMp3() {
    // The percent sign and the blank are deliberate: yt-dlp output templates treat % as a marker,
    // so a folder name put into one unescaped would not come out as "50% off".
    const QString dir = TestEnvironment::makeDir("downloads") + "/50% off";
    YtAudioResolver r;
    QSignalSpy done(&r, &YtAudioResolver::downloadFinished);
    QSignalSpy failed(&r, &YtAudioResolver::downloadFailed);
    r.download(server_->url("/clip.webm"), dir);
    QVERIFY(qln::test::waitUntil([&] { return done.count() + failed.count() > 0; }, 150000));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    const QString path = done.at(0).at(0).toString();
    QCOMPARE(QFileInfo(path).absolutePath(), dir);
    QVERIFY2(path.endsWith(".mp3"), qPrintable(path));
    QVERIFY(QFileInfo(path).size() > 1000);
    QCOMPARE(done.at(0).at(1).value<YtTrackInfo>().title, QString("clip"));
}

void YtDlpLoopbackTest::configurationInTheStartFolderIsNotRead() {
    // yt-dlp reads yt-dlp.conf from its working directory; one left in the
    // folder the program is started from would run its --exec command.
    const QString started = TestEnvironment::makeDir("started-here");
    const QString marker = started + "/marker";
    // The pre_process stage comes before any download, so the command runs even under -j, which
    // only prints the JSON.
    Fixtures::writeBytes(started, "yt-dlp.conf", QString("--exec \"pre_process:touch '%1'\"\n").arg(marker).toUtf8());
    const QString url = server_->url("/clip.webm");

    // The trap works: yt-dlp started there reads it.
    QProcess control;
    control.setWorkingDirectory(started);
    control.start(qln::ProgramSearch::inPath("yt-dlp"), {"-j", "--no-playlist", "-f", "bestaudio/best", "--", url});
    QVERIFY(control.waitForFinished(120000));
    // Without this check, a missing marker at the end could just mean that the configuration never
    // had any effect.
    QVERIFY2(QFile::exists(marker), "yt-dlp did not read the configuration of its working directory");
    // The final check is that no marker exists, so the one left by the control run has to go
    // first.
    QFile::remove(marker);

    const QString saved = QDir::currentPath();
    // A child process inherits the current directory unless given another, so the resolver now
    // starts from the folder with the trap. The guard below restores the old directory even when a
    // QVERIFY returns early.
    QDir::setCurrent(started);
    const auto restore = qScopeGuard([&] { QDir::setCurrent(saved); });
    YtAudioResolver r;
    QSignalSpy track(&r, &YtAudioResolver::trackResolved);
    QSignalSpy failed(&r, &YtAudioResolver::failed);
    r.setTimeLimits(120000, 120000);
    r.resolveTrack(url);
    QVERIFY(qln::test::waitUntil([&] { return track.count() + failed.count() > 0; }, 120000));
    QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
    QVERIFY(!QFile::exists(marker));
}

QLN_TEST_MAIN(YtDlpLoopbackTest)
#include "YtDlpLoopbackTest.moc"
