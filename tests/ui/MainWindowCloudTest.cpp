// The window's cloud side, offscreen on a real library and engine over a
// home folder holding a Dropbox sync folder: the Cloud tab and its entries,
// playing by suffix (one file's samples read back at the test device), real
// scans into the library with the browser's progress, appending to the
// playlist, the pop-out and its return, bad input, and closing with the
// browser popped out.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "browser/widgets/VideoPlayerWidget.h"
#include "cloud/widgets/CloudBrowserWidget.h"
#include "cloud/widgets/CloudHealthDialog.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/ModalDriver.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

namespace {

void makeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

// A short tone the engine and the scanner both read.
QString tone(const QString& dir, const QString& name, double seconds = 0.1, double frequency = 1000.0) {
    AudioSpec spec;
    spec.fileName = name;
    spec.seconds = seconds;
    spec.frequency = frequency;
    return Fixtures::generate(dir, spec);
}

}  // namespace

class MainWindowCloudTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cloudTabAndEntries();
    void playBySuffix_data();
    void playBySuffix();
    void cloudAudioReachesTheDevice();
    void scanIntoTheLibrary();
    void scanFoldersThemselves();
    void scanThatCannotStart();
    void addToPlaylist();
    void popOutAndReturn();
    void badInput_data();
    void badInput();
    // Last: closing shuts the process's worker pool down.
    void closeWithTheBrowserPoppedOut();

private:
    // Kept from the start: a popped-out browser is no child of the window.
    CloudBrowserWidget* cloud() const { return cloud_; }
    QTabWidget* tabs() const { return window_->centralWidget()->findChild<QTabWidget*>(); }
    QString message() const { return window_->statusBar()->currentMessage(); }
    QWidget* panel() const { return cloud()->findChild<QWidget*>("progressPanel"); }
    QString panelText() const { return cloud()->findChild<QLabel*>("progressLabel")->text(); }
    void makeWindow();

    QString home_;
    QString dropbox_;
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    // The window's own: gone with it when a test destroys the window.
    QPointer<MediaLibrary> library_;
    PlaylistModel* model_ = nullptr;
    CloudBrowserWidget* cloud_ = nullptr;
};

void MainWindowCloudTest::initTestCase() {
    home_ = TestEnvironment::makeDir("cloud-home");
    dropbox_ = home_ + "/Dropbox";
    qputenv("HOME", QFile::encodeName(home_));
    qunsetenv("ProgramFiles");
    qunsetenv("LOCALAPPDATA");
    QVERIFY(QDir().mkpath(dropbox_ + "/Album"));
}

void MainWindowCloudTest::init() {
    freshHome(currentTestName());
    makeWindow();
}

void MainWindowCloudTest::makeWindow() {
    engine_ = std::make_unique<PlayerEngine>();
    window_ = std::make_unique<MainWindow>(engine_.get());
    library_ = window_->findChild<MediaLibrary*>();
    model_ = window_->findChild<PlaylistModel*>();
    cloud_ = window_->findChild<CloudBrowserWidget*>();
    QVERIFY(library_ && model_ && cloud_);
}

void MainWindowCloudTest::cleanup() {
    // A scan still running ends before its library goes.
    if (library_ && library_->isScanning()) {
        QSignalSpy finished(library_, &MediaLibrary::scanFinished);
        waitForCount(finished, 1, 20000);
    }
    window_.reset();
    engine_.reset();
}

