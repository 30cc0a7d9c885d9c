// The user's library file is never lost: files the library cannot use are
// refused and left as they were, and a process killed mid-import leaves a
// sound file holding every committed batch and every write that returned.
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <sqlite3.h>
#include <unistd.h>

#include "LibraryFixtures.h"
#include "library/MediaLibrary.h"
#include "support/TestMain.h"

using qln::MediaLibrary;
using qln::test::fileDigest;
using qln::test::makeTags;
using qln::test::RawDb;
using qln::test::TestEnvironment;

namespace {

// Makes a small, valid library and returns its path, or an empty string if it cannot be opened,
// which callers must check. The library is closed on return, so the file is at rest when a test
// takes its digest. The track and the setting are what later checks look for to prove that the
// content survived.
QString makeLibrary(const QString& dirName) {
    const QString path = TestEnvironment::makeDir(dirName) + "/library.db";
    MediaLibrary lib(path.toStdString());
    if (!lib.open()) return QString();
    lib.addTrack(makeTags("/keep/me.mp3", "Keep Me"));
    lib.setSetting("audio/device", "2");
    return path;
}

}  // namespace

// The refusal tests compare a digest of the file from before and after a failed open(). The kill
// tests run LIBRARY_TOOL as a second process, kill it and look at the file with RawDb, so the
// result does not depend on MediaLibrary putting anything right as it opens.
class MediaLibraryFileSafetyTest : public QObject {
    Q_OBJECT
private slots:
    void notADatabaseIsRefusedAndKept_data();
    void notADatabaseIsRefusedAndKept();
    void readOnlyFileIsRefusedAndKept();
    void lockedFileIsRefusedAndKept_data();
    void lockedFileIsRefusedAndKept();
    void killedImportKeepsCommittedBatches();
    void killedDuringAnotherThreadsBatchKeepsReturnedWrites_data();
    void killedDuringAnotherThreadsBatchKeepsReturnedWrites();
};

void MediaLibraryFileSafetyTest::notADatabaseIsRefusedAndKept_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("text") << QByteArray("My favourite tracks:\n1. something\n").repeated(200);
    // The length of 16 takes in the string's closing zero byte, which belongs to SQLite's file
    // signature. With 4080 more bytes the file is 4096 long: it starts like a database, but the
    // rest of its header is nonsense, so looking at the signature alone would not be enough.
    QTest::newRow("damaged header") << (QByteArray("SQLite format 3", 16) + QByteArray(4080, '\xA5'));
}

