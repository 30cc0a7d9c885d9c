/*
 * Runs real folder scans and re-tags of a MediaLibrary over copies of one sample MP3, then checks
 * the reported counts, the signals and the rows left behind. A test gets a new database from
 * init(), fills a folder from freshDir(), starts a worker and waits in waitForFinish() until the
 * end has been delivered. Signal spies have to exist before the start, or early signals would be
 * missed. Tests that need the worker at a known point hold a LibraryTransaction on the main
 * thread: the worker stalls at the library until it is released, which makes cancelling, double
 * starts and vanishing files repeatable.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <memory>

#include "ScanTree.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Lower case and without dots here, but a scan also takes other spellings: scansTreeAndRescans()
// passes "MP3" and ".flac". No video extension is listed, so an .mp4 file would not count as audio
// in a scan with this list.
const std::vector<std::string> kExtensions = {"mp3", "flac", "ogg", "opus", "wav", "aac", "m4a", "wma", "aiff", "ape"};

// What one worker reported. The counts start at -1 so that a wait that ran out cannot pass for a
// scan that found nothing: a comparison with 0 fails.
struct ScanResult {
    int added = -1;
    int updated = -1;
    int removed = -1;
    // Pairs of files done and files in total, in the order they arrived.
    QList<QPair<int, int>> progress;
};

}  // namespace

class LibraryScanTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Path of the one MP3 that the tests copy; made once in initTestCase() and not changed
    // afterwards.
    QString sample_;
    std::unique_ptr<MediaLibrary> library_;
    // Never reset, so a database name is not used twice within a run and no rows carry over from
    // an earlier test.
    int dbCounter_ = 0;

    // The QVERIFY only leaves this helper, not its caller; the failure is still recorded for the
    // running test.
    void newLibrary() {
        library_ =
            std::make_unique<MediaLibrary>(QString("%1/lib%2.db").arg(dir_.path()).arg(++dbCounter_).toStdString());
        QVERIFY(library_->open());
    }

    // Empties the folder first, because data rows share names: badInput() asks for "keep" once per
    // row and counts on finding no tracks in it.
    QString freshDir(const QString& name) {
        const QString path = dir_.path() + "/" + name;
        QDir(path).removeRecursively();
        QDir().mkpath(path);
        return path;
    }

    // Runs one worker to its end and collects what it reported.
    ScanResult waitForFinish(QSignalSpy& finished, QSignalSpy& progress) {
        // Returned unchanged, with its -1 counts, when no end arrives in time.
        ScanResult result;
        if (!waitForCount(finished, 1, 30000)) return result;
        // Taking the entry out leaves the spy empty, so a test can check afterwards that no second
        // end follows, as startWhileBusyIsDropped() does.
        const QList<QVariant> args = finished.takeFirst();
        result.added = args[0].toInt();
        result.updated = args[1].toInt();
        result.removed = args[2].toInt();
        for (const QList<QVariant>& p : progress) result.progress << qMakePair(p[0].toInt(), p[1].toInt());
        progress.clear();
        return result;
    }

    // Starts a scan and blocks until its end, running the event loop meanwhile. The spies live for
    // this call only, so the signals of one scan cannot be counted in the next.
    ScanResult scan(const QStringList& roots, const std::vector<std::string>& extensions = kExtensions) {
        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);
        QSignalSpy progress(library_.get(), &MediaLibrary::scanProgress);
        library_->startScan(ScanTree::std(roots), extensions);
        return waitForFinish(finished, progress);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        sample_ = ScanTree::sampleMp3(dir_.path());
        QVERIFY(!sample_.isEmpty());
    }

    // Runs before every test function and, for those with data, before every row.
    void init() { newLibrary(); }
    // Destroys the library even after a failed check, so a worker still running is joined before
    // the next test begins.
    void cleanup() { library_.reset(); }

    void classifiesExtensions_data() {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("category");
        QTest::newRow("audio") << ".mp3"
                               << "audio";
        QTest::newRow("video") << ".mkv"
                               << "video";
        QTest::newRow("image") << ".heic"
                               << "image";
        // The list passed in is consulted before the built-in video kinds: with ".mp4" in it the
        // answer is audio, while ".mkv", which is not in it, stays video.
        QTest::newRow("audio wins over video") << ".mp4"
                                               << "audio";
        QTest::newRow("unknown") << ".txt"
                                 << "";
        // The comparison is exact. ".MP3" matches nothing and gives an empty category, so a caller
        // has to lower the extension first.
        QTest::newRow("case is already lowered") << ".MP3"
                                                 << "";
    }
    void classifiesExtensions() {
        QFETCH(QString, extension);
        QFETCH(QString, category);
        QCOMPARE(QString::fromStdString(MediaLibrary::classifyMediaFile(extension.toStdString(), {".mp3", ".mp4"})),
                 category);
    }

    void cloudAndSkippedPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("dropbox") << "/home/x/Dropbox/Music" << true << false;
        QTest::newRow("cloud case-sensitive") << "/home/x/dropbox/Music" << false << false;
        QTest::newRow("mac volume") << "/Volumes/Share/a" << true << false;
        QTest::newRow("smb url") << "smb://server/music" << true << false;
        QTest::newRow("plain") << "/home/x/Music" << false << false;
        QTest::newRow("node_modules") << "/home/x/proj/node_modules" << false << true;
        QTest::newRow(".git") << "/home/x/Music/.git" << false << true;
        // Only the folder itself is judged by its name, not its parents. A walk that stops at .git
        // never gets to the folders below it, so /home/x/.git/Music need not match.
        QTest::newRow("git in the middle") << "/home/x/.git/Music" << false << false;
        QTest::newRow("venv exact") << "/home/x/venv" << false << true;
        QTest::newRow("venv upper case") << "/home/x/Venv" << false << false;
        // Unlike the .git rows, this one matches on a part in the middle of the path: the folder's
        // own name, github.com, would not be skipped.
        QTest::newRow("go module cache") << "/home/x/go/pkg/mod/github.com" << false << true;
        QTest::newRow("go sum db") << "/home/x/go/pkg/sumdb" << false << true;
    }
    void cloudAndSkippedPaths() {
        QFETCH(QString, path);
        QFETCH(bool, cloud);
        QFETCH(bool, skipped);
        QCOMPARE(MediaLibrary::isCloudSyncedPath(path.toStdString()), cloud);
        QCOMPARE(MediaLibrary::shouldSkipDirectory(path.toStdString()), skipped);
    }

    // 250 files into an empty library: progress every 100 files, counts by
    // kind, skipped folders and odd names passed over; a rescan writes
    // nothing, a touched file is updated, a deleted file keeps its row.
    void scansTreeAndRescans() {
        const QString root = freshDir("tree");
        QStringList files = ScanTree::audioFiles(sample_, root, 248);
        QCOMPARE(files.size(), 248);
        // Upper.Mp3 and x.FLAC bring the 248 copies to the expected 250 and show that the case of
        // a file's extension does not matter.
        QVERIFY(QFile::copy(sample_, root + "/Upper.Mp3"));
        QVERIFY(QFile::copy(sample_, root + "/sub1/x.FLAC"));  // MP3 inside: TagLib finds out
        QDir().mkpath(root + "/node_modules/pkg");
        QVERIFY(QFile::copy(sample_, root + "/node_modules/pkg/song.mp3"));
        QDir().mkpath(root + "/.git/objects");
        QVERIFY(QFile::copy(sample_, root + "/.git/objects/hidden.mp3"));
        QVERIFY(QFile::copy(sample_, root + "/sub2/.mp3"));  // no extension
        QVERIFY(ScanTree::touch(root + "/clip.mkv", "x"));
        // MP4 is not among the extensions this scan asks for, so it counts as video. Together with
        // clip.mkv that makes the 2 in the summary; cover.jpg is the 1 image, and notes.txt shows
        // up in no count.
        QVERIFY(ScanTree::touch(root + "/sub3/movie.MP4", "x"));
        QVERIFY(ScanTree::touch(root + "/cover.jpg", "x"));
        QVERIFY(ScanTree::touch(root + "/notes.txt", "x"));
        // A link to a folder that holds music. If its files were added under the link's path as
        // well, the total would rise above 250.
        QVERIFY(QFile::link(root + "/sub1", root + "/sub4/link-to-sub1"));

        QSignalSpy found(library_.get(), &MediaLibrary::scanFileFound);
        QSignalSpy changed(library_.get(), &MediaLibrary::libraryChanged);
        QSignalSpy started(library_.get(), &MediaLibrary::scanStarted);
        // Mixed case and a leading dot on purpose: both spellings must select the same files as
        // "mp3" and "flac".
        const ScanResult first = scan({root}, {"MP3", ".flac"});
        QCOMPARE(started.count(), 1);
        QCOMPARE(first.added, 250);
        QCOMPARE(first.updated, 0);
        QCOMPARE(first.removed, 0);
        // A report follows every 100 files and one more closes the scan, hence 100, 200 and 250
        // for 250 files.
        QCOMPARE(first.progress, (QList<QPair<int, int>>{{100, 250}, {200, 250}, {250, 250}}));
        QVERIFY(waitForCount(changed, 1));
        // The last scanFileFound carries no path but the totals: audio, video and image files, in
        // that order.
        const QList<QVariant> summary = found.last();
        QCOMPARE(summary[0].toString(), QString());
        QCOMPARE(summary[1].toString(), QString("summary"));
        QCOMPARE(summary[2].toInt(), 250);
        QCOMPARE(summary[3].toInt(), 2);
        QCOMPARE(summary[4].toInt(), 1);
        QCOMPARE(library_->trackCount(), 250);
        QVERIFY(library_->trackByPath((root + "/Upper.Mp3").toStdString()).id != 0);
        // An id of 0 means that there is no row for the path.
        QCOMPARE(library_->trackByPath((root + "/node_modules/pkg/song.mp3").toStdString()).id, 0);
        QCOMPARE(library_->trackByPath(files[0].toStdString()).title, std::string("Sample"));

        // Only mp3 this time, so x.FLAC is outside the rescan. Its row stays all the same, as the
        // final count of 250 shows.
        const ScanResult again = scan({root}, {"mp3"});
        QCOMPARE(again.added, 0);
        QCOMPARE(again.updated, 0);

        // The content stays the same; a different modification time alone is enough for the file
        // to be read again.
        QVERIFY(ScanTree::shiftMtime(files[5], 10));
        QVERIFY(QFile::remove(files[6]));
        const ScanResult touched = scan({root}, {"mp3"});
        QCOMPARE(touched.added, 0);
        QCOMPARE(touched.updated, 1);
        QVERIFY(library_->trackByPath(files[6].toStdString()).id != 0);
        // Still 250: a scan neither drops the row of the deleted files[6] nor adds a second one
        // for the touched files[5].
        QCOMPARE(library_->trackCount(), 250);
    }

    // A row without a title is filled again; rating and play counts stay.
    void rescanKeepsUserColumns() {
        const QString root = freshDir("user");
        const QStringList files = ScanTree::audioFiles(sample_, root, 2);
        QCOMPARE(scan({root}).added, 2);
        const TrackRecord row = library_->trackByPath(files[0].toStdString());
        library_->setTrackRating(row.id, 4);
        library_->recordTrackPlay(row.id);
        // Takes the file's own tags and clears just the title, so the empty title is the only
        // reason for the rescan to read the file again. The file on disk is not changed.
        TrackTags blank;
        TagIO().readTags(files[0].toStdString(), blank, false);
        blank.title.clear();
        library_->updateTrackTags(row.id, blank);
        const ScanResult result = scan({root});
        QCOMPARE(result.updated, 1);
        const TrackRecord after = library_->trackById(row.id);
        QCOMPARE(after.title, std::string("Sample"));
        QCOMPARE(after.rating, 4);
        QCOMPARE(after.play_count, 1);
    }

    // The second root lies inside the first, so the files in sub0 can be reached twice. They must
    // count once as added and not a second time as updated, which would show as more than 3 added
    // or as updates above 0.
    void nestedRootsAddOnce() {
        const QString root = freshDir("nested");
        ScanTree::audioFiles(sample_, root, 3);
        const ScanResult result = scan({root, root + "/sub0"});
        QCOMPARE(result.added, 3);
        QCOMPARE(result.updated, 0);
        QCOMPARE(library_->trackCount(), 3);
    }

    // A folder below "Dropbox" is announced once, with the root's path as the argument, and is
    // scanned like any other.
    void cloudFolderReportedAndScanned() {
        const QString root = freshDir("Dropbox/Music");
        ScanTree::audioFiles(sample_, root, 1);
        QSignalSpy cloud(library_.get(), &MediaLibrary::scanCloudDetected);
        QCOMPARE(scan({root}).added, 1);
        QCOMPARE(cloud.count(), 1);
        QCOMPARE(cloud.first().first().toString(), root);
    }

    // Bad input: each case is skipped or counted with a "[Scanner]" line, the
    // scan completes and the tracks already in the library stay.
    void badInput_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("line");
        QTest::newRow("corrupt tag frames") << "corrupt" << 1 << "[Scanner] no audio found";
        QTest::newRow("bogus extension") << "bogus" << 0 << "[Scanner] cannot read tags";
        QTest::newRow("unreadable file") << "unreadable" << 0 << "[Scanner] cannot read tags";
        QTest::newRow("symlink loop") << "loop" << 1 << "";
        QTest::newRow("name not utf-8") << "latin1" << 0 << "[Scanner] skipping file whose name is not valid UTF-8";
        QTest::newRow("empty folder") << "empty" << 0 << "";
        QTest::newRow("zero-byte file") << "zero" << 1 << "[Scanner] no audio found";
        QTest::newRow("deleted during scan") << "deleted" << 1 << "[Scanner] cannot read tags";
        QTest::newRow("root missing") << "missing" << 0 << "[Scanner] cannot open dir";
        QTest::newRow("root is a file") << "file" << 0 << "[Scanner] cannot open dir";
    }
    // Puts two good tracks in the library, builds one bad folder or root, scans it and checks that
    // the two tracks remain: the count must be 2 plus what the bad case adds. A file can be added
    // despite a complaint, as the corrupt and zero-byte rows expect.
    void badInput() {
        QFETCH(QString, kind);
        QFETCH(int, added);
        QFETCH(QString, line);
        const QString keep = freshDir("keep");
        QCOMPARE(scan({keep + "/none"}).added, 0);  // nothing there yet
        ScanTree::audioFiles(sample_, keep, 2);
        QCOMPARE(scan({keep}).added, 2);

        QString root = freshDir("bad-" + kind);
        QStringList roots{root};
        bool blockWorker = false;
        if (kind == "corrupt") {
            QFile file(root + "/frames.mp3");
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The length of 18 is given because the data holds zero bytes, at which a plain C
            // string would end. The tag header and its TIT2 frame claim far more data than the 82
            // bytes that are written.
            file.write(QByteArray("ID3\x03\x00\x00\x7f\x7f\x7f\x7fTIT2\x7f\xff\xff\xff", 18) + QByteArray(64, '\xff'));
        } else if (kind == "bogus") {
            QVERIFY(ScanTree::touch(root + "/readme.flac", "this is text"));
        } else if (kind == "unreadable") {
            // File permissions do not stop root, so the expected read error would not occur.
            if (geteuid() == 0) QSKIP("root reads every file");
            QVERIFY(QFile::copy(sample_, root + "/locked.mp3"));
            QVERIFY(QFile::setPermissions(root + "/locked.mp3", QFileDevice::Permissions()));
        } else if (kind == "loop") {
            QVERIFY(QFile::copy(sample_, root + "/a.mp3"));
            // The link leads back to its own folder. The walk has to end, and a.mp3 has to be
            // added once rather than again as self/a.mp3.
            QVERIFY(QFile::link(root, root + "/self"));
        } else if (kind == "latin1") {
            const QByteArray name = QFile::encodeName(root) + "/caf\xe9.mp3";
            // Made with the system call because the name is raw bytes: a lone 0xE9 is not valid
            // UTF-8 and would not survive the way through a QString.
            QVERIFY(::link(QFile::encodeName(sample_).constData(), name.constData()) == 0);
        } else if (kind == "zero") {
            QVERIFY(ScanTree::touch(root + "/zero.mp3"));
        } else if (kind == "deleted") {
            ScanTree::audioFiles(sample_, root, 2);
            blockWorker = true;
        } else if (kind == "missing") {
            // Here and in the next case the root itself cannot be opened as a folder; the scan
            // still has to finish with 0 added.
            roots = QStringList{root + "/not-there"};
        } else if (kind == "file") {
            roots = QStringList{sample_};
        }

        // Begins after the setup, so the text checked below comes from this scan and not from the
        // two that filled "keep".
        StderrCapture capture;
        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);
        QSignalSpy progress(library_.get(), &MediaLibrary::scanProgress);
        QSignalSpy found(library_.get(), &MediaLibrary::scanFileFound);
        if (blockWorker) {
            // The worker finds both files, then waits for the library while
            // one of them disappears.
            auto batch = std::make_unique<LibraryTransaction>(*library_);
            library_->startScan(ScanTree::std(roots), kExtensions);
            // The summary tells that the walk is over and both files are on the worker's list.
            // Removing the file sooner could hide it from the walk, and then no read error would
            // be reported.
            QVERIFY(waitUntil([&] { return !found.isEmpty() && found.last()[1].toString() == "summary"; }));
            QVERIFY(QFile::remove(root + "/sub1/deeper1/track001.mp3"));
            // Released only after the removal; otherwise the worker could read the file while it
            // is still there.
            batch.reset();
        } else {
            library_->startScan(ScanTree::std(roots), kExtensions);
        }
        const ScanResult result = waitForFinish(finished, progress);
        const QString err = capture.text();
        QCOMPARE(result.added, added);
        QCOMPARE(result.removed, 0);
        if (!line.isEmpty()) QVERIFY2(err.contains(line), qPrintable(err));
        QCOMPARE(library_->trackCount(), 2 + added);
        // Removed by its raw bytes too, since a QString path cannot name it.
        if (kind == "latin1") ::unlink((QFile::encodeName(root) + "/caf\xe9.mp3").constData());
    }

    // A start while a worker runs is dropped without a word.
    void startWhileBusyIsDropped() {
        const QString root = freshDir("busy");
        ScanTree::audioFiles(sample_, root, 3);
        QSignalSpy started(library_.get(), &MediaLibrary::scanStarted);
        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);
        QSignalSpy progress(library_.get(), &MediaLibrary::scanProgress);
        {
            LibraryTransaction hold(*library_);  // keeps the worker from finishing
            library_->startScan({root.toStdString()}, kExtensions);
            // Scans and re-tags share one worker, so a re-tag is refused during a scan just as a
            // second scan is.
            library_->startRetagAll();
            library_->startScan({root.toStdString()}, kExtensions);
            QVERIFY(library_->isScanning());
        }
        QCOMPARE(waitForFinish(finished, progress).added, 3);
        QCOMPARE(started.count(), 1);
        // Gives the event loop time to deliver a second end, had one of the dropped starts run.
        // waitForFinish() already took the first end out, so the spy must stay empty.
        QTest::qWait(50);
        QCOMPARE(finished.count(), 0);
    }

    // The library is busy until scanFinished has been delivered: a start in
    // between is refused, so a caller that reads isScanning() first knows
    // whether its scan runs, and a scan's end never arrives after the next
    // one's start.
    void busyUntilTheEndIsDelivered() {
        const QString root = freshDir("order");
        ScanTree::audioFiles(sample_, root, 1);
        QStringList events;
        // Declared after events and so destroyed before it, which cuts the connections while the
        // list that the lambdas write to still exists.
        QObject listener;
        connect(library_.get(), &MediaLibrary::scanStarted, &listener, [&] { events << "started"; });
        connect(library_.get(), &MediaLibrary::scanFinished, &listener, [&] { events << "finished"; });
        library_->startScan({root.toStdString()}, kExtensions);
        // Time for the worker to end without the event loop running: its
        // end waits in the queue.
        QThread::msleep(300);
        QVERIFY(library_->isScanning());
        // Refused although the worker has had time to end. Had it been accepted, another "started"
        // would stand before the first "finished" and the final comparison would fail.
        library_->startScan({root.toStdString()}, kExtensions);
        QVERIFY(waitUntil([&] { return events.size() >= 2; }));
        QVERIFY(!library_->isScanning());
        library_->startScan({root.toStdString()}, kExtensions);
        QVERIFY(waitUntil([&] { return events.size() >= 4; }));
        QCOMPARE(events, (QStringList{"started", "finished", "started", "finished"}));
    }

    void cancelStopsTheScan() {
        const QString root = freshDir("cancel");
        ScanTree::audioFiles(sample_, root, 50);
        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);
        QSignalSpy progress(library_.get(), &MediaLibrary::scanProgress);
        {
            LibraryTransaction hold(*library_);  // the worker waits at its first file
            library_->startScan({root.toStdString()}, kExtensions);
            library_->cancelScan();
        }
        const ScanResult result = waitForFinish(finished, progress);
        // One file at most: the worker may finish the file it was waiting with, but must not go on
        // to the other 49.
        QVERIFY(result.added <= 1);
        QCOMPARE(result.updated, 0);
        QVERIFY(!library_->isScanning());
        QVERIFY(library_->trackCount() <= 1);
        // With 50 files the 100-file step is never reached, so this single report is the closing
        // one, sent after a cancel as well. Its first number is the files done, not the total.
        QCOMPARE(result.progress.size(), 1);
        QVERIFY(result.progress[0].first <= 1);
    }

    // Passes when reset() comes back: a worker that ignored the shutdown would leave the join
    // hanging. The new library then opens on a database file of its own.
    void closingDuringScanReturns() {
        const QString root = freshDir("close");
        ScanTree::audioFiles(sample_, root, 100);
        library_->startScan({root.toStdString()}, kExtensions);
        library_.reset();  // joins the worker after its file in hand
        newLibrary();
    }

    // The re-tag reads every track again; unreadable files keep their rows.
    void retagRereadsEveryTrack() {
        const QString root = freshDir("retag");
        const QStringList files = ScanTree::audioFiles(sample_, root, 120);
        QCOMPARE(scan({root}).added, 120);
        TrackTags tags;
        // Reads the full tags first, so that writeTags() gets the file's other values back along
        // with the two changed ones.
        QVERIFY(TagIO().readTags(files[0].toStdString(), tags, false));
        tags.title = "Renamed";
        tags.composer = "Someone";
        QVERIFY(TagIO().writeTags(files[0].toStdString(), tags));
        QVERIFY(QFile::remove(files[1]));

        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);
        QSignalSpy progress(library_.get(), &MediaLibrary::scanProgress);
        QSignalSpy changed(library_.get(), &MediaLibrary::libraryChanged);
        library_->startRetagAll();
        const ScanResult result = waitForFinish(finished, progress);
        QCOMPARE(result.added, 0);
        // 120 rows less the one whose file was removed. That row keeps its old title, checked at
        // the end.
        QCOMPARE(result.updated, 119);
        // A re-tag reports only at the 100-file steps, without the closing report that a scan
        // sends.
        QCOMPARE(result.progress, (QList<QPair<int, int>>{{100, 120}}));
        QVERIFY(waitForCount(changed, 1));
        QCOMPARE(library_->trackByPath(files[0].toStdString()).title, std::string("Renamed"));
        QCOMPARE(library_->trackByPath(files[0].toStdString()).composer, std::string("Someone"));
        QCOMPARE(library_->trackByPath(files[1].toStdString()).title, std::string("Sample"));
    }
};

QLN_TEST_MAIN(LibraryScanTest)
#include "LibraryScanTest.moc"