// The Cloud tab after Playlist, its providers listed from the start, the View
// and Help entries at their places, and the browser's messages in the status
// bar.
void MainWindowCloudTest::cloudTabAndEntries() {
    QTabWidget* t = tabs();
    QCOMPARE(t->tabText(t->count() - 1), QString("Cloud"));
    QCOMPARE(t->widget(t->count() - 1), cloud());
    QVERIFY(!t->tabIcon(t->count() - 1).isNull());
    QTreeWidget* providers = cloud()->findChild<QTreeWidget*>("navTree");
    QVERIFY(!providers->findItems("● Dropbox", Qt::MatchStartsWith).isEmpty());

    QMenu* view = menuTitled(*window_, "&View");
    QAction* show = entry(view, "&Cloud Browser");
    QVERIFY(show);
    QCOMPARE(view->actions().indexOf(show), view->actions().indexOf(entry(view, "&Video Player")) + 1);
    QCOMPARE(show->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_2));
    QCOMPARE(show->toolTip(), QString("Show the cloud storage browser"));
    QVERIFY(!show->icon().isNull());
    QVERIFY(showActive(*window_));
    QCOMPARE(t->currentIndex(), 0);
    QTest::keySequence(window_.get(), QKeySequence(Qt::CTRL | Qt::Key_2));
    QCOMPARE(t->currentWidget(), cloud());

    QMenu* help = menuTitled(*window_, "&Help");
    QCOMPARE(help->actions().value(0)->text(), QString("Cloud Storage &Health..."));
    QVERIFY(help->actions().value(1)->isSeparator());
    QVERIFY(!help->actions().value(0)->icon().isNull());
    help->actions().value(0)->trigger();
    auto* health = cloud()->findChild<CloudHealthDialog*>();
    QVERIFY(health && health->isVisible());
    health->close();

    emit cloud()->statusMessage("Copied 3 paths", 1234);
    QCOMPARE(message(), QString("Copied 3 paths"));
}

void MainWindowCloudTest::playBySuffix_data() {
    // Which player took the path: V the video player, A the audio engine,
    // - neither; and what the status bar says.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("took");
    QTest::addColumn<QString>("said");
    QTest::newRow("MKV in capitals") << "Film.MKV"
                                     << "V"
                                     << "Playing video: Film.MKV";
    QTest::newRow("ogv") << "clip.ogv"
                         << "V"
                         << "Playing video: clip.ogv";
    QTest::newRow("ogg") << "tone.ogg"
                         << "A"
                         << "Playing from cloud: tone.ogg";
    QTest::newRow("two full stops") << "01. Intro.wav"
                                    << "A"
                                    << "Playing from cloud: 01. Intro.wav";
    QTest::newRow("not audio") << "notes.txt"
                               << "-"
                               << "Could not play from cloud: notes.txt";
    QTest::newRow("missing") << "gone.mp3"
                             << "-"
                             << "Could not play from cloud: gone.mp3";
}

void MainWindowCloudTest::playBySuffix() {
    QFETCH(QString, name);
    QFETCH(QString, took);
    QFETCH(QString, said);
    const QString dir = TestEnvironment::makeDir("play");
    const QString path = dir + "/" + name;
    if (name.endsWith(".ogg") || name.endsWith(".wav"))
        QVERIFY(!tone(dir, name).isEmpty());
    else if (name != "gone.mp3")
        makeFile(path);
    auto* player = window_->findChild<VideoPlayerWidget*>();
    const int before = model_->rowCount();
    emit cloud()->playRequested(path);
    QString actual;
    if (player->title() == path) actual += "V";
    if (engine_->currentPath() == path && engine_->state() == PlayerState::Playing) actual += "A";
    if (actual.isEmpty()) actual = "-";
    QCOMPARE(actual, took);
    QCOMPARE(message(), said);
    if (took == "V") QCOMPARE(tabs()->currentWidget(), player);
    // Neither the playlist nor the queue is touched.
    QCOMPARE(model_->rowCount(), before);
    engine_->stop();
}