void MediaLibraryFileSafetyTest::notADatabaseIsRefusedAndKept() {
    QFETCH(QByteArray, content);
    const QString path = TestEnvironment::makeDir(QString("notdb-%1").arg(QTest::currentDataTag())) + "/library.db";
    {
        // The block closes the file, and so flushes it, before the digest is taken.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    const QByteArray before = fileDigest(path);

    MediaLibrary lib(path.toStdString());
    QVERIFY(!lib.open());
    QVERIFY(!lib.isOpen());
    // The message has to name the file, so that the user can tell which one was refused.
    QVERIFY2(QString::fromStdString(lib.lastError()).contains(path), lib.lastError().c_str());
    QCOMPARE(fileDigest(path), before);

    // The object keeps working without a database and announces nothing.
    QSignalSpy favorites(&lib, &MediaLibrary::streamFavoritesChanged);
    QSignalSpy categories(&lib, &MediaLibrary::libraryCategoriesChanged);
    QSignalSpy intel(&lib, &MediaLibrary::artistIntelChanged);
    // Reads give empty results or the caller's default, and the calls that create something give
    // -1, except addStreamFavorite(), which gives 0. None of them may fail harder than that.
    QCOMPARE(lib.trackCount(), 0);
    QVERIFY(lib.allTracks("title").empty());
    QVERIFY(lib.searchTracks("x", 10).empty());
    QCOMPARE(lib.getSetting("k", "dflt"), std::string("dflt"));
    QCOMPARE(lib.addTrack(makeTags("/a", "a")), qint64(-1));
    QCOMPARE(lib.createPlaylist("p", ""), qint64(-1));
    QCOMPARE(lib.addLibraryCategory("c", "t", "#fff", 0), qint64(-1));
    QCOMPARE(lib.saveArtistIntel(qln::ArtistIntelProfile()), qint64(-1));
    QCOMPARE(lib.addStreamFavorite("http://x", "", "", 0), qint64(0));
    // A track that is not found comes back as a default record, whose weight is 50 rather than 0.
    QCOMPARE(lib.trackById(1).autodj_weight, 50);
    lib.setSetting("k", "v");
    lib.deleteStreamFavorite(1);
    lib.updateStreamFavorite(1, qln::StreamFavorite());
    lib.renameLibraryCategory(1, "x");
    lib.assignTrackCategory(1, 1);
    lib.deleteArtistIntel(1);
    lib.beginTransaction();
    lib.commitTransaction();
    // The signals are counted after the writes above: a change that was not stored must not be
    // announced.
    QCOMPARE(favorites.count() + categories.count() + intel.count(), 0);
    QCOMPARE(fileDigest(path), before);
}

// Needs a process that the file mode really stops. An ordinary user tries open() directly; root
// goes through a child process without its rights. Both ways end with the error text in answer,
// which is checked once for both.
void MediaLibraryFileSafetyTest::readOnlyFileIsRefusedAndKept() {
    const QString path = makeLibrary("readonly");
    QVERIFY(!path.isEmpty());
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QByteArray before = fileDigest(path);

    QString answer;
    if (geteuid() != 0) {
        MediaLibrary lib(path.toStdString());
        QVERIFY(!lib.open());
        answer = QString::fromStdString(lib.lastError());
    } else {
        // Root ignores file modes, so the attempt runs in a child process
        // that has given up root for an ordinary account before it starts.
        // The helper is copied beside the file: the build tree may lie in a
        // folder that other accounts cannot enter.
        const QString dir = path.section('/', 0, -2);
        const QString tool = dir + "/library_tool";
        QVERIFY(QFile::copy(LIBRARY_TOOL, tool));
        // The other account needs to enter both folders and to run the copied helper. Only rights
        // for others are added; the database keeps its read-only mode.
        for (const QString& d : {TestEnvironment::root(), dir})
            QFile::setPermissions(d, QFile::permissions(d) | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ReadOther | QFile::ExeOther);
        // Converted before the fork, because the modifier runs in the child between fork and exec,
        // where allocating memory may deadlock. It therefore makes plain system calls only.
        const QByteArray target = path.toLocal8Bit();
        QProcess child;
        child.setChildProcessModifier([target] {
            // The group goes first: once the user id is given up, the process may no longer change
            // its group. The exit codes 77 and 78 differ from the helper's own 0, 1 and 2, so the
            // checks below can tell a missing precondition from a refused open.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(77);
            // The temporary folder itself may be out of the account's reach.
            if (access(target.constData(), R_OK) != 0) _exit(78);
        });
        child.start(tool, {"open", path});
        if (!child.waitForFinished(10000) && child.error() == QProcess::FailedToStart)
            QSKIP("an unprivileged account cannot start the helper here");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        if (child.exitCode() == 77) QSKIP("cannot drop root privileges here");
        if (child.exitCode() == 78) QSKIP("the test folder is out of an unprivileged account's reach");
        answer = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        // The helper ends with 1 when open() failed and with 0 when it succeeded.
        QCOMPARE(child.exitCode(), 1);
    }
    QVERIFY2(answer.contains("read-only"), qPrintable(answer));
    QCOMPARE(fileDigest(path), before);
    // With write access back, the same file must open and still hold its track, so the refusal has
    // left nothing behind that blocks it.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    MediaLibrary lib(path.toStdString());
    QVERIFY(lib.open());
    QCOMPARE(lib.trackByPath("/keep/me.mp3").title, std::string("Keep Me"));
}

// The helper takes "exclusive" as BEGIN EXCLUSIVE in exclusive locking mode and "write" as BEGIN
// IMMEDIATE. The second only keeps other writers out, yet open() has to refuse the file in both
// cases.
void MediaLibraryFileSafetyTest::lockedFileIsRefusedAndKept_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("exclusive lock") << "exclusive";
    QTest::newRow("open write transaction") << "write";
}

