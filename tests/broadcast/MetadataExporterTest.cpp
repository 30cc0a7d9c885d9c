// The now-playing files against goldens written by hand, the history's limit,
// the export directory rule, replacement without an empty moment, and
// directories and tracks that cannot be written, and writes in the
// background that end as the same files, in the same order, as writes made on
// the spot.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "broadcast/MetadataExporter.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// The files an export writes when every format is on. The tests loop over this list, while
// matchesGoldens expects exactly six files on disk and unwritableTargets_data picks the six
// entries by index, so a new format has to be added in those places too.
const char* const kFiles[] = {"now_playing.txt", "playback.log",     "now_playing.m3u",
                              "now_playing.pls", "now_playing.xspf", "now_playing.m3u8"};

// Passes dir on exactly as given. exportDirectoryRule depends on that, since it hands in relative,
// untidy and empty paths.
BroadcasterConfig allFormats(const QString& dir) {
    BroadcasterConfig c;
    c.export_txt = c.export_log = c.export_m3u = c.export_pls = c.export_xspf = c.export_m3u8 = true;
    c.export_dir = dir.toStdString();
    return c;
}

// The defaults give a track with no album, no genre and a duration of 0, so a test names only the
// fields it is about.
NowPlayingInfo track(const std::string& artist, const std::string& title, const std::string& album = {},
                     int durationSec = 0, const std::string& genre = {}) {
    NowPlayingInfo t;
    t.artist = artist;
    t.title = title;
    t.album = album;
    t.genre = genre;
    t.duration_sec = durationSec;
    return t;
}

// Gives an empty array both for an empty file and for one that cannot be opened. A test that
// compares two files must therefore first check that the expected one is not empty, or two missing
// files would count as equal.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class MetadataExporterTest : public QObject {
    Q_OBJECT
private slots:
    void matchesGoldens();
    void logKeepsAppendingAcrossRuns();
    void historyKeepsLast100_data();
    void historyKeepsLast100();
    void exportDirectoryRule_data();
    void exportDirectoryRule();
    void readerNeverSeesEmptyFile();
    void unwritableTargets_data();
    void unwritableTargets();
    void backgroundWritesEndAsOnTheSpot();
};

// The three tracks cover an empty artist, markup characters with quotes and a control byte, and
// non-ASCII text with a genre. Each file is compared byte for byte once all three are exported.
void MetadataExporterTest::matchesGoldens() {
    QTemporaryDir dir;
    MetadataExporter exporter;
    exporter.configure(allFormats(dir.path()));
    // One time for each track. takeFirst needs a list that is not empty, so the exporter may ask
    // the clock no more than once per track here; a second call for one track would shift the
    // later times and then run out.
    QList<QTime> times{QTime(9, 5, 7), QTime(13, 30, 0), QTime(23, 59, 59)};
    // The clock holds times by reference, so no track may be exported after the list is gone.
    exporter.setClock([&times] { return times.takeFirst(); });

    StderrCapture err;
    exporter.exportTrack(track("", "Station ID"));
    // The space after \x01 ends the escape. Without it the C would be taken as another hex digit
    // and the title would hold the single byte 0x1C.
    exporter.exportTrack(track("Tom & Jerry", "A < B\x01 C", "Cats 'n' \"Dogs\"", 215));
    exporter.exportTrack(track("Die Ärzte", "Schrei", "Die Bestie", 180, "Punk"));
    // Only lines with the exporter's own tag count as complaints; other output on stderr does not
    // fail the test.
    QVERIFY(!err.text().contains("[MetadataExporter]"));

    // The macro has to expand to a string literal, because it is joined with the literal beside it
    // at compile time.
    const QString goldens = QStringLiteral(QLN_BROADCAST_TEST_DATA "/nowplaying/");
    for (const char* name : kFiles) {
        const QByteArray expected = readAll(goldens + name);
        // A missing golden reads as empty, and would match an export that was never written.
        QVERIFY2(!expected.isEmpty(), name);
        QCOMPARE(readAll(dir.filePath(name)), expected);
    }
    // Written by rename: no temporary files stay behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 6);
}

