// Closing the main window while the tag manager's Save All writes files:
// refused with a word on the status bar, as Escape in the manager is; once
// the save ends and the manager closes, every file's row holds its tags.
// Closing it when the manager's Save leaves a file unwritten: refused too,
// and said. (First: they leave the worker pool running.)
//
// Closing the main window while the track editor saves 200 files on the
// worker pool: the close stops the save between files and waits for it
// before the library goes, so each file ends written with its row, or
// untouched with its row. The files from kHeldFrom on wait for the close
// before their save, so the close meets the save part-way on any machine.
// A process of its own, as closing shuts the process-wide worker pool down;
// run it under AddressSanitizer too.
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableWidget>
#include <QThread>

#include <atomic>
#include <memory>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "platform/AppPaths.h"
#include "support/FileFaults.h"
#include "support/Fixtures.h"
#include "support/ScriptedPrompts.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"
#include "tools/TagWriteTask.h"
#include "tools/TrackEditorDialog.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr int kFiles = 200;
constexpr size_t kHeldFrom = 64;

QLineEdit* artistField(QWidget* dialog) {
    return qobject_cast<QLineEdit*>(formField(dialog, "Artist:"));
}

std::string fileArtist(const QString& path) {
    TrackTags tags;
    TagIO().readTags(path.toStdString(), tags, false);
    return tags.artist;
}

}  // namespace

class MainWindowTagSaveTest : public QObject {
    Q_OBJECT
private slots:
    void closeDuringTagManagerSave();
    void closeKeepsUnwrittenTagManagerRows();
    void closeDuringSave();
};

void MainWindowTagSaveTest::closeDuringTagManagerSave() {
    if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
    freshHome("closeDuringTagManagerSave");
    const QString dir = TestEnvironment::makeDir("manager-files");
    AudioSpec spec;
    spec.fileName = "seed.mp3";
    spec.seconds = 0.5;
    spec.tags = {{"title", "Seed"}, {"artist", "Old"}};
    const QString seed = Fixtures::generate(dir, spec);
    QVERIFY(!seed.isEmpty());
    PlayerEngine engine;
    MainWindow window(&engine);
    MediaLibrary* library = window.findChild<MediaLibrary*>();
    QVERIFY(library && library->isOpen());
    QStringList paths;
    for (int i = 0; i < 24; ++i) {
        const QString path = QString("%1/m%2.mp3").arg(dir).arg(i);
        QVERIFY(QFile::copy(seed, path));
        TrackTags tags;
        QVERIFY(TagIO().readTags(path.toStdString(), tags, false));
        QVERIFY(library->addTrack(tags) > 0);
        paths << path;
    }
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.onTagManager();
    QPointer<TagManagerDialog> manager = window.findChild<TagManagerDialog*>();
    QVERIFY(manager);
    // Escape is the window's Stop while the window has the keyboard.
    manager->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(manager));
    manager->addFiles(paths);
    for (int r = 0; r < paths.size(); ++r) manager->table()->item(r, ColArtist)->setText("New");
    QSignalSpy saved(manager.data(), &TagManagerDialog::saveAllFinished);
    manager->onSaveAll();
    QVERIFY(manager->isSaving());
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(manager && manager->isVisible());
    QVERIFY2(window.statusBar()->currentMessage().contains("still saving"),
             qPrintable(window.statusBar()->currentMessage()));
    QTest::keyClick(manager, Qt::Key_Escape);
    QVERIFY(manager && manager->isVisible());
    QCOMPARE(manager->findChild<QWidget*>("tagBottomBar")->findChild<QLabel*>()->text(),
             QString(TagManagerDialog::kStillSavingText));
    QVERIFY(saved.wait(30000));
    QTest::keyClick(manager, Qt::Key_Escape);
    // Deleted on close, after its rows were read back.
    QTRY_VERIFY(!manager);
    for (const QString& path : paths) {
        QCOMPARE(fileArtist(path), std::string("New"));
        QCOMPARE(library->trackByPath(path.toStdString()).artist, std::string("New"));
    }
}