void MediaLibraryFileSafetyTest::lockedFileIsRefusedAndKept() {
    QFETCH(QString, how);
    const QString path = makeLibrary("locked-" + how);
    QVERIFY(!path.isEmpty());
    const QByteArray before = fileDigest(path);

    QProcess locker;
    locker.start(LIBRARY_TOOL, {"lock", path, how});
    // The helper prints "locked" only once it holds the lock. Opening without this wait could get
    // in first and succeed.
    QVERIFY(locker.waitForReadyRead(10000));
    QCOMPARE(locker.readLine().trimmed(), QByteArray("locked"));

    {
        MediaLibrary lib(path.toStdString());
        QVERIFY(!lib.open());
        QVERIFY2(QString::fromStdString(lib.lastError()).contains("locked"), lib.lastError().c_str());
    }
    // Taken while the lock is still held, so it shows what the failed open() did and not what the
    // helper does as it ends.
    QCOMPARE(fileDigest(path), before);

    // The end of its input is the helper's signal to roll back and close the file.
    locker.closeWriteChannel();
    QVERIFY(locker.waitForFinished(10000));
    MediaLibrary lib(path.toStdString());
    QVERIFY(lib.open());
    QCOMPARE(lib.trackCount(), 1);
    QCOMPARE(lib.getSetting("audio/device", ""), std::string("2"));
}

void MediaLibraryFileSafetyTest::killedImportKeepsCommittedBatches() {
    const QString path = TestEnvironment::makeDir("killed") + "/library.db";
    QProcess importer;
    // 10000 rows in batches of 100, with 2 ms of pause after each commit. When 3000 rows are
    // reported, 70 batches and at least 140 ms of pauses are still to come, which leaves time for
    // the kill to land in the middle.
    importer.start(LIBRARY_TOOL, {"import", path, "10000", "100", "2000"});
    QVERIFY(importer.waitForStarted(10000));

    int committed = 0;
    // Holds an unfinished line until the rest arrives. If a read ended after "committed 31",
    // parsing at once would give 31 instead of 3100.
    QByteArray pending;
    auto readLines = [&] {
        pending += importer.readAllStandardOutput();
        int newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(newline).trimmed();
            pending.remove(0, newline + 1);
            if (line.startsWith("committed ")) committed = line.mid(10).toInt();
        }
    };
    // Also ends when the helper stops by itself, for instance after a failed insert; the checks on
    // exit status and count then report it.
    while (committed < 3000 && importer.state() == QProcess::Running) {
        importer.waitForReadyRead(5000);
        readLines();
    }
    importer.kill();  // SIGKILL
    QVERIFY(importer.waitForFinished(10000));
    // Reads what was still in the pipe when the process died, so that committed is the last number
    // it managed to print.
    readLines();
    QCOMPARE(importer.exitStatus(), QProcess::CrashExit);
    QVERIFY2(committed >= 3000 && committed < 10000, qPrintable(QString::number(committed)));

    {
        RawDb raw(path);
        QCOMPARE(raw.scalar("PRAGMA integrity_check"), QString("ok"));
        const qint64 rows = raw.number("SELECT count(*) FROM tracks");
        // May be more than was reported: the kill can fall between a commit and its output. With
        // 3000 reported, 3100 rows are fine and 2900 would be a lost batch.
        QVERIFY2(rows >= committed, qPrintable(QString("%1 rows, %2 committed").arg(rows).arg(committed)));
        QCOMPARE(rows % 100, qint64(0));  // whole batches only
        // Every committed batch, and exactly the first rows in order.
        QCOMPARE(raw.number("SELECT max(id) FROM tracks"), rows);
        // Rows are numbered from 0, so after 3000 commits the last one is track02999, padded to
        // five digits as the helper writes it.
        QCOMPARE(raw.scalar(QString("SELECT title FROM tracks WHERE file_path = '/music/track%1.mp3'")
                                .arg(committed - 1, 5, 10, QChar('0'))),
                 QString("Imported number %1").arg(committed - 1));
        // This insert stores nothing. It is the full-text index's own check command and fails when
        // the index is damaged.
        QVERIFY2(raw.exec("INSERT INTO tracks_fts(tracks_fts) VALUES('integrity-check')"), qPrintable(raw.lastError()));
    }
    MediaLibrary lib(path.toStdString());
    QVERIFY(lib.open());
    // The first 100 rows have the artist "Batch 0". The limit of 200 is higher than that, so
    // surplus hits would show up.
    QCOMPARE(lib.searchTracks("batch 0", 200).size(), size_t(100));
}