void MetadataExporterTest::logKeepsAppendingAcrossRuns() {
    QTemporaryDir dir;
    BroadcasterConfig c;
    c.export_log = true;
    c.export_dir = dir.path().toStdString();
    for (int run = 0; run < 2; ++run) {  // a program restart: a fresh exporter, the same file
        // The exporter lives only for one pass of the loop, so the second run can know of the
        // first line only through the file on disk.
        MetadataExporter exporter;
        exporter.configure(c);
        exporter.setClock([] { return QTime(7, 0, 1); });
        exporter.exportTrack(track("A", "One"));
    }
    // Both lines must be there: an exporter that truncated the log when it started would leave
    // one.
    QCOMPARE(readAll(dir.filePath("playback.log")), QByteArray("[07:00:01] A - One\n[07:00:01] A - One\n"));
    // The formats left at their defaults must not add files of their own.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}

// At the limit, one past it and far past it. The oldest track kept is then number 1, 2 and 151.
void MetadataExporterTest::historyKeepsLast100_data() {
    QTest::addColumn<int>("tracks");
    QTest::newRow("100: all kept") << 100;
    QTest::newRow("101st drops the first") << 101;
    QTest::newRow("250") << 250;
}

// Fills the history while no format is on, then turns all formats on for the last track. The
// playlists written at that moment must show the tracks from before, which proves they are built
// from the history and not from the tracks written so far.
void MetadataExporterTest::historyKeepsLast100() {
    QFETCH(int, tracks);
    QTemporaryDir dir;
    MetadataExporter exporter;
    // The history grows with every accepted track, files written or not.
    BroadcasterConfig noFiles;
    // The directory is set although nothing is written, because a track exported with an empty
    // directory does not enter the history, as exportDirectoryRule checks.
    noFiles.export_dir = dir.path().toStdString();
    exporter.configure(noFiles);
    // Stops one track short of the total. Title and duration carry the same number, so one value
    // checks both fields of a playlist entry.
    for (int i = 1; i < tracks; ++i) exporter.exportTrack(track("", "T" + std::to_string(i), {}, i));
    QVERIFY(QDir(dir.path()).isEmpty());
    // Configuring again must keep the history; if it were cleared here, the playlists would hold
    // one entry instead of 100.
    exporter.configure(allFormats(dir.path()));
    exporter.exportTrack(track("", "T" + std::to_string(tracks), {}, tracks));

    // The number of the oldest track still kept: 100 tracks give 1, 101 give 2 and 250 give 151.
    const int first = tracks - 100 + 1;
    const QString pls = QString::fromUtf8(readAll(dir.filePath("now_playing.pls")));
    QVERIFY(pls.contains("NumberOfEntries=100\n"));
    // One arg call fills both places marked %1. With 250 tracks the first entry must read
    // Title1=T151 and Length1=151.
    QVERIFY(pls.contains(QStringLiteral("File1=#\nTitle1=T%1\nLength1=%1\n").arg(first)));
    // The blank line and the version follow entry 100 directly, so this also shows that no entry
    // comes after it.
    QVERIFY(pls.contains(QStringLiteral("Title100=T%1\nLength100=%1\n\nVersion=2\n").arg(tracks)));
    QVERIFY(!pls.contains("Title101="));
    for (const char* name : {"now_playing.m3u", "now_playing.m3u8"}) {
        const QString m3u = QString::fromUtf8(readAll(dir.filePath(name)));
        QCOMPARE(m3u.count("#EXTINF:"), 100);
        // Pins the oldest entry and its neighbour together. With 101 tracks the text is
        // #EXTINF:2,T2, a line with #, then #EXTINF:3, so both the start and the order are
        // checked.
        QVERIFY(m3u.contains(QStringLiteral("#EXTINF:%1,T%1\n#\n#EXTINF:%2,").arg(first).arg(first + 1)));
        // The comma and the line end enclose the whole title. With 101 tracks this looks for T1,
        // which without the line end would also match T10 or T100.
        QVERIFY(!m3u.contains(QStringLiteral(",T%1\n").arg(first - 1)));
    }
    const QString xspf = QString::fromUtf8(readAll(dir.filePath("now_playing.xspf")));
    QCOMPARE(xspf.count("<track>"), 100);
    // Entries run from the oldest to the newest.
    QVERIFY(xspf.indexOf(QStringLiteral("<title>T%1</title>").arg(first)) <
            xspf.indexOf(QStringLiteral("<title>T%1</title>").arg(tracks)));
    // The log takes a line only for a track exported while it is on. Unlike the playlists it is
    // not rebuilt from the history, so the last track's line is the only one.
    QCOMPARE(readAll(dir.filePath("playback.log")).count('\n'), 1);
}

void MetadataExporterTest::exportDirectoryRule_data() {
    QTest::addColumn<QString>("exportDir");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("writtenTo");  // relative to the working directory
    QTest::newRow("a/b/../c normalises to a/c") << "a/b/../c" << true << "a/c";
    QTest::newRow("doubled separators and dots") << "a//./c/" << true << "a/c";
    QTest::newRow("../c climbs out") << "../c" << false << "";
    QTest::newRow("a/../../c climbs out") << "a/../../c" << false << "";
    // Refused although it climbs nowhere: two dots left anywhere in the path after normalising are
    // enough. a/b/../c passes because normalising has already removed its dots.
    QTest::newRow("x..y: two dots inside a name") << "x..y" << false << "";
    QTest::newRow("empty: export off, no line") << "" << false << "";
}

// Runs inside a scratch working directory, so that relative export paths land where the test can
// look for them.
void MetadataExporterTest::exportDirectoryRule() {
    QFETCH(QString, exportDir);
    QFETCH(bool, accepted);
    QFETCH(QString, writtenTo);
    QTemporaryDir root;
    // Every place a path could lead to exists beforehand. From work, both ../c and a/../../c lead
    // to c beside it; if that directory were missing, a write wrongly let through would fail and
    // look like a refusal.
    QVERIFY(QDir(root.path()).mkpath("work/a/c") && QDir(root.path()).mkpath("work/x..y") &&
            QDir(root.path()).mkpath("c"));
    // The working directory belongs to the whole process, so it is remembered here and put back
    // before the first check that could leave the function early.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.filePath("work")));

    MetadataExporter exporter;
    BroadcasterConfig c = allFormats(exportDir);
    exporter.configure(c);
    // Capturing starts after configure, so the refusal has to be reported when a track is
    // exported.
    StderrCapture err;
    exporter.exportTrack(track("A", "B"));
    const QString text = err.text();
    QDir::setCurrent(previous);

    // A track refused for its directory does not enter the history either.
    QCOMPARE(exporter.history().size(), size_t(accepted ? 1 : 0));
    // An empty directory means export is off, which is no error and must stay silent.
    const bool lineExpected = !accepted && !exportDir.isEmpty();
    // The message quotes the directory as it was configured, not its normalised form.
    QCOMPARE(text.contains("[MetadataExporter] Rejected export dir containing '..': " + exportDir + "\n"),
             lineExpected);
    if (accepted) QCOMPARE(readAll(root.filePath("work/" + writtenTo + "/now_playing.txt")), QByteArray("A - B\n"));
    // Nothing landed anywhere else.
    for (const QString& d : {"c", "work/x..y", "work"}) {
        if (accepted && "work/" + writtenTo == d) continue;
        QVERIFY2(QDir(root.filePath(d)).entryList(QDir::Files).isEmpty(), qPrintable(d));
    }
}

void MetadataExporterTest::readerNeverSeesEmptyFile() {
    QTemporaryDir dir;
    MetadataExporter exporter;
    exporter.configure(allFormats(dir.path()));
    exporter.exportTrack(track("A", "First"));
    // A reader that opened the files before the next track still reads them
    // whole: each is replaced, never truncated in place.
    QFile txt(dir.filePath("now_playing.txt"));
    QFile pls(dir.filePath("now_playing.pls"));
    QVERIFY(txt.open(QIODevice::ReadOnly) && pls.open(QIODevice::ReadOnly));
    // The two handles stay on the old files when new ones are renamed over their names. Writing in
    // place would change or cut what they read below.
    exporter.exportTrack(track("A", "Second"));
    // The first read on this handle comes only now, after the second export, so the text cannot
    // come from a buffer filled earlier.
    QCOMPARE(txt.readAll(), QByteArray("A - First\n"));
    QVERIFY(pls.readAll().contains("Title1=A - First\n"));
    QCOMPARE(readAll(dir.filePath("now_playing.txt")), QByteArray("A - Second\n"));
}

void MetadataExporterTest::unwritableTargets_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("failing");  // files reported with "Cannot write"
    const QStringList all{kFiles[0], kFiles[1], kFiles[2], kFiles[3], kFiles[4], kFiles[5]};
    QTest::newRow("directory is a file") << "file" << all;
    QTest::newRow("directory is missing") << "missing" << all;
    QTest::newRow("directory is read-only") << "readonly" << all;
    // One target that fails must not stop the others: the remaining five files are still checked
    // for the track.
    QTest::newRow("one target is a directory") << "m3u-is-dir" << QStringList{"now_playing.m3u"};
    QTest::newRow("title of 64 KiB") << "long-title" << QStringList{};
}

