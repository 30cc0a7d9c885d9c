/*
 * Runs the yt-dlp wrapper against a fake program whose output, exit, crash or hang is scripted
 * beforehand; only the address checks need no program. The usual path is to install the fake,
 * construct the resolver, which looks the program up at that moment, attach the spies, start a job
 * and wait for its result signal. Afterwards the tests compare the payload, the recorded calls and
 * the number of fakes still running. A job is expected to report once, except for a download that
 * is cancelled or displaced by a resolve, which reports nothing. Resolves and downloads have
 * separate signals and time limits.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include "browser/YtAudioResolver.h"
#include "support/FakePrograms.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using qln::YtAudioResolver;
using qln::YtTrackInfo;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::giveUpMs;
using qln::test::kAnsweredLimitMs;
using qln::test::TestEnvironment;
using qln::test::waitForCount;

// Lets the test tables carry a FakeBehaviour in a column. The macro specialises a Qt template and
// therefore has to stand outside any namespace.
Q_DECLARE_METATYPE(FakeBehaviour)

namespace {

// The start-failure message contains a character outside ASCII, so the expected text is decoded
// from UTF-8 explicitly.
const QString kEmDash = QString::fromUtf8("\u2014");

// Every signal of one resolver, in one place.
struct Spies {
    // Has to be constructed before a job starts, since the spies see only later emissions. In the
    // tests it is declared after the resolver, so it is destroyed first.
    explicit Spies(YtAudioResolver* r)
        : resolving(r, &YtAudioResolver::resolving),
          track(r, &YtAudioResolver::trackResolved),
          playlist(r, &YtAudioResolver::playlistResolved),
          failed(r, &YtAudioResolver::failed),
          downloaded(r, &YtAudioResolver::downloadFinished),
          downloadFailed(r, &YtAudioResolver::downloadFailed) {}
    // Counts the signals that end a resolve. The resolving signal is left out because it only
    // reports progress and can come more than once for one job.
    int resolveResults() const { return track.count() + playlist.count() + failed.count(); }
    int downloadResults() const { return downloaded.count() + downloadFailed.count(); }
    QSignalSpy resolving, track, playlist, failed, downloaded, downloadFailed;
};

// A download that writes `file` into place and prints `lines`.
FakeBehaviour downloading(const QString& file, const QByteArray& lines) {
    FakeBehaviour b;
    // With an empty name no file is written, which stands for a run that ends normally without
    // producing anything.
    if (!file.isEmpty()) b.files << qMakePair(file, QByteArray("ID3 not really an mp3"));
    b.out = lines;
    return b;
}

// Returns false on a timeout instead of failing the test itself, so callers wrap it in QVERIFY.
bool waitUntilDone(const Spies& s, int timeoutMs = 20000) {
    return qln::test::waitUntil([&] { return s.resolveResults() > 0; }, timeoutMs);
}

bool waitUntilDownloaded(const Spies& s, int timeoutMs = 20000) {
    return qln::test::waitUntil([&] { return s.downloadResults() > 0; }, timeoutMs);
}

}  // namespace

class YtAudioResolverTest : public QObject {
    Q_OBJECT
private slots:
    void argumentLists();
    void urlTests_data();
    void urlTests();
    void trackJson_data();
    void trackJson();
    void playlistJson_data();
    void playlistJson();
    void resolveFailures_data();
    void resolveFailures();
    void missingProgramArmsNoTimeLimit();
    void downloadResult_data();
    void downloadResult();
    void downloadFailures_data();
    void downloadFailures();
    void resolveKillsDownloadSilently();
    void cancelDownloadReportsNothingLater();
    void manyDownloadsLastHangingTimesOutOnce();
    void resolveAndDownloadKeepTheirOwnTimeLimits();
};

void YtAudioResolverTest::argumentLists() {
    FakePrograms fakes;
    // An empty object is valid JSON without any address, so each job ends quickly in a failure.
    // The failures are only a means here; the recorded argument lists are what the test compares.
    fakes.add("yt-dlp", FakeBehaviour::printing("{}"));
    YtAudioResolver r;
    QCOMPARE(r.ytDlpPath(), fakes.dir() + "/yt-dlp");
    Spies s(&r);
    // An address that looks like an option stays an address.
    r.resolveTrack("  --exec=touch pwned  ");
    QVERIFY(waitForCount(s.failed, 1));
    r.resolvePlaylist("https://music.youtube.com/playlist?list=PL1");
    // Each job is awaited before the next one starts. That fixes the order of the recorded calls
    // and keeps a resolve from displacing the job before it.
    QVERIFY(waitForCount(s.failed, 2));
    const QString dir = TestEnvironment::makeDir("args") + "/100% Hits";
    r.download(" https://youtu.be/abc ", dir);
    // The fake prints {} and writes no file, so the download ends as a failure too.
    QVERIFY(waitForCount(s.downloadFailed, 1));

    const QList<QStringList> calls = fakes.calls("yt-dlp");
    QCOMPARE(calls.size(), 3);
    // The "--" ends yt-dlp's option parsing, so the trimmed text after it is taken as an address
    // in spite of its leading dashes.
    QCOMPARE(calls[0], (QStringList{"-j", "--no-playlist", "-f", "bestaudio/best", "--", "--exec=touch pwned"}));
    QCOMPARE(calls[1], (QStringList{"--flat-playlist", "-J", "--", "https://music.youtube.com/playlist?list=PL1"}));
    // No ffmpeg beside the test program, so no --ffmpeg-location; '%' of the
    // folder doubled for the output template.
    QString templ = dir;
    // "100% Hits" becomes "100%% Hits", which the template expansion turns back into one percent
    // sign. The %(title)s style fields are appended afterwards, because they must not be doubled.
    templ.replace("%", "%%");
    QCOMPARE(calls[2],
             (QStringList{"-f", "bestaudio/best", "--extract-audio", "--audio-format", "mp3", "--embed-metadata",
                          "--embed-thumbnail", "--no-playlist", "--no-mtime", "--print", "after_move:filepath", "-o",
                          templ + "/%(artist,uploader)s - %(title)s.%(ext)s", "--", "https://youtu.be/abc"}));
    // The folder on disk keeps its single percent sign; the doubling belongs to the template
    // alone.
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(s.resolving.at(0).at(0).toString(), QString("Resolving audio via yt-dlp..."));
    QCOMPARE(s.resolving.at(1).at(0).toString(), QString("Fetching playlist from YouTube Music..."));
    QCOMPARE(fakes.running(), 0);
}

void YtAudioResolverTest::urlTests_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("playlist");
    QTest::addColumn<bool>("youTube");
    QTest::newRow("watch") << "https://www.youtube.com/watch?v=abc" << false << true;
    // The capitals in the host and in LIST show that both checks ignore case.
    QTest::newRow("watch in a playlist") << "https://www.YouTube.com/watch?v=abc&LIST=PL1" << true << true;
    QTest::newRow("music") << "https://MUSIC.youtube.com/playlist?list=x" << true << true;
    QTest::newRow("short link") << "https://youtu.be/abc" << false << true;
    // The host alone does not make a YouTube address: a channel page names neither a video nor a
    // playlist and is turned down.
    QTest::newRow("channel page") << "https://www.youtube.com/@someone" << false << false;
    // The two checks are independent. A list parameter marks a playlist on any site, so a caller
    // who wants only YouTube playlists has to ask both.
    QTest::newRow("other site") << "https://example.com/?list=1" << true << false;
}

void YtAudioResolverTest::urlTests() {
    QFETCH(QString, url);
    QFETCH(bool, playlist);
    QFETCH(bool, youTube);
    QCOMPARE(YtAudioResolver::isPlaylistUrl(url), playlist);
    QCOMPARE(YtAudioResolver::isYouTubeUrl(url), youTube);
}

void YtAudioResolverTest::trackJson_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("audioUrl");  // empty: the resolve fails
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<int>("duration");
    QTest::addColumn<bool>("hasVideo");

    // The duration arrives as 213.0 and is taken as the whole number 213. The top-level vcodec is
    // what sets hasVideo.
    QTest::newRow("top-level url, video metadata")
        << QByteArray(R"({"id":"v1","url":"https://a/top","title":"T","uploader":"U","duration":213.0,
                          "vcodec":"avc1","album":"Al"})")
        << "https://a/top"
        << "T"
        << "U" << 213 << true;
    // The fields track and artist take precedence over title and uploader. A duration of 213.5 is
    // not rounded but becomes 0.
    QTest::newRow("music metadata wins, fractional duration is 0")
        << QByteArray(R"({"url":"https://a/top","title":"T","track":"Song","uploader":"U","artist":"Band",
                          "duration":213.5,"vcodec":"none"})")
        << "https://a/top"
        << "Song"
        << "Band" << 0 << false;
    // Traced through the formats: the first is audio-only, the second counts as audio-only because
    // vcodec is missing, the third has video, and the fourth has no address. The last usable one
    // is therefore a/2. A duration given as a string is not converted and yields 0.
    QTest::newRow("last audio-only format, vcodec missing")
        << QByteArray(R"({"formats":[{"url":"https://a/1","vcodec":"none"},{"url":"https://a/2"},
                          {"url":"https://a/3","vcodec":"vp9"},{"vcodec":"none"}],"duration":"213"})")
        << "https://a/2"
        << ""
        << "" << 0 << false;
    // With no audio-only format to take, the last format that has an address is used; av01 has
    // none, so it is a/2. hasVideo stays false because only the formats name a codec and the
    // top-level object does not.
    QTest::newRow("only video formats: the last with an address")
        << QByteArray(R"({"url":"","formats":[{"url":"https://a/1","vcodec":"avc1"},
                          {"url":"https://a/2","vcodec":"vp9"},{"vcodec":"av01"}]})")
        << "https://a/2"
        << ""
        << "" << 0 << false;
    // The file: address at the top level is passed over, so the formats are searched. There the
    // bare path would win as the last audio-only format, but it is passed over as well and a/ok
    // remains.
    QTest::newRow("addresses that are not http are never handed on")
        << QByteArray(R"({"url":"file:///etc/passwd","formats":[{"url":"https://a/ok","vcodec":"none"},
                          {"url":"/etc/shadow","vcodec":"none"}]})")
        << "https://a/ok"
        << ""
        << "" << 0 << false;
    QTest::newRow("no address at all") << QByteArray(R"({"formats":[{"vcodec":"none"}]})") << ""
                                       << ""
                                       << "" << 0 << false;
}

void YtAudioResolverTest::trackJson() {
    QFETCH(QByteArray, json);
    QFETCH(QString, audioUrl);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    QFETCH(int, duration);
    QFETCH(bool, hasVideo);
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour::printing(json));
    YtAudioResolver r;
    Spies s(&r);
    // The blanks are there to be trimmed: both the failure message and pageUrl below hold the bare
    // address.
    r.resolveTrack("  https://youtu.be/abc ");
    QVERIFY(waitUntilDone(s));
    if (audioUrl.isEmpty()) {
        QCOMPARE(s.failed.count(), 1);
        QCOMPARE(s.failed.at(0).at(0).toString(), QString("yt-dlp returned no audio URL for: https://youtu.be/abc"));
        return;
    }
    QCOMPARE(s.track.count(), 1);
    const auto t = s.track.at(0).at(0).value<YtTrackInfo>();
    QCOMPARE(t.audioUrl, audioUrl);
    // The page address is the one that was asked for, not something read from the JSON.
    QCOMPARE(t.pageUrl, QString("https://youtu.be/abc"));
    QCOMPARE(t.title, title);
    QCOMPARE(t.artist, artist);
    QCOMPARE(t.durationSecs, duration);
    QCOMPARE(t.hasVideo, hasVideo);
}

void YtAudioResolverTest::playlistJson_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("pageUrls");  // empty: the listing fails

    // The first entry brings its own address, and for the second a watch address is built from its
    // id. The last two have neither but keep their places with an empty address, so positions and
    // count match the listing.
    QTest::newRow("entries with and without addresses")
        << QByteArray(R"({"title":"Mix","entries":[
               {"id":"a","url":"https://www.youtube.com/watch?v=a","title":"A","uploader":"UA","duration":61.0},
               {"id":"b","title":"B"},
               {"title":"C"},
               "not an object"]})")
        << QStringList{"https://www.youtube.com/watch?v=a", "https://www.youtube.com/watch?v=b", "", ""};
    // A playlist without entries is reported as a failure, with the same message as one that lacks
    // the field altogether.
    QTest::newRow("empty entries") << QByteArray(R"({"title":"Mix","entries":[]})") << QStringList{};
    QTest::newRow("no entries") << QByteArray(R"({"title":"Mix"})") << QStringList{};
}

void YtAudioResolverTest::playlistJson() {
    QFETCH(QByteArray, json);
    QFETCH(QStringList, pageUrls);
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour::printing(json));
    YtAudioResolver r;
    Spies s(&r);
    r.resolvePlaylist("https://www.youtube.com/playlist?list=PL");
    QVERIFY(waitUntilDone(s));
    if (pageUrls.isEmpty()) {
        QCOMPARE(s.failed.count(), 1);
        QCOMPARE(s.failed.at(0).at(0).toString(), QString("Playlist is empty or could not be parsed"));
        QCOMPARE(s.resolving.count(), 1);  // no "Found ..." message
        return;
    }
    QCOMPARE(s.playlist.count(), 1);
    QCOMPARE(s.playlist.at(0).at(0).toString(), QString("Mix"));
    const auto tracks = s.playlist.at(0).at(1).value<QList<YtTrackInfo>>();
    QStringList got;
    for (const auto& t : tracks) got << t.pageUrl;
    QCOMPARE(got, pageUrls);
    // The first entry is the one that fills these fields, so it stands for the mapping of title,
    // uploader and duration.
    QCOMPARE(tracks[0].title, QString("A"));
    QCOMPARE(tracks[0].artist, QString("UA"));
    QCOMPARE(tracks[0].durationSecs, 61);
    // A listing yields page addresses only; the audio address is what resolveTrack finds out for a
    // single track.
    QVERIFY(tracks[0].audioUrl.isEmpty() && !tracks[0].hasVideo);
    QCOMPARE(s.resolving.count(), 2);
    // The 4 includes the two entries without an address.
    QCOMPARE(s.resolving.at(1).at(0).toString(), QString("Found 4 tracks in \"Mix\""));
}

void YtAudioResolverTest::resolveFailures_data() {
    QTest::addColumn<FakeBehaviour>("fake");
    QTest::addColumn<bool>("playlist");
    QTest::addColumn<QString>("message");  // a prefix of it

    FakeBehaviour exit1;
    // The whole of stderr goes into the message, warnings included; only the final line break is
    // trimmed.
    exit1.err = "WARNING: slow\nERROR: Video unavailable\n";
    exit1.exitCode = 1;
    FakeBehaviour exit2;
    exit2.exitCode = 2;
    FakeBehaviour huge;
    // 64 * 1024 * 1024 is 67,108,864 bytes of standard output, which has to end the run with a
    // message of its own and not with a parse error.
    huge.outBytes = 64 * 1024 * 1024;
    // Text on stderr alone does not make a run fail. The failure comes afterwards, when the empty
    // standard output does not parse as a playlist.
    FakeBehaviour warningsOnly;
    warningsOnly.err = "WARNING: nothing to do\n";

    QTest::newRow("exit 1 with stderr") << exit1 << false
                                        << "yt-dlp failed (exit 1): WARNING: slow\nERROR: Video unavailable";
    QTest::newRow("exit 2, empty stderr") << exit2 << false << "yt-dlp failed (exit 2): unknown error";
    QTest::newRow("crash") << FakeBehaviour::crashing() << false << "yt-dlp crashed unexpectedly";
    QTest::newRow("hang") << FakeBehaviour::hanging() << false << "yt-dlp timed out after 1 seconds";
    // Only the start of the message is compared, because the parser's own wording follows it.
    QTest::newRow("not JSON") << FakeBehaviour::printing("<html>Sign in</html>") << false
                              << "yt-dlp JSON parse error: ";
    // An array is valid JSON, so this failure comes from a separate check that the document is an
    // object.
    QTest::newRow("JSON array") << FakeBehaviour::printing("[{}]") << false
                                << "yt-dlp JSON parse error: not a JSON object";
    QTest::newRow("nothing printed") << FakeBehaviour() << false << "yt-dlp JSON parse error: ";
    QTest::newRow("only warnings") << warningsOnly << true << "Playlist JSON parse error: ";
    QTest::newRow("64 MB of output") << huge << false << "yt-dlp printed too much output";
}

void YtAudioResolverTest::resolveFailures() {
    QFETCH(FakeBehaviour, fake);
    QFETCH(bool, playlist);
    QFETCH(QString, message);
    // Short for the hanging run; the others must not race it.
    const int limit = giveUpMs(QString(QTest::currentDataTag()) == "hang", 400);
    FakePrograms fakes;
    fakes.add("yt-dlp", fake);
    YtAudioResolver r;
    // The first limit applies to resolves and the second to downloads; later tests set them apart.
    r.setTimeLimits(limit, limit);
    Spies s(&r);
    if (playlist)
        r.resolvePlaylist("https://www.youtube.com/playlist?list=PL");
    else
        r.resolveTrack("https://www.youtube.com/watch?v=x");
    QVERIFY(waitUntilDone(s));
    QTest::qWait(600);  // a late second report (exit after crash, time limit) would show here
    // Counts successes and failures together, so a failure followed by a stray success would be
    // noticed too.
    QCOMPARE(s.resolveResults(), 1);
    QCOMPARE(s.failed.count(), 1);
    const QString got = s.failed.at(0).at(0).toString();
    QVERIFY2(got.startsWith(message), qPrintable(got));
    // Also holds for the hanging and the overflowing run: reporting the failure is not enough, the
    // process has to be gone as well.
    QCOMPARE(fakes.running(), 0);
}

void YtAudioResolverTest::missingProgramArmsNoTimeLimit() {
    struct Case {
        const char* name;
        bool notExecutable;
    };
    // The fakes and the resolver are built anew in each round, because the program is looked up
    // when the resolver is constructed.
    for (const Case c : {Case{"missing from PATH", false}, Case{"not executable", true}}) {
        FakePrograms fakes;
        // Otherwise a yt-dlp installed on the machine could be found, and the case without a
        // program would not arise.
        fakes.hideSystemPrograms();
        // Found at construction, then no longer runnable: the start itself fails.
        if (c.notExecutable) fakes.add("yt-dlp", FakeBehaviour());
        YtAudioResolver r;
        // Has to follow the resolver's construction: the path is already stored by then, so the
        // failure happens when the program is started and not when it is looked up.
        if (c.notExecutable) fakes.addNotExecutable("yt-dlp");
        // The limits of 300 ms are shorter than the 500 ms waits below. A limit armed for a
        // process that never started would expire within the wait and add a second failure.
        r.setTimeLimits(300, 300);
        Spies s(&r);
        r.resolveTrack("https://youtu.be/x");
        QVERIFY2(waitUntilDone(s), c.name);
        QTest::qWait(500);
        QCOMPARE(s.failed.count(), 1);
        QCOMPARE(s.failed.at(0).at(0).toString(),
                 "yt-dlp failed to start " + kEmDash + " check path: " + r.ytDlpPath());
        // When the look-up finds nothing, the bare program name remains as the path; otherwise the
        // full path from construction is kept.
        QCOMPARE(r.ytDlpPath(), c.notExecutable ? fakes.dir() + "/yt-dlp" : QString("yt-dlp"));
        // The download road reports once too.
        r.download("https://youtu.be/x", TestEnvironment::makeDir("missing-dl"));
        QVERIFY(waitUntilDownloaded(s));
        QTest::qWait(500);
        QCOMPARE(s.downloadFailed.count(), 1);
        // The download reports a failed start with a general message that, unlike the resolve's,
        // does not name the path.
        QCOMPARE(s.downloadFailed.at(0).at(0).toString(), QString("yt-dlp download process error"));
    }
}

void YtAudioResolverTest::downloadResult_data() {
    QTest::addColumn<QString>("fileName");  // written by the fake; empty: none
    QTest::addColumn<QByteArray>("lines");  // printed; "@" stands for the written file's path
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");  // empty: the download fails

    // The path stands between two warnings, so neither the first nor the last line can simply be
    // taken.
    QTest::newRow("warnings, then the path")
        << "Artist - Title.mp3" << QByteArray("WARNING: a\n@\nWARNING: b\n") << "Artist"
        << "Title";
    // The separator at the very start leaves no artist before it, so the name is not split and the
    // whole base name becomes the title.
    QTest::newRow("name starting with the separator") << " - Title.mp3" << QByteArray("@\n") << ""
                                                      << " - Title";
    QTest::newRow("no separator") << "Just a name.mp3" << QByteArray("@\n") << ""
                                  << "Just a name";
    // "done" names no file, so the folder is searched for a new one. The .opus ending shows that
    // the search is not limited to mp3.
    QTest::newRow("no path printed: the new file in the folder") << "A - B.opus" << QByteArray("done\n") << "A"
                                                                 << "B";
    // The file named here may well exist, but it lies outside the download folder and must not be
    // reported as the result.
    QTest::newRow("a line naming a file elsewhere is not the download") << "" << QByteArray("/etc/passwd\n") << ""
                                                                        << "";
    QTest::newRow("an older file in the folder is not the download") << "" << QByteArray("\n") << ""
                                                                     << "";
}

void YtAudioResolverTest::downloadResult() {
    QFETCH(QString, fileName);
    QFETCH(QByteArray, lines);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    const QString dir = TestEnvironment::makeDir("download");
    // Left by an earlier download, long ago.
    QFile old(dir + "/Old - Song.mp3");
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    // Writes the buffered text out before the time is set. If it were written by the close
    // instead, the modification time would jump back to now and the file would look new.
    old.flush();
    // Two days back puts the file clearly before this download, so the search for a new file has
    // to pass it over. setFileTime needs the file to be open, hence the close afterwards.
    old.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
    old.close();

    const QString path = fileName.isEmpty() ? QString() : dir + "/" + fileName;
    // Converts the path to the file system's encoding, the bytes a real program would print.
    lines.replace("@", QFile::encodeName(path));
    FakePrograms fakes;
    fakes.add("yt-dlp", downloading(path, lines));
    YtAudioResolver r;
    Spies s(&r);
    r.download("https://youtu.be/abc", dir);
    QVERIFY(waitUntilDownloaded(s));
    if (title.isEmpty()) {
        QCOMPARE(s.downloadFailed.count(), 1);
        QCOMPARE(s.downloadFailed.at(0).at(0).toString(), "Download completed but file not found in: " + dir);
        return;
    }
    QCOMPARE(s.downloaded.count(), 1);
    QCOMPARE(s.downloaded.at(0).at(0).toString(), path);
    const auto info = s.downloaded.at(0).at(1).value<YtTrackInfo>();
    // For a download, audioUrl holds the local path of the file, while pageUrl keeps the address
    // it came from.
    QCOMPARE(info.audioUrl, path);
    QCOMPARE(info.pageUrl, QString("https://youtu.be/abc"));
    QCOMPARE(info.artist, artist);
    QCOMPARE(info.title, title);
    // Artist and title come from the file name, which has nothing to offer for these fields, so
    // they stay at their defaults.
    QVERIFY(info.videoId.isEmpty() && info.album.isEmpty() && info.durationSecs == 0);
}

void YtAudioResolverTest::downloadFailures_data() {
    QTest::addColumn<FakeBehaviour>("fake");
    QTest::addColumn<QString>("folder");  // below the test's directory
    QTest::addColumn<QString>("message");

    FakeBehaviour exit1;
    exit1.err = "ERROR: Postprocessing: ffmpeg not found\n";
    exit1.exitCode = 1;
    QTest::newRow("non-zero exit") << exit1 << "dl"
                                   << "yt-dlp download failed (exit 1): ERROR: Postprocessing: "
                                      "ffmpeg not found";
    // A crash can show up both as a process error and as the end of the process; only one of them
    // may become a report.
    QTest::newRow("crash: one report") << FakeBehaviour::crashing() << "dl"
                                       << "yt-dlp download process error";
    // The parent of this folder is an ordinary file, so the directory cannot be made and the job
    // fails before the fake matters.
    QTest::newRow("folder cannot be created") << FakeBehaviour() << "a-file/sub"
                                              << "Cannot create the download folder: ";
}

void YtAudioResolverTest::downloadFailures() {
    QFETCH(FakeBehaviour, fake);
    QFETCH(QString, folder);
    QFETCH(QString, message);
    const QString root = TestEnvironment::makeDir("dl-fail");
    // The temporary QFile creates the file and closes it at the end of the statement, so it is in
    // place before the download starts.
    QFile(root + "/a-file").open(QIODevice::WriteOnly);
    FakePrograms fakes;
    fakes.add("yt-dlp", fake);
    YtAudioResolver r;
    Spies s(&r);
    r.download("https://youtu.be/abc", root + "/" + folder);
    QVERIFY(waitUntilDownloaded(s));
    // Leaves time for a second report to arrive before the results are counted.
    QTest::qWait(100);
    QCOMPARE(s.downloadResults(), 1);
    QVERIFY2(s.downloadFailed.at(0).at(0).toString().startsWith(message),
             qPrintable(s.downloadFailed.at(0).at(0).toString()));
    QCOMPARE(fakes.running(), 0);
}

void YtAudioResolverTest::resolveKillsDownloadSilently() {
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour::hanging());
    YtAudioResolver r;
    Spies s(&r);
    r.download("https://youtu.be/abc", TestEnvironment::makeDir("killed"));
    // The hanging process has to be running before the fake is replaced below, so that there is a
    // download to kill and it has the hanging behaviour.
    QVERIFY(qln::test::waitUntil([&] { return fakes.running() == 1; }));
    // Changes what the next start does; the download already running goes on hanging.
    fakes.add("yt-dlp", FakeBehaviour::printing(R"({"url":"https://a/x"})"));
    r.resolveTrack("https://youtu.be/abc");
    // The download: killed and waited for inside resolveTrack (the look-up it
    // started may already be counted, on a busy machine).
    QVERIFY(!fakes.isRunning(0));
    QVERIFY(waitUntilDone(s));
    QCOMPARE(s.track.count(), 1);
    // Neither success nor failure is reported for the displaced download.
    QCOMPARE(s.downloadResults(), 0);
    QCOMPARE(fakes.running(), 0);
}

void YtAudioResolverTest::cancelDownloadReportsNothingLater() {
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour::hanging());
    YtAudioResolver r;
    r.setTimeLimits(300, 300);
    Spies s(&r);
    r.download("https://youtu.be/abc", TestEnvironment::makeDir("cancelled"));
    QVERIFY(qln::test::waitUntil([&] { return fakes.running() == 1; }));
    r.cancelDownload();
    // No event loop runs between the cancel and this check, so cancelDownload has to wait for the
    // killed process itself.
    QCOMPARE(fakes.running(), 0);
    // Twice the limit of 300 ms: a time limit still armed after the cancel would expire in this
    // span and report a failure.
    QTest::qWait(600);
    QCOMPARE(s.downloadResults(), 0);
}

void YtAudioResolverTest::manyDownloadsLastHangingTimesOutOnce() {
    const QString dir = TestEnvironment::makeDir("many");
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour());  // found at construction
    YtAudioResolver r;
    // The four downloads that answer get a limit they should not reach, so only the hanging one at
    // the end can time out.
    r.setTimeLimits(5000, kAnsweredLimitMs);
    Spies s(&r);
    for (int i = 0; i < 4; ++i) {
        const QString path = QString("%1/A - Song %2.mp3").arg(dir).arg(i);
        // The fake is rewritten in each round because every download has to write and print a path
        // of its own.
        fakes.add("yt-dlp", downloading(path, QFile::encodeName(path)));
        r.download("https://youtu.be/abc", dir);
        // Waits for each result before the next start, so the downloads follow one another and the
        // same resolver is reused for all of them.
        QVERIFY(waitForCount(s.downloaded, i + 1));
    }
    fakes.add("yt-dlp", FakeBehaviour::hanging());
    r.setTimeLimits(5000, 400);  // short for the hanging download only
    r.download("https://youtu.be/abc", dir);
    QVERIFY(waitForCount(s.downloadFailed, 1, 5000));
    QTest::qWait(900);  // two limits more: nothing else
    // A time limit left over from one of the four finished downloads would show up here as an
    // additional failure.
    QCOMPARE(s.downloadFailed.count(), 1);
    QCOMPARE(s.downloadFailed.at(0).at(0).toString(), QString("Download timed out after 5 minutes"));
    QCOMPARE(s.downloaded.count(), 4);
    QCOMPARE(fakes.running(), 0);
}

void YtAudioResolverTest::resolveAndDownloadKeepTheirOwnTimeLimits() {
    FakePrograms fakes;
    fakes.add("yt-dlp", FakeBehaviour::hanging());
    YtAudioResolver r;
    // The limits lie far apart, so a timeout within the few seconds this test waits can only be
    // the resolve's.
    r.setTimeLimits(500, 60000);
    Spies s(&r);
    r.resolveTrack("https://youtu.be/abc");
    // The resolve has to have started its hanging process before the fake is replaced, or it would
    // run the download's script.
    QVERIFY(qln::test::waitUntil([&] { return fakes.running() == 1; }));
    // A download that starts and ends meanwhile must not take the resolve's limit away.
    const QString dir = TestEnvironment::makeDir("side-by-side");
    fakes.add("yt-dlp", downloading(dir + "/A - B.mp3", QFile::encodeName(dir + "/A - B.mp3")));
    // Starting a download leaves a running resolve alone, whereas a resolve kills a running
    // download.
    r.download("https://youtu.be/other", dir);
    QVERIFY(waitForCount(s.downloaded, 1));
    // The 3000 ms allow for the 500 ms limit of the resolve and lie far below the 60000 ms of the
    // download. Had the finished download disarmed the resolve's limit, nothing would arrive in
    // time.
    QVERIFY(waitForCount(s.failed, 1, 3000));
    // A limit of 500 ms is reported as 1 second and not as 0.
    QCOMPARE(s.failed.at(0).at(0).toString(), QString("yt-dlp timed out after 1 seconds"));
    // Each job reports its own address.
    QCOMPARE(s.downloaded.at(0).at(1).value<YtTrackInfo>().pageUrl, QString("https://youtu.be/other"));
    QCOMPARE(fakes.running(), 0);
}

QLN_TEST_MAIN(YtAudioResolverTest)
#include "YtAudioResolverTest.moc"
