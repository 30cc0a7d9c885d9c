// Getting music into the library and into categories: drops onto the tree,
// the assignment that waits for scans, the library and category actions.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>

#include <memory>

#include "LibraryFixtures.h"
#include "ScanTree.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/LibraryCategoryPanel.h"

using namespace qln;
using namespace qln::test;

namespace {

// Matches the stored name, because the visible text also carries the count, as in "Music  (3)".
// The iterator takes a non-const tree, hence the cast; nothing is modified.
QTreeWidgetItem* itemNamed(const QTreeWidget* tree, const QString& name) {
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it)
        if ((*it)->data(0, LibraryCategoryPanel::NameRole).toString() == name) return *it;
    return nullptr;
}

// The caller owns the result. drop() takes it over, and tests that send single events keep it in a
// unique_ptr or on the stack for as long as the drag lasts.
QMimeData* fileDrag(const QStringList& paths) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

// Takes the URLs unchanged, for drags that local paths cannot express, such as remote or empty
// URLs.
QMimeData* urlDrag(const QList<QUrl>& urls) {
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
}

}  // namespace

// Drags are imitated by sending events to the tree's viewport of a visible panel, and scans run in
// the background, so results are awaited through signals or polling. ScriptedPrompts records the
// dialogs and supplies their answers, and it has to exist before the action that would open one.
// Each slot gets a new library and panel from init().
class LibraryCategoryDropTest : public QObject {
    Q_OBJECT

    QString sample_;
    // Declared before the panel, which holds a raw pointer to it, so that the panel is destroyed
    // first.
    std::unique_ptr<MediaLibrary> library_;
    std::unique_ptr<LibraryCategoryPanel> panel_;
    // Shared by the database names and newDir(), so no two names collide: a first slot gets
    // library1.db, and its first folder ends in -2.
    int counter_ = 0;

    QWidget* viewport() const { return panel_->tree()->viewport(); }
    // The centre of the row in viewport coordinates, the same ones the drag events use. An unknown
    // name gives a point outside every row.
    QPoint at(const QString& name) const {
        QTreeWidgetItem* item = itemNamed(panel_->tree(), name);
        return item ? panel_->tree()->visualItemRect(item).center() : QPoint(-1, -1);
    }
    // Four pixels above the bottom edge. This is free of rows only because init() makes the panel
    // tall enough for the whole tree and more.
    QPoint emptySpace() const { return QPoint(20, viewport()->height() - 4); }

    // Events as a real drag sends them: Qt hands moves and the drop only to
    // the widget that accepted the drag's entry.
    bool enter(const QMimeData* data) {
        // The entry position is arbitrary; the tests judge the entry by its data alone.
        // sendEvent() is synchronous, so the verdict can be read from the event right away.
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &event);
        return event.isAccepted();
    }
    bool move(const QMimeData* data, const QPoint& pos) {
        QDragMoveEvent event(pos, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &event);
        return event.isAccepted();
    }
    void leave() {
        // Ends a drag that was accepted but not dropped, so that the next entry starts afresh.
        QDragLeaveEvent event;
        QApplication::sendEvent(viewport(), &event);
    }
    // Enters, drops and lets the assignment run; whether the drop was taken.
    bool drop(QMimeData* data, const QPoint& pos) {
        // Keeps the data alive until the events have been handled, and frees it on the early
        // return as well.
        std::unique_ptr<QMimeData> owned(data);
        if (!enter(data)) return false;
        QDropEvent event(QPointF(pos), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &event);
        // Runs what the drop has posted to the event loop, so callers can check prompts and counts
        // as soon as this returns.
        QCoreApplication::processEvents();
        if (!event.isAccepted()) leave();
        return event.isAccepted();
    }
    // The running number keeps folders apart even when slots or data rows ask for the same name.
    QString newDir(const QString& name) { return TestEnvironment::makeDir(QString("%1-%2").arg(name).arg(++counter_)); }
    void scanInto(const QString& folder) {
        // The spy is connected before the scan starts, so the end of a very quick scan cannot be
        // missed.
        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);
        library_->startScan({folder.toStdString()}, {".mp3"});
        QVERIFY(finished.wait(20000));
    }
    // Reads the library and not the tree, so it shows what was really linked. A result of -1 means
    // there is no such category, while 0 means an empty one.
    int inCategory(const QString& name) {
        for (const LibraryCategory& c : library_->libraryCategories())
            if (QString::fromStdString(c.name) == name) return c.track_count;
        return -1;
    }
    int64_t categoryId(const QString& name) {
        QTreeWidgetItem* item = itemNamed(panel_->tree(), name);
        return item ? item->data(0, Qt::UserRole).toLongLong() : -1;
    }
    // Both conditions are needed: a batch can still be waiting at a moment when no scan is
    // running. The result is false if that lasts beyond 20 seconds.
    bool idle() {
        return waitUntil([&] { return !library_->isScanning() && panel_->pendingFileCount() == 0; }, 20000);
    }

