/*
 * Drives the library settings dialog and the scan progress dialog against a real media library,
 * and reads the outcome back from child widgets found by object name. Each test gets a fresh
 * database, and the dialogs hold only a plain pointer to it, so they live as locals that end
 * before the library is released. Some tests run real scans over generated trees and wait on a
 * signal spy until the scan has finished. The others call the dialogs' slots by hand, which gives
 * exact control of counts and order without any scan.
 */
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

#include "ScanTree.h"
#include "library/widgets/LibrarySettingsDialog.h"
#include "library/MediaLibrary.h"
#include "library/widgets/ScanProgressDialog.h"
#include "support/ModalDriver.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Searches all descendants of the parent for a T with this object name. The result is null when
// none matches and the callers use it unchecked, so an object name changed in a dialog has to
// change here too.
template <typename T>
T* child(QObject* parent, const char* name) {
    return parent->findChild<T*>(QString::fromLatin1(name));
}

QString text(QObject* parent, const char* name) {
    return child<QLabel>(parent, name)->text();
}

}  // namespace

class LibraryDialogsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // One generated MP3, made once and used as the source for every tree the scan tests build.
    QString sample_;
    std::unique_ptr<MediaLibrary> library_;
    // Numbers the database files, lib1.db for the first test and lib2.db for the next, so that no
    // tracks or settings carry over although the folder is shared.
    int counter_ = 0;