// The main window's close with a tag manager row whose file is read-only:
// the guard's Save writes the other files and names that one with why, and
// both windows stay open, the main window saying so. Discard then lets the
// manager go.
void MainWindowTagSaveTest::closeKeepsUnwrittenTagManagerRows() {
    if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
    freshHome("closeKeepsUnwrittenTagManagerRows");
    const QString dir = TestEnvironment::makeDir("unwritten-files");
    AudioSpec spec;
    spec.fileName = "seed.mp3";
    spec.seconds = 0.5;
    spec.tags = {{"title", "Seed"}, {"artist", "Old"}};
    const QString seed = Fixtures::generate(dir, spec);
    QVERIFY(!seed.isEmpty());
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        paths << QString("%1/u%2.mp3").arg(dir).arg(i);
        QVERIFY(QFile::copy(seed, paths.back()));
    }
    ReadOnlyFile readOnly(paths[1]);
    if (!readOnly.active()) QSKIP(qPrintable(readOnly.why()));
    PlayerEngine engine;
    MainWindow window(&engine);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.onTagManager();
    QPointer<TagManagerDialog> manager = window.findChild<TagManagerDialog*>();
    QVERIFY(manager);
    manager->addFiles(paths);
    for (int r = 0; r < paths.size(); ++r) manager->table()->item(r, ColArtist)->setText("New");
    ScriptedPrompts prompts;
    prompts.answer(QMessageBox::Save);
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QVERIFY(manager && manager->isVisible());
    QCOMPARE(prompts.kinds(), (QStringList{"question", "warning"}));
    QCOMPARE(prompts.calls().last().text,
             "Could not write tags to:\n" + paths[1] + ": it cannot be opened for writing: " + readOnly.openError());
    QVERIFY2(window.statusBar()->currentMessage().contains("the Tag Manager could not save every file"),
             qPrintable(window.statusBar()->currentMessage()));
    QCOMPARE(fileArtist(paths[0]), std::string("New"));
    QCOMPARE(fileArtist(paths[1]), std::string("Old"));
    QCOMPARE(fileArtist(paths[2]), std::string("New"));
    QVERIFY(manager->tagRows()[1].modified);
    QCOMPARE(manager->table()->item(1, ColArtist)->text(), QString("New"));

    prompts.answer(QMessageBox::Discard);
    QVERIFY(manager->close());
    QTRY_VERIFY(!manager);
    QCOMPARE(fileArtist(paths[1]), std::string("Old"));
}

void MainWindowTagSaveTest::closeDuringSave() {
    if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
    freshHome("closeDuringSave");
    const QString dir = TestEnvironment::makeDir("files");
    AudioSpec spec;
    spec.fileName = "seed.mp3";
    spec.seconds = 2.0;
    spec.tags = {{"title", "Seed"}, {"artist", "Old"}};
    const QString seed = Fixtures::generate(dir, spec);
    QVERIFY(!seed.isEmpty());

    auto engine = std::make_unique<PlayerEngine>();
    auto window = std::make_unique<MainWindow>(engine.get());
    MediaLibrary* library = window->findChild<MediaLibrary*>();
    QVERIFY(library && library->isOpen());
    std::vector<int64_t> ids;
    QStringList paths;
    for (int i = 0; i < kFiles; ++i) {
        const QString path = QString("%1/t%2.mp3").arg(dir).arg(i, 3, 10, QChar('0'));
        QVERIFY(QFile::copy(seed, path));
        TrackTags tags;
        QVERIFY(TagIO().readTags(path.toStdString(), tags, false));
        ids.push_back(library->addTrack(tags));
        paths << path;
    }

    auto* editor = new TrackEditorDialog(library, ids, window.get());
    QLineEdit* artist = artistField(editor);
    QVERIFY(artist);
    artist->setText("New");
    const uint64_t ticket = TagWriteTask::stopTicket();
    // Shared with the hook, which may outlive this function when a check fails.
    const auto held = std::make_shared<std::atomic<bool>>(false);
    TagWriteTask::setBeforeFileHookForTesting([ticket, held](size_t index) {
        if (index < kHeldFrom) return;
        *held = true;
        QElapsedTimer stopped;
        stopped.start();
        while (TagWriteTask::stopTicket() == ticket && stopped.elapsed() < 60000) QThread::usleep(200);
    });
    QVERIFY(QMetaObject::invokeMethod(editor, "onSave"));
    // The save is under way: its first batch of rows is in, and it waits
    // at the held files.
    QElapsedTimer waited;
    waited.start();
    while ((!*held || library->trackById(ids.front()).artist != "New") && waited.elapsed() < 60000)
        QThread::usleep(200);
    QVERIFY(*held);
    QCOMPARE(library->trackById(ids.front()).artist, std::string("New"));

    window->close();
    window.reset();  // the library goes with the window
    engine.reset();
    TagWriteTask::setBeforeFileHookForTesting({});

    MediaLibrary reopened(AppPaths::file("library.db").toStdString());
    QVERIFY(reopened.open());
    int written = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string inFile = fileArtist(paths[i]);
        const std::string inRow = reopened.trackById(ids[size_t(i)]).artist;
        QVERIFY2(inFile == inRow,
                 qPrintable(QString("%1: file %2, row %3")
                                .arg(paths[i], QString::fromStdString(inFile), QString::fromStdString(inRow))));
        QVERIFY(inFile == "New" || inFile == "Old");
        written += inFile == "New";
    }
    // The close stopped the save between files: every file before the held
    // ones is written with its row, none after.
    QCOMPARE(written, int(kHeldFrom));
}

QLN_TEST_MAIN(MainWindowTagSaveTest)
#include "MainWindowTagSaveTest.moc"