// The arguments leave out the database path, which the test inserts after the first one. The flag
// selects which rows the worker should have left behind.
void MediaLibraryFileSafetyTest::killedDuringAnotherThreadsBatchKeepsReturnedWrites_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("abandoned");
    QTest::newRow("scoped batches") << QStringList{"batches", "scoped"} << false;
    QTest::newRow("begin and commit batches") << QStringList{"batches", "calls"} << false;
    QTest::newRow("a batch never committed") << QStringList{"abandon"} << true;
}

// A worker thread writes in batches (or opens one and never commits); the
// main thread's setting change and counted play, made meanwhile, must be on
// disk as soon as the calls return, whatever becomes of the worker's batch.
void MediaLibraryFileSafetyTest::killedDuringAnotherThreadsBatchKeepsReturnedWrites() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, abandoned);
    const QString path =
        TestEnvironment::makeDir(QString("gui-write-%1").arg(QTest::currentDataTag()).replace(' ', '-')) +
        "/library.db";
    QStringList args = arguments;
    // Turns "batches scoped" into "batches <path> scoped" and "abandon" into "abandon <path>", the
    // order the helper expects.
    args.insert(1, path);
    QProcess tool;
    tool.start(LIBRARY_TOOL, args);
    QVERIFY(tool.waitForStarted(10000));
    QByteArray output;
    while (!output.contains("gui write returned\n") && tool.state() == QProcess::Running) {
        tool.waitForReadyRead(10000);
        // Collected over all reads, so the marker is found even if it arrives in two pieces.
        output += tool.readAllStandardOutput();
    }
    tool.kill();  // SIGKILL, with the worker most likely inside a batch
    QVERIFY(tool.waitForFinished(10000));
    QVERIFY2(output.contains("gui write returned\n"), output.constData());
    QCOMPARE(tool.exitStatus(), QProcess::CrashExit);

    RawDb raw(path);
    QCOMPARE(raw.scalar("PRAGMA integrity_check"), QString("ok"));
    QCOMPARE(raw.scalar("SELECT value FROM app_settings WHERE key = 'gui/volume'"), QString("0.8"));
    // Row 1 is the track that the helper adds before its worker starts, and the play is counted on
    // it.
    QCOMPARE(raw.number("SELECT play_count FROM tracks WHERE id = 1"), qint64(1));
    if (abandoned) {
        // The batch left open was committed so that the writes could go
        // on; its row is kept, not rolled back.
        QCOMPARE(raw.number("SELECT count(*) FROM tracks WHERE file_path LIKE '/abandoned/%'"), qint64(1));
    } else {
        const qint64 rows = raw.number("SELECT count(*) FROM tracks WHERE file_path LIKE '/batch/%'");
        // At least 200, because the helper makes its main-thread writes only after two batches are
        // committed. A remainder would mean that one of those writes had committed the worker's
        // batch half-way.
        QVERIFY2(rows >= 200 && rows % 100 == 0, qPrintable(QString::number(rows)));  // whole batches only
    }
}

QLN_TEST_MAIN(MediaLibraryFileSafetyTest)
#include "MediaLibraryFileSafetyTest.moc"