private slots:
    // A failed check here stops the whole run, since the scan tests cannot build their trees
    // without the sample.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        sample_ = ScanTree::sampleMp3(dir_.path());
        QVERIFY(!sample_.isEmpty());
    }
    void init() {
        library_ =
            std::make_unique<MediaLibrary>(QString("%1/lib%2.db").arg(dir_.path()).arg(++counter_).toStdString());
        QVERIFY(library_->open());
    }
    void cleanup() { library_.reset(); }

    void settingsKeepsTheFolderList() {
        // The blank line between the two folders must not become a row, hence the count of 2
        // below.
        library_->setSetting("scan_dirs", "/music/a\n\n/music/b");
        ScriptedPrompts prompts;
        LibrarySettingsDialog dialog(library_.get());
        auto* list = child<QListWidget>(&dialog, "folderList");
        QCOMPARE(list->count(), 2);
        QCOMPARE(text(&dialog, "statusLabel"), QString("0 tracks in library"));

        prompts.answer(QString("/music/a"));  // already listed: nothing written
        // Changed behind the open dialog, as a marker: any write by the dialog would replace it. A
        // duplicate folder and a cancelled prompt both have to leave it alone.
        library_->setSetting("scan_dirs", "untouched");
        dialog.onAddFolder();
        QCOMPARE(library_->getSetting("scan_dirs", ""), std::string("untouched"));
        prompts.cancel();
        dialog.onAddFolder();
        QCOMPARE(library_->getSetting("scan_dirs", ""), std::string("untouched"));
        prompts.answer(QString("/music/c"));
        dialog.onAddFolder();
        // The marker is gone and a and b are back, so the dialog writes the list it shows and does
        // not append to the stored setting.
        QCOMPARE(library_->getSetting("scan_dirs", ""), std::string("/music/a\n/music/b\n/music/c"));
        QCOMPARE(prompts.calls().first().kind, QString("dir"));
        QCOMPARE(prompts.calls().first().title, QString("Select Music Folder"));

        dialog.onRemoveFolder();  // nothing current
        QCOMPARE(list->count(), 3);
        for (int i = 0; i < 3; ++i) {
            // Removal acts on the current row, so the row is chosen anew before each of the three
            // calls.
            list->setCurrentRow(0);
            dialog.onRemoveFolder();
        }
        // The fallback "x" tells an emptied setting from a missing one: the key must still be
        // there, with an empty value.
        QCOMPARE(library_->getSetting("scan_dirs", "x"), std::string());

        dialog.onScanNow();
        QCOMPARE(prompts.kinds().last(), QString("information"));
        QCOMPARE(prompts.calls().last().title, QString("Scan"));
        QCOMPARE(prompts.calls().last().text, QString("Add at least one folder to scan."));
        QVERIFY(child<QPushButton>(&dialog, "scanButton")->isEnabled());
    }

    // Both dialogs follow one real scan of a generated tree of 250 files.
    void dialogsFollowARealScan() {
        const QString root = dir_.path() + "/tree";
        QCOMPARE(ScanTree::audioFiles(sample_, root, 250).size(), 250);
        QVERIFY(ScanTree::touch(root + "/clip.mkv", "x"));
        QVERIFY(ScanTree::touch(root + "/cover.png", "x"));
        // Set before the settings dialog is built, because the dialog fills its folder list at
        // construction.
        library_->setSetting("scan_dirs", root.toStdString());

        ScanProgressDialog progress;
        progress.attachLibrary(library_.get());
        LibrarySettingsDialog settings(library_.get());
        QStringList statuses;
        // Qt calls slots in the order they were connected. This one reads a label that the dialog
        // updates on the same signal, so connecting it before the dialog exists could record the
        // previous text.
        connect(library_.get(), &MediaLibrary::scanProgress, this, [&] { statuses << text(&settings, "statusLabel"); });
        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);

        child<QPushButton>(&settings, "scanButton")->click();
        QVERIFY(!child<QPushButton>(&settings, "scanButton")->isEnabled());
        QCOMPARE(text(&settings, "statusLabel"), QString("Scanning..."));
        QCOMPARE(text(&progress, "phaseLabel"), QString("Phase 1 — Discovering files…"));
        // Closing only hides the window, so it may close while the scan runs.
        QVERIFY(child<QPushButton>(&progress, "closeButton")->isEnabled());
        QVERIFY(waitForCount(finished, 1, 30000));

        // Progress comes at every 100 files and once more at the end. The total is 250, not 252:
        // the video and the image are counted apart from the tracks.
        QCOMPARE(statuses, (QStringList{"Scanned 100 of 250 files...", "Scanned 200 of 250 files...",
                                        "Scanned 250 of 250 files..."}));
        QCOMPARE(text(&settings, "statusLabel"),
                 QString("Scan complete: 250 added, 0 updated, 0 removed. Total: 250 tracks."));
        QVERIFY(child<QPushButton>(&settings, "scanButton")->isEnabled());
        QVERIFY(child<QProgressBar>(&settings, "progressBar")->isHidden());

        QCOMPARE(text(&progress, "phaseLabel"), QString("✓  Scan complete"));
        QCOMPARE(text(&progress, "percentLabel"), QString("100%"));
        QCOMPARE(text(&progress, "summaryLabel"),
                 QString("  ✓  +250 added   ↻ 0 updated   🎵 250 audio   🎬 1 video   🖼 1 images  "));
        QCOMPARE(text(&progress, "countsLabel"), QString("🎵 Audio: 250   🎬 Video: 1   🖼 Images: 1"));
        QVERIFY(!child<QPushButton>(&progress, "cancelButton")->isEnabled());
        QVERIFY(child<QPushButton>(&progress, "closeButton")->isEnabled());

        // A re-tag started elsewhere is reported by the open settings dialog.
        library_->startRetagAll();
        // The spy still holds the first scan's signal, so the re-tag is over when the count
        // reaches 2.
        QVERIFY(waitForCount(finished, 2, 30000));
        QCOMPARE(text(&settings, "statusLabel"),
                 QString("Scan complete: 0 added, 250 updated, 0 removed. Total: 250 tracks."));
    }

    // "Scan Now" in the modal settings dialog: the scanner comes above it,
    // closes with its own Escape and Close, and lists every file of a small
    // folder, however fast the scan.
    void scannerOverTheSettingsDialog() {
        const QString root = dir_.path() + "/small";
        const QStringList files = ScanTree::audioFiles(sample_, root, 30);
        QCOMPARE(files.size(), 30);
        library_->setSetting("scan_dirs", root.toStdString());
        ScanProgressDialog scanner;
        scanner.attachLibrary(library_.get());
        // As the main window does.
        connect(library_.get(), &MediaLibrary::scanStarted, &scanner, &ScanProgressDialog::present);
        QSignalSpy finished(library_.get(), &MediaLibrary::scanFinished);

        LibrarySettingsDialog settings(library_.get());
        // Each step's outcome, checked once the settings dialog is closed
        // (a failed check inside would leave it open).
        QStringList steps;
        // exec() blocks until the dialog closes, so the steps run from inside it and the driver
        // has to exist before that call.
        ModalDriver driver([&](QDialog* d) {
            child<QPushButton>(d, "scanButton")->click();
            if (scanner.isVisible() && QApplication::activeModalWidget() == &scanner) steps << "above";
            QTest::keyClick(&scanner, Qt::Key_Escape);
            if (!scanner.isVisible() && QApplication::activeModalWidget() == d) steps << "escape";
            // Escape hid only the window and the scan goes on. It must end before the next click,
            // since the scan button is disabled while a scan runs.
            if (waitForCount(finished, 1, 30000)) steps << "finished";
            child<QPushButton>(d, "scanButton")->click();
            if (scanner.isVisible() && QApplication::activeModalWidget() == &scanner) steps << "above";
            child<QPushButton>(&scanner, "closeButton")->click();
            if (!scanner.isVisible()) steps << "close";
            if (waitForCount(finished, 2, 30000)) steps << "finished";
            d->reject();
        });
        settings.exec();
        QVERIFY(driver.done());
        QCOMPARE(steps, (QStringList{"above", "escape", "finished", "above", "close", "finished"}));

        // From the main window (no modal dialog) it stays modeless.
        scanner.present();
        // The same window was modal above the settings dialog a moment ago, so present() has to
        // settle the modality on each call.
        QCOMPARE(scanner.windowModality(), Qt::NonModal);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        scanner.hide();

        auto* log = child<QListWidget>(&scanner, "fileLog");
        QStringList listed;
        for (int i = 0; i < log->count(); ++i) listed << log->item(i)->toolTip();
        for (const QString& f : files) QVERIFY2(listed.contains(f), qPrintable(f));
    }

    void progressLogKeepsTheLast200() {
        ScanProgressDialog dialog;
        dialog.onScanStarted();
        for (int i = 0; i < 250; ++i)
            dialog.onScanFileFound(QString("/m/f%1.mp3").arg(i), i % 2 ? "video" : "audio", i, 0, 0);
        // The summary has no path: it sets the counts but adds no row. Of f0 to f249 the last 200
        // stay, so the first row is f50; one more row would have pushed it out.
        dialog.onScanFileFound(QString(), "summary", 300, 20, 10);
        auto* log = child<QListWidget>(&dialog, "fileLog");
        QCOMPARE(log->count(), 200);
        QCOMPARE(log->item(0)->text(), QString("🎵 f50.mp3"));
        QCOMPARE(log->item(199)->toolTip(), QString("/m/f249.mp3"));
        QCOMPARE(log->item(199)->foreground().color(), QColor("#2D5A8C"));
        QCOMPARE(text(&dialog, "countsLabel"), QString("🎵 Audio: 300   🎬 Video: 20   🖼 Images: 10"));
    }

    void progressPercentages() {
        ScanProgressDialog dialog;
        dialog.onScanStarted();
        dialog.onScanTagging(1, 3, "/m/a.mp3", "audio");
        QCOMPARE(text(&dialog, "percentLabel"), QString("33%"));
        dialog.onScanProgress(2, 3);
        // Percentages are cut, not rounded: 2 of 3 is 66.7 and shows as 66%.
        QCOMPARE(text(&dialog, "percentLabel"), QString("66%"));
        QCOMPARE(text(&dialog, "phaseLabel"), QString("Phase 2 — Reading tags… (2 / 3)"));
        dialog.onScanTagging(5, 0, QString(), "audio");  // no total: bar and percent stay
        QCOMPARE(text(&dialog, "percentLabel"), QString("66%"));
        QCOMPARE(child<QProgressBar>(&dialog, "progressBar")->maximum(), 3);
        QCOMPARE(text(&dialog, "phaseLabel"), QString("Phase 2 — Reading tags… (5 / 0)"));
    }

    void progressCancelAndCloud() {
        ScanProgressDialog dialog;
        dialog.attachLibrary(library_.get());
        dialog.onScanStarted();
        dialog.onCancelClicked();
        QCOMPARE(text(&dialog, "phaseLabel"), QString("Cancelling…"));
        QVERIFY(!child<QPushButton>(&dialog, "cancelButton")->isEnabled());
        QVERIFY(child<QPushButton>(&dialog, "closeButton")->isEnabled());

        // The folder's name is shown as written, never read as markup.
        dialog.onScanCloudDetected("/home/x/Dropbox/<i>Rock & Roll");
        // The dialog is never shown, so isVisible() would be false for any child; isHidden() tells
        // whether the banner itself was revealed.
        QVERIFY(!child<QFrame>(&dialog, "cloudBanner")->isHidden());
        const QString banner = text(&dialog, "bannerText");
        QVERIFY2(banner.contains("<b>&lt;i&gt;Rock &amp; Roll</b>"), qPrintable(banner));
        dialog.onScanCloudDetected("/home/x/Dropbox/Music");
        QVERIFY(text(&dialog, "bannerText").contains("<b>Music</b>"));
        dialog.onScanStarted();  // the banner stays for later scans
        QVERIFY(!child<QFrame>(&dialog, "cloudBanner")->isHidden());
    }
};

QLN_TEST_MAIN(LibraryDialogsTest)
#include "LibraryDialogsTest.moc"