void MainWindowCloudTest::cloudAudioReachesTheDevice() {
    const QString path = tone(TestEnvironment::makeDir("device"), "a440.ogg", 0.5, 440.0);
    QVERIFY(!path.isEmpty());
    QSignalSpy ends(engine_.get(), &PlayerEngine::endOfTrack);
    const qint64 mark = AlsaCapture::mark();
    emit cloud()->playRequested(path);
    QVERIFY(waitForTrackEnd(*engine_, ends, 1, 10000));
    engine_->stop();
    const QVector<float> heard = withoutPadding(AlsaCapture::samplesSince(mark), 2);
    QVERIFY2(heard.size() >= 2 * 20000, qPrintable(QString::number(heard.size())));
    const ToneStats stats = analyseTone(heard.mid(4000, 2 * 15000), 2, 44100);
    QVERIFY2(qAbs(stats.frequency - 440.0) < 440.0 * 0.03, qPrintable(QString::number(stats.frequency)));
}

// Two files of one folder: one folder scanned, both added; the browser's
// panel follows the scan and shows its result, then hides it.
void MainWindowCloudTest::scanIntoTheLibrary() {
    const QString folder = TestEnvironment::makeDir("scan/Album");
    const QString one = tone(folder, "one.wav");
    const QString two = tone(folder, "two.flac");
    QVERIFY(!one.isEmpty() && !two.isEmpty());
    QStringList seen;
    connect(library_, &MediaLibrary::scanProgress, this, [&](int, int total) {
        if (total > 0) seen << (panel()->isVisibleTo(cloud()) ? panelText() : QString("hidden"));
    });
    QSignalSpy finished(library_, &MediaLibrary::scanFinished);
    emit cloud()->addToLibraryRequested({one, two});
    QCOMPARE(message(), QString("Scanning 1 folder(s) into Library…"));
    QVERIFY(waitForCount(finished, 1, 20000));
    QCOMPARE(library_->trackCount(), 2);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), QString("Scanning library: 2 / 2 files…"));
    QVERIFY(panel()->isVisibleTo(cloud()));
    QCOMPARE(panelText(), QString("✓  Library scan complete — 2 added, 0 updated"));
    QCOMPARE(cloud()->findChild<QProgressBar*>("progressBar")->value(), 100);
    auto* hide = window_->findChild<QTimer*>("cloudScanDoneTimer");
    QVERIFY(hide && hide->isActive());
    QCOMPARE(hide->interval(), 3000);
    hide->start(0);
    QVERIFY(waitUntil([&] { return !panel()->isVisibleTo(cloud()); }));
}

// A folder is scanned itself, not its parent: "Add Folder to Media Library"
// on a sync folder's root must not scan the whole home folder.
void MainWindowCloudTest::scanFoldersThemselves() {
    const QString root = TestEnvironment::makeDir("roots/Sync");
    QVERIFY(!tone(root + "/..", "beside.wav").isEmpty());
    QVERIFY(QDir().mkpath(root + "/Deep"));
    QVERIFY(!tone(root + "/Deep", "inside.wav").isEmpty());
    const QString other = TestEnvironment::makeDir("roots/Other");
    const QString file = tone(other, "file.wav");
    QVERIFY(!tone(other, "neighbour.wav").isEmpty());
    QSignalSpy finished(library_, &MediaLibrary::scanFinished);
    // The folder, a file inside it (nothing more to scan) and a file elsewhere.
    emit cloud()->addToLibraryRequested({root, root + "/Deep/inside.wav", file});
    QCOMPARE(message(), QString("Scanning 2 folder(s) into Library…"));
    QVERIFY(waitForCount(finished, 1, 20000));
    QCOMPARE(finished.first().value(0).toInt(), 3);
    QStringList paths;
    for (const char* name : {"beside.wav", "Sync/Deep/inside.wav", "Other/file.wav", "Other/neighbour.wav"})
        paths << (library_->trackByPath(QDir::cleanPath(root + "/../" + name).toStdString()).id > 0 ? "in" : "out");
    QCOMPARE(paths, QStringList({"out", "in", "in", "in"}));
}