// Breaks the target in one way per row, exports a single track, and expects one message for each
// file that fails and the title in each file that does not.
void MetadataExporterTest::unwritableTargets() {
    QFETCH(QString, setup);
    QFETCH(QStringList, failing);
    QTemporaryDir root;
    QString exportDir = root.filePath("out");
    NowPlayingInfo t = track("A", "B", "C", 10);
    if (setup == "file") {
        QFile f(exportDir);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (setup == "readonly") {
        QVERIFY(QDir().mkpath(exportDir));
        // Readable and enterable but not writable, so no new file can be made inside, not even a
        // temporary one to rename.
        QVERIFY(QFile::setPermissions(exportDir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        // Root passes permission bits, and the row would then fail for no good reason. Asking
        // access for the real answer also covers other users the bits do not bind.
        if (::access(QFile::encodeName(exportDir).constData(), W_OK) == 0)
            QSKIP("permissions do not bind this user (root)");
    } else if (setup == "m3u-is-dir") {
        QVERIFY(QDir().mkpath(exportDir + "/now_playing.m3u"));
    } else if (setup == "long-title") {
        QVERIFY(QDir().mkpath(exportDir));
        t.title = std::string(64 * 1024, 'x');
    }

    MetadataExporter exporter;
    exporter.configure(allFormats(exportDir));
    StderrCapture err;
    exporter.exportTrack(t);
    const QString text = err.text();
    // Write permission comes back before the checks, which may leave the function early, so that
    // the temporary directory can be removed. Where the directory is missing the call fails, and
    // its result is not needed.
    QFile::setPermissions(exportDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    for (const char* name : kFiles) {
        const QString path = exportDir + "/" + name;
        const bool fails = failing.contains(name);
        // The line end in the pattern matters: without it a message about now_playing.m3u8 would
        // also count as one about now_playing.m3u.
        QCOMPARE(text.contains("[MetadataExporter] Cannot write " + path + "\n"), fails);
        if (!fails) QVERIFY2(readAll(path).contains(QByteArray::fromStdString(t.title)), name);
    }
    // The history takes the track even when none of its files could be written.
    QCOMPARE(exporter.history().size(), size_t(1));
}

void MetadataExporterTest::backgroundWritesEndAsOnTheSpot() {
    // Tracks come faster than the disk takes them: each one's files must
    // still land after the one before, so the last track's stand at the end.
    QTemporaryDir onTheSpot, background;
    // Both exporters get the same tracks; only the way they write differs.
    MetadataExporter now, later;
    now.configure(allFormats(onTheSpot.path()));
    later.configure(allFormats(background.path()));
    later.setBackgroundWrites(true);
    // Both clocks stand still at the same time, since real times could differ between the two
    // logs.
    now.setClock([] { return QTime(12, 0, 0); });
    later.setClock([] { return QTime(12, 0, 0); });
    // With 150 tracks the history goes past its limit of 100, so dropping old entries is compared
    // as well. Every title is different, so files left from an earlier track cannot pass for the
    // last one's.
    for (int i = 0; i < 150; ++i) {
        const NowPlayingInfo t = track("Artist " + std::to_string(i % 7), "Song " + std::to_string(i), "Album", i);
        now.exportTrack(t);
        later.exportTrack(t);
    }
    // Nothing may be read before this returns; files from an earlier track could still be standing
    // there.
    later.waitForWrites();
    for (const char* name : kFiles) {
        const QByteArray expected = readAll(QDir(onTheSpot.path()).filePath(name));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(readAll(QDir(background.path()).filePath(name)), expected);
    }
}

QLN_TEST_MAIN(MetadataExporterTest)
#include "MetadataExporterTest.moc"