private slots:
    // Runs once before all slots. The sample is only a source for copies, so the slots can share
    // it.
    void initTestCase() {
        sample_ = ScanTree::sampleMp3(TestEnvironment::makeDir("sample"));
        QVERIFY(!sample_.isEmpty());
    }
    void init() {
        library_ = std::make_unique<MediaLibrary>(
            QString("%1/library%2.db").arg(TestEnvironment::appDir()).arg(++counter_).toStdString());
        QVERIFY(library_->open());
        panel_ = std::make_unique<LibraryCategoryPanel>(library_.get());
        // Row rectangles and the empty space below them are only usable once the tree has a real
        // size and is shown.
        panel_->resize(240, 700);
        panel_->show();
    }
    void cleanup() {
        // A scan or a waiting batch still uses both objects, so everything has to come to rest
        // before they are destroyed.
        QVERIFY(idle());
        panel_.reset();
        library_.reset();
    }

    void knownFilesAreAssignedAtOnce() {
        const QString root = newDir("known");
        const QStringList files = ScanTree::audioFiles(sample_, root, 3);
        // Puts the files into the library beforehand, so the drops below can link them without a
        // scan and report "Files Added".
        scanInto(root);
        ScriptedPrompts prompts;
        // The same files written loosely are found all the same.
        QString loose = files[1];
        // Turns /sub1/x.mp3 into /sub1//x.mp3, and the next replacement adds a "./" step. Both
        // name the same files, so paths must be normalised before they are looked up.
        loose.replace("/sub1/", "/sub1//");
        QString dotted = files[2];
        dotted.replace("/sub2/", "/sub2/./");
        QVERIFY(drop(fileDrag({files[0], loose, dotted}), at("Music")));
        QCOMPARE(prompts.kinds(), QStringList{"information"});
        QCOMPARE(prompts.calls()[0].title, QString("Files Added"));
        QCOMPARE(prompts.calls()[0].text, QString("3 track(s) assigned to \"Music\"."));
        QCOMPARE(itemNamed(panel_->tree(), "Music")->text(0), QString("Music  (3)"));
        // Dropping on a category also makes it the current one.
        QCOMPARE(panel_->currentCategoryId(), categoryId("Music"));

        // A folder and a file inside it: counted twice, linked once.
        prompts.clear();
        QVERIFY(drop(fileDrag({root, files[0]}), at("Ads")));
        // The folder expands to 3 files and the single file adds 1, so the report says 4, while
        // the category ends up with 3 links.
        QCOMPARE(prompts.calls().value(0).text, QString("4 track(s) assigned to \"Ads\"."));
        QCOMPARE(inCategory("Ads"), 3);
    }

    void newFolderIsScannedThenAssigned() {
        const QString root = newDir("fresh");
        ScanTree::audioFiles(sample_, root, 10);
        ScriptedPrompts prompts;
        QSignalSpy changed(panel_.get(), &LibraryCategoryPanel::categoriesChanged);
        QSignalSpy requested(panel_.get(), &LibraryCategoryPanel::libraryScanRequested);
        QVERIFY(drop(fileDrag({root}), at("Jingles")));
        // The report comes first, while the files are still unknown to the library: 0 assigned now
        // and 10 left for the scan.
        QCOMPARE(prompts.calls().value(0).title, QString("Scanning…"));
        QCOMPARE(prompts.calls().value(0).text,
                 QString("0 track(s) assigned immediately.\n10 new file(s) are being scanned into the library and will "
                         "be assigned to \"Jingles\" automatically when done."));
        QVERIFY(waitUntil([&] { return inCategory("Jingles") == 10; }, 20000));
        // The tree is refreshed separately from the links in the library, so its label gets a wait
        // of its own.
        QVERIFY(waitUntil([&] { return itemNamed(panel_->tree(), "Jingles")->text(0) == "Jingles  (10)"; }));
        // The end of the scan brings no second report.
        QCOMPARE(prompts.calls().size(), 1);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(requested.count(), 0);  // only the library actions announce their scans
    }

    void refusedDragsAndDrops() {
        const QString root = newDir("refused");
        const QStringList files = ScanTree::audioFiles(sample_, root, 1);
        QVERIFY(ScanTree::touch(root + "/notes.txt", "text"));
        QDir().mkpath(root + "/empty");
        ScriptedPrompts prompts;

        QMimeData ids;
        // This drag carries track ids and no URLs, so the panel has nothing to take from it.
        ids.setData("application/x-quillon-track-ids", "1\n2\n");
        QVERIFY(!enter(&ids));
        const std::unique_ptr<QMimeData> text(fileDrag({root + "/notes.txt"}));
        QVERIFY(!enter(text.get()));
        const std::unique_ptr<QMimeData> mixed(fileDrag({root + "/notes.txt", files[0]}));
        // One audio file among others is enough for the entry to be accepted.
        QVERIFY(enter(mixed.get()));
        leave();
        const std::unique_ptr<QMimeData> folder(fileDrag({root + "/empty"}));
        // A folder is let in without regard to its contents; whether it holds any audio is settled
        // after the drop.
        QVERIFY(enter(folder.get()));
        leave();

        // The files themselves are acceptable, so the entry succeeds and it is the target that
        // gets refused: "All Tracks" and the space below the rows are not categories to assign to.
        QVERIFY(!drop(fileDrag(files), at("All Tracks")));
        QVERIFY(!drop(fileDrag(files), emptySpace()));
        // A folder without audio files: accepted, and nothing else.
        QSignalSpy started(library_.get(), &MediaLibrary::scanStarted);
        QVERIFY(drop(fileDrag({root + "/empty", root + "/notes.txt"}), at("Music")));
        QVERIFY(prompts.calls().isEmpty());
        QCOMPARE(started.count(), 0);
        QCOMPARE(inCategory("Music"), 0);
    }

    void dragOverCategoriesLeavesTheLastCurrent() {
        QSignalSpy selected(panel_.get(), &LibraryCategoryPanel::categorySelected);
        const std::unique_ptr<QMimeData> data(fileDrag({sample_}));
        QVERIFY(enter(data.get()));
        // Hovering makes the row under the cursor current without announcing a selection. The two
        // refused positions leave "Ads" current, and cancelling the drag does not bring back the
        // earlier row.
        QVERIFY(move(data.get(), at("Music")));
        QVERIFY(move(data.get(), at("Ads")));
        QVERIFY(!move(data.get(), at("All Tracks")));
        QVERIFY(!move(data.get(), emptySpace()));
        leave();  // cancelled
        QCOMPARE(panel_->currentCategoryId(), categoryId("Ads"));
        QCOMPARE(selected.count(), 0);
    }

    // The second batch's scan waits for the first; both end linked.
    void twoBatchesInQuickSuccession() {
        const QString first = newDir("first");
        const QString second = newDir("second");
        ScanTree::audioFiles(sample_, first, 4);
        ScanTree::audioFiles(sample_, second, 3);
        ScriptedPrompts prompts;
        QSignalSpy started(library_.get(), &MediaLibrary::scanStarted);
        // Called directly, without a drop, so that the second batch arrives while the scan for the
        // first is still running.
        panel_->assignFilesToCategory(categoryId("Ads"), LibraryCategoryPanel::collectAudioFiles(first));
        panel_->assignFilesToCategory(categoryId("Sweepers"), LibraryCategoryPanel::collectAudioFiles(second));
        // The first scan has been started by the time the call returns, and the second batch must
        // not start another beside it.
        QCOMPARE(started.count(), 1);
        QVERIFY(waitUntil([&] { return inCategory("Ads") == 4 && inCategory("Sweepers") == 3; }, 20000));
        QCOMPARE(started.count(), 2);
        // One report per batch, given when it is queued; finishing the scans adds none.
        QCOMPARE(prompts.calls().size(), 2);
    }

    // A scan started elsewhere that adds the batch's files settles it; a
    // library action refused while busy starts (and is announced) after.
    void scansStartedElsewhere() {
        const QString root = newDir("elsewhere");
        const QStringList files = ScanTree::audioFiles(sample_, root, 3);
        const QString later = newDir("later");
        ScanTree::audioFiles(sample_, later, 2);
        ScriptedPrompts prompts;
        QSignalSpy started(library_.get(), &MediaLibrary::scanStarted);
        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);
        QSignalSpy requested(panel_.get(), &LibraryCategoryPanel::libraryScanRequested);
        {
            LibraryTransaction hold(*library_);  // the outside scan cannot write until released
            library_->startScan({root.toStdString()}, {".mp3"});
            // These files belong to the folder already being scanned, so the batch waits for that
            // scan instead of asking for its own.
            panel_->assignFilesToCategory(categoryId("Music"), files);
            // Answers the folder dialog of the action below, which finds the library busy and has
            // to wait its turn.
            prompts.answer(later);
            panel_->onAddFolderToLibrary();
            // An action is announced when its scan starts and not when it is requested, so nothing
            // is emitted yet.
            QCOMPARE(requested.count(), 0);
            QCOMPARE(started.count(), 1);
        }
        QVERIFY(waitForCount(finished, 1, 20000));
        // The links are in place as soon as the outside scan has been reported finished, with no
        // further waiting.
        QCOMPARE(inCategory("Music"), 3);
        // The waiting library action now runs, with nothing left of the batch.
        QCOMPARE(started.count(), 2);
        QCOMPARE(requested.count(), 1);
        QVERIFY(waitForCount(finished, 2, 20000));
        // Three files from the outside scan and two from the postponed folder.
        QCOMPARE(library_->trackCount(), 5);
        QCOMPARE(panel_->pendingFileCount(), 0);
    }

    void libraryActions() {
        const QString root = newDir("actions");
        // The extension is matched without regard to case, and only the extension counts: the copy
        // named .alac below still holds the MP3 sample. The .mp4a file must be left out, although
        // its ending resembles two supported ones.
        QVERIFY(QFile::copy(sample_, root + "/SONG.MP3"));
        QDir().mkpath(root + "/b");
        QVERIFY(QFile::copy(sample_, root + "/b/tune.alac"));
        QVERIFY(QFile::copy(sample_, root + "/b/skip.mp4a"));
        ScriptedPrompts prompts;
        QSignalSpy requested(panel_.get(), &LibraryCategoryPanel::libraryScanRequested);
        QSignalSpy found(library_.get(), &MediaLibrary::scanFileFound);
        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);

        // A cancelled dialog must neither start nor announce a scan.
        prompts.cancel();
        panel_->onAddFolderToLibrary();
        QCOMPARE(requested.count(), 0);

        // The trailing slash must not end up in the stored paths, as the lookup by path below uses
        // a single one.
        prompts.answer(root + "/");
        panel_->onScanFolderForFiles();
        QCOMPARE(prompts.calls().last().title, QString("Scan Folder for Audio Files"));
        QCOMPARE(prompts.calls().last().options, int(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks));
        QCOMPARE(requested.count(), 1);
        QVERIFY(waitForCount(finished, 1, 20000));
        QCOMPARE(found.last()[1].toString(), QString("summary"));
        // The last notice of a scan is a summary with the number of files found: SONG.MP3 and
        // b/tune.alac make 2.
        QCOMPARE(found.last()[2].toInt(), 2);
        QVERIFY(library_->trackByPath((root + "/SONG.MP3").toStdString()).id > 0);

        // Files: their folders are scanned.
        prompts.answer(QStringList{root + "/b/tune.alac"});
        panel_->onAddFilesToLibrary();
        QCOMPARE(prompts.calls().last().kind, QString("openMany"));
        QCOMPARE(prompts.calls().last().text,
                 QString("Audio Files (*.mp3 *.flac *.ogg *.aac *.m4a *.wav *.opus *.wv *.ape *.aiff *.alac *.wma);;"
                         "All Files (*)"));
        QCOMPARE(requested.count(), 2);
        QVERIFY(waitForCount(finished, 2, 20000));
        // Choosing the one file scans folder b, where skip.mp4a is again passed over, which leaves
        // 1.
        QCOMPARE(found.last()[2].toInt(), 1);
    }

    void categoryActions() {
        const QString root = newDir("category");
        const QStringList files = ScanTree::audioFiles(sample_, root, 2);
        // The folder now holds four files, but the hidden one and the picture are not collected,
        // so collectAudioFiles() returns 2.
        QVERIFY(QFile::copy(sample_, root + "/.hidden.mp3"));
        QVERIFY(ScanTree::touch(root + "/cover.jpg"));
        // With the files already known, the category actions below can assign them at once and
        // report it without a scan.
        scanInto(root);
        const QString empty = newDir("noaudio");
        QVERIFY(ScanTree::touch(empty + "/readme.txt"));

        QCOMPARE(LibraryCategoryPanel::collectAudioFiles(root).size(), 2);
        // The category actions work on the current row and use its name in their dialog titles.
        panel_->tree()->setCurrentItem(itemNamed(panel_->tree(), "Sweepers"));
        ScriptedPrompts prompts;
        prompts.answer(empty);
        panel_->onAddFolderToCategory();
        QCOMPARE(prompts.calls().last().title, QString("No Audio Files"));
        QCOMPARE(prompts.calls().last().text, "No supported audio files found in:\n" + empty);

        prompts.answer(root);
        panel_->onAddFolderToCategory();
        // Calls are numbered over the whole slot: 0 is the first folder dialog, 1 the "No Audio
        // Files" report, 2 this dialog and 3 its report. The file dialog checked further down is
        // therefore number 4.
        QCOMPARE(prompts.calls()[2].title, QString("Add Folder to Category \"Sweepers\""));
        QCOMPARE(prompts.calls().last().text, QString("2 track(s) assigned to \"Sweepers\"."));

        prompts.answer(QStringList{files[0]});
        panel_->onAddFilesToCategory();
        QCOMPARE(prompts.calls()[4].title, QString("Add Files to Category \"Sweepers\""));
        QCOMPARE(prompts.calls().last().text, QString("1 track(s) assigned to \"Sweepers\"."));
        // The file was already linked through its folder, so it is reported again but the count
        // stays at 2.
        QCOMPARE(inCategory("Sweepers"), 2);
    }

    // Reports show names as written, never as markup.
    void reportsArePlainText() {
        const QString root = newDir("plain");
        const QStringList files = ScanTree::audioFiles(sample_, root, 1);
        scanInto(root);
        const int64_t id = library_->addLibraryCategory("<b>x</b>", "Custom", "#123456", 0);
        // The category was added directly to the library, so the tree has to be rebuilt to include
        // it.
        panel_->rebuildTree();
        QString shown;
        // Starts on a value other than the expected one, so the check fails if the label is never
        // found.
        Qt::TextFormat format = Qt::AutoText;
        // This slot uses the real message box and not scripted prompts. The callback runs while
        // the box is open, and accepting it lets the blocking call below return. The label is
        // found by the object name QMessageBox gives to its text.
        ModalDriver box([&](QDialog* dialog) {
            auto* label = dialog->findChild<QLabel*>("qt_msgbox_label");
            if (label) {
                shown = label->text();
                format = label->textFormat();
            }
            dialog->accept();
        });
        panel_->assignFilesToCategory(id, files);
        QVERIFY(box.done());
        QCOMPARE(shown, QString("1 track(s) assigned to \"<b>x</b>\"."));
        QCOMPARE(format, Qt::PlainText);
    }

    void badDrops_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("report");  // the title shown, or empty for none
        QTest::newRow("remote url") << "remote" << QString();
        QTest::newRow("empty local path") << "empty" << QString();
        QTest::newRow("dangling link") << "dangling" << QString();
        QTest::newRow("folder deleted before the drop") << "deleted" << QString();
        // File permissions do not hold back root, so under user id 0 the locked folder is read and
        // its one file is scanned. For other users it yields nothing and no report.
        QTest::newRow("unreadable folder") << "unreadable" << (geteuid() == 0 ? "Scanning…" : QString());
        QTest::newRow("link loops") << "loops"
                                    << "Scanning…";
        QTest::newRow("name not utf-8") << "latin1" << QString();
        QTest::newRow("20000 files") << "many"
                                     << "Files Added";
    }
    void badDrops() {
        QFETCH(QString, kind);
        QFETCH(QString, report);
        const QString root = newDir(kind);
        QList<QUrl> urls;
        // Stays 0 for the rows that yield nothing. The large row sets its own number, and the rows
        // that report a scan are set to 1 after the drop.
        int expectedLinks = 0;
        if (kind == "remote") {
            // The name ends in .mp3, but the URL is not a local file, so it must be ignored.
            urls << QUrl("http://127.0.0.1:9/a.mp3");
        } else if (kind == "empty") {
            urls << QUrl("file:") << QUrl();
        } else if (kind == "dangling") {
            // The target is never created, so the link has an audio name with no file behind it.
            QVERIFY(QFile::link(root + "/nowhere.mp3", root + "/gone.mp3"));
            urls << QUrl::fromLocalFile(root + "/gone.mp3");
        } else if (kind == "deleted") {
            ScanTree::audioFiles(sample_, root + "/x", 1);
            // The folder is gone before the drag begins, so its URL points at nothing.
            QVERIFY(QDir(root + "/x").removeRecursively());
            urls << QUrl::fromLocalFile(root + "/x");
        } else if (kind == "unreadable") {
            ScanTree::audioFiles(sample_, root + "/locked", 1);
            QVERIFY(::chmod(QFile::encodeName(root + "/locked").constData(), 0) == 0);
            urls << QUrl::fromLocalFile(root + "/locked");
        } else if (kind == "loops") {
            // The folder contains a link to itself, so a walk that followed links without a limit
            // would not end. The next two links point at each other and lead to no file, which
            // leaves real.mp3 as the only one to assign.
            QVERIFY(QFile::link(root, root + "/self"));
            QVERIFY(QFile::link(root + "/b.mp3", root + "/a.mp3"));
            QVERIFY(QFile::link(root + "/a.mp3", root + "/b.mp3"));
            QVERIFY(QFile::copy(sample_, root + "/real.mp3"));
            urls << QUrl::fromLocalFile(root) << QUrl::fromLocalFile(root + "/a.mp3");
        } else if (kind == "latin1") {
            // The byte e9 followed by a dot is not valid UTF-8. The name is kept as raw bytes and
            // opened with the system call, because a QString could not carry it through unchanged.
            const QByteArray name = QFile::encodeName(root) + "/caf\xe9.mp3";
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY, 0644);
            QVERIFY(fd >= 0);
            ::close(fd);
            urls << QUrl::fromLocalFile(root);
        } else {
            // Groups the 20000 inserts into one transaction, which ends with this branch and so no
            // longer holds the library when the drop is sent.
            LibraryTransaction batch(*library_);
            for (int i = 0; i < 20000; ++i) {
                // Pads the number to five digits, so 42 gives f00042.mp3.
                const QString path = QString("%1/f%2.mp3").arg(root).arg(i, 5, 10, QChar('0'));
                const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY, 0644);
                QVERIFY(fd >= 0);
                ::close(fd);
                // Registers each file by hand with made-up tags, as the files are empty. The drop
                // then finds them all known and needs no scan.
                library_->addTrack(makeTags(path.toStdString(), "t"));
                urls << QUrl::fromLocalFile(path);
            }
            expectedLinks = 20000;
        }
        // An empty folder beside them, so that the drag is taken in and the
        // drop reaches the panel whatever the row holds.
        QVERIFY(QDir().mkpath(root + "/nothing"));
        urls << QUrl::fromLocalFile(root + "/nothing");
        ScriptedPrompts prompts;
        QVERIFY(drop(urlDrag(urls), at("Music")));
        // Rows without a report must stay silent: the drop is accepted and no dialog opens.
        QCOMPARE(prompts.calls().size(), report.isEmpty() ? 0 : 1);
        if (!report.isEmpty()) QCOMPARE(prompts.calls()[0].title, report);
        if (kind == "many") QCOMPARE(prompts.calls()[0].text, QString("20000 track(s) assigned to \"Music\"."));
        if (kind == "loops") QVERIFY(prompts.calls()[0].text.contains("\n1 new file(s)"));
        // Links for newly scanned files appear only after the scan, so the count is read once
        // everything has settled.
        QVERIFY(idle());
        if (report == "Scanning…") expectedLinks = 1;  // the one readable new file, once scanned
        QCOMPARE(inCategory("Music"), expectedLinks);
        // The tree is whole: "All Tracks" and the seven seeds.
        QCOMPARE(panel_->tree()->topLevelItemCount(), 8);
        // Gives the permissions back, so that the folder can be listed and removed afterwards.
        if (kind == "unreadable") ::chmod(QFile::encodeName(root + "/locked").constData(), 0755);
        // Removed by its raw bytes for the same reason it was created that way.
        if (kind == "latin1") ::unlink((QFile::encodeName(root) + "/caf\xe9.mp3").constData());
    }
};

QLN_TEST_MAIN(LibraryCategoryDropTest)
#include "LibraryCategoryDropTest.moc"