// A scan the library would drop is said not to start, and none starts.
void MainWindowCloudTest::scanThatCannotStart() {
    const QString folder = TestEnvironment::makeDir("busy");
    const QString file = tone(folder, "a.wav");
    QSignalSpy started(library_, &MediaLibrary::scanStarted);
    QSignalSpy finished(library_, &MediaLibrary::scanFinished);
    window_->onCloudAddToLibrary({file});
    QCOMPARE(message(), QString("Scanning 1 folder(s) into Library…"));
    window_->onCloudAddToLibrary({file});
    QCOMPARE(message(), QString("Scan did not start — a library scan is running or the library is not open"));
    QVERIFY(waitForCount(finished, 1, 20000));
    QCOMPARE(started.count(), 1);

    // A library that cannot open.
    window_.reset();
    engine_.reset();
    freshHome("unopenable");
    QVERIFY(QDir().mkpath(qEnvironmentVariable("QUILLON_HOME") + "/library.db"));
    makeWindow();
    QVERIFY(!library_->isOpen());
    // Asked from the browser's own entry, whose busy line goes again.
    cloud()->showSyncProgress("Queueing library scan for 1 file(s)…");
    emit cloud()->addToLibraryRequested({file});
    QCOMPARE(message(), QString("Scan did not start — a library scan is running or the library is not open"));
    QVERIFY(!panel()->isVisibleTo(cloud()));
}

// Plain entries titled up to the last full stop; empty paths and folders
// are skipped; the panel says what was added and stays.
void MainWindowCloudTest::addToPlaylist() {
    const QString album = dropbox_ + "/Album";
    const QStringList paths = {"", album + "/01. Intro.mp3", album, album + "/song.flac"};
    emit cloud()->addToPlaylistRequested(paths);
    QCOMPARE(message(), QString("Added 2 file(s) to Playlist"));
    QCOMPARE(model_->rowCount(), 2);
    QCOMPARE(QString::fromStdString(model_->trackAt(0).title), QString("01. Intro"));
    QCOMPARE(model_->filePathAt(0), album + "/01. Intro.mp3");
    QCOMPARE(model_->trackAt(0).id, int64_t(0));
    QCOMPARE(QString::fromStdString(model_->trackAt(1).title), QString("song"));
    QVERIFY(panel()->isVisibleTo(cloud()));
    QCOMPARE(panelText(), QString("✓  2 file(s) added to playlist"));
    QVERIFY(!window_->findChild<QTimer*>("cloudScanDoneTimer")->isActive());
}

// From the tab bar's menu into a window of its own and back; View "&Cloud
// Browser" raises that window without adding a tab; its own close docks it.
void MainWindowCloudTest::popOutAndReturn() {
    QVERIFY(showActive(*window_));
    QTabBar* bar = tabs()->tabBar();
    const int pages = tabs()->count();
    {
        ModalDriver menu("Pop Out to Standalone Window");
        emit bar->customContextMenuRequested(bar->tabRect(tabs()->indexOf(cloud())).center());
        QVERIFY(menu.done());
        QCOMPARE(menu.offered(), QStringList({"Pop Out to Standalone Window", "Cloud Storage Health..."}));
    }
    CloudBrowserWidget* browser = cloud();
    QVERIFY(browser->isWindow());
    QVERIFY(browser->isVisible());
    QVERIFY(browser->isPoppedOut());
    QCOMPARE(browser->windowTitle(), QString("Cloud Media Browser — Quillon"));
    QCOMPARE(browser->size(), QSize(900, 600));
    QCOMPARE(tabs()->indexOf(browser), -1);
    QCOMPARE(tabs()->count(), pages - 1);

    browser->hide();
    entry(menuTitled(*window_, "&View"), "&Cloud Browser")->trigger();
    QVERIFY(browser->isVisible());
    QCOMPARE(tabs()->count(), pages - 1);

    // While popped out the scan progress still reaches it.
    browser->hideSyncProgress();
    emit library_->scanProgress(1, 4);
    QCOMPARE(panelText(), QString("Scanning library: 1 / 4 files…"));

    browser->close();
    QVERIFY(!browser->isWindow());
    QVERIFY(!browser->isPoppedOut());
    QCOMPARE(tabs()->count(), pages);
    QCOMPARE(tabs()->currentWidget(), browser);
    QCOMPARE(tabs()->tabText(tabs()->currentIndex()), QString("Cloud"));

    // The entry again, now by the pop-out button, and the window destroyed
    // while the browser floats: it goes with the window.
    emit browser->popoutToggleRequested();
    QVERIFY(browser->isWindow());
    QPointer<CloudBrowserWidget> gone(browser);
    window_.reset();
    QVERIFY(gone.isNull());
}

void MainWindowCloudTest::badInput_data() {
    // The same list handed to each of the three requests; what the status
    // bar says after each (empty: nothing said) and the playlist rows added.
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("played");
    QTest::addColumn<QString>("scanned");
    QTest::addColumn<int>("rows");
    const QString album = TestEnvironment::root() + "/cloud-home/Dropbox/Album";
    QTest::newRow("empty path") << QStringList{""} << ""
                                << "" << 0;
    QTest::newRow("folder") << QStringList{album} << "Could not play from cloud: Album"
                            << "Scanning 1 folder(s) into Library…" << 0;
    QTest::newRow("missing file") << QStringList{album + "/gone.mp3"} << "Could not play from cloud: gone.mp3"
                                  << "Scanning 1 folder(s) into Library…" << 1;
    QTest::newRow("missing folder") << QStringList{"/nonexistent-quillon/x.mp3"} << "Could not play from cloud: x.mp3"
                                    << "Nothing scanned — the chosen files' folders were not found" << 1;
    QTest::newRow("line break") << QStringList{album + "/two\nlines.mp3"} << "Could not play from cloud: two lines.mp3"
                                << "Scanning 1 folder(s) into Library…" << 1;
    QStringList many;
    for (int i = 0; i < 10000; ++i) many << QString("%1/many/%2/track %3.mp3").arg(album).arg(i % 100).arg(i);
    QTest::newRow("10,000 paths") << many << "Could not play from cloud: track 0.mp3"
                                  << "Scanning 100 folder(s) into Library…" << 10000;
}

void MainWindowCloudTest::badInput() {
    QFETCH(QStringList, paths);
    QFETCH(QString, played);
    QFETCH(QString, scanned);
    QFETCH(int, rows);
    for (int i = 0; i < 100; ++i) QDir().mkpath(dropbox_ + "/Album/many/" + QString::number(i));
    window_->statusBar()->clearMessage();
    emit cloud()->playRequested(paths.first());
    QCOMPARE(message(), played);
    QCOMPARE(engine_->state(), PlayerState::Stopped);
    window_->statusBar()->clearMessage();
    QSignalSpy finished(library_, &MediaLibrary::scanFinished);
    emit cloud()->addToLibraryRequested(paths);
    QCOMPARE(message(), scanned);
    if (scanned.startsWith("Scanning")) QVERIFY(waitForCount(finished, 1, 20000));
    window_->statusBar()->clearMessage();
    emit cloud()->addToPlaylistRequested(paths);
    QCOMPARE(model_->rowCount(), rows);
    QCOMPARE(message(), paths == QStringList{""} ? QString() : QString("Added %1 file(s) to Playlist").arg(rows));
    for (int row = 0; row < rows; ++row) QVERIFY(!QString::fromStdString(model_->trackAt(row).title).contains('\n'));
    QVERIFY(window_->isEnabled());
}

// Closing the window takes the floating browser back and hides it.
void MainWindowCloudTest::closeWithTheBrowserPoppedOut() {
    QVERIFY(showActive(*window_));
    window_->onToggleCloudBrowser();
    CloudBrowserWidget* browser = cloud();
    QVERIFY(browser->isWindow() && browser->isVisible());
    QVERIFY(window_->close());
    QVERIFY(!browser->isWindow());
    QVERIFY(!browser->isVisible());
    QCOMPARE(browser->window(), window_.get());
}

QLN_TEST_MAIN(MainWindowCloudTest)
#include "MainWindowCloudTest.moc"
