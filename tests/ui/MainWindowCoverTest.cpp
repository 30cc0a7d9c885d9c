// Covers in the real window: a track change to a file with any cover, genuine
// or crafted, holds the window no longer than a plain one (its open decodes
// no picture; the cover decodes on the loader's own thread, within its
// bound); a slow cover holds no cart load or tag save; and a later cover
// shows in its own decode time, not after an earlier one's.
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "LibraryFixtures.h"
#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "broadcast/CartWall.h"
#include "library/AlbumArtCache.h"
#include "library/LibraryModel.h"
#include "library/MediaLibrary.h"
#include "library/PlaylistModel.h"
#include "library/TagIO.h"
#include "library/widgets/AlbumArtWidget.h"
#include "support/CraftedPictures.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TickWatch.h"
#include "support/TimeScale.h"
#include "tools/LibraryBrowserWidget.h"
#include "tools/TrackEditorDialog.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

namespace {

// What the album art shows at a quarter of its width and height: the top-left
// quarter of a genuine cover (red), or the placeholder.
QColor topLeft(AlbumArtWidget* art) {
    const QImage shot = art->grab().toImage();
    return shot.pixelColor(shot.width() / 4, shot.height() / 4);
}

bool isRed(const QColor& c) {
    return c.red() > 200 && c.green() < 80 && c.blue() < 80;
}

bool isBlue(const QColor& c) {
    return c.blue() > 200 && c.red() < 80 && c.green() < 80;
}

}  // namespace

class MainWindowCoverTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void trackChangeCostsWhatAPlainOneCosts_data();
    void trackChangeCostsWhatAPlainOneCosts();
    void slowCoverHoldsNoCartLoadOrTagSave();
    void laterCoverShowsInItsOwnDecodeTime();

private:
    // A copy of the plain track of this extension with `picture` as its
    // cover (none when empty), under a name of its own.
    QString covered(const QString& extension, const QByteArray& picture);
    // The track in the window's library, shown in its browser.
    int64_t addToLibrary(MainWindow& w, const QString& path, const QString& title);
    void selectInLibrary(MainWindow& w, int64_t id);

    QString dir_;
    QString plainFlac_;
    QString plainMp3_;
    QString cart_;
    int counter_ = 0;
    std::unique_ptr<PlayerEngine> engine_;
};

void MainWindowCoverTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    dir_ = TestEnvironment::makeDir("window-covers");
    // Silent and long: the test device plays at 20 times real time, and a
    // track must still play when its cover has come.
    AudioSpec spec;
    spec.fileName = "plain.flac";
    spec.frequency = 0;
    spec.seconds = 120;
    spec.tags = {{"title", "Plain"}, {"artist", "Painter"}};
    plainFlac_ = Fixtures::generate(dir_, spec);
    spec.fileName = "plain.mp3";
    plainMp3_ = Fixtures::generate(dir_, spec);
    spec.fileName = "cart.mp3";
    spec.seconds = 1;
    cart_ = Fixtures::generate(dir_, spec);
    QVERIFY(!plainFlac_.isEmpty() && !plainMp3_.isEmpty() && !cart_.isEmpty());
}

void MainWindowCoverTest::init() {
    freshHome(currentTestName());
    engine_ = std::make_unique<PlayerEngine>();
}

void MainWindowCoverTest::cleanup() {
    if (engine_) engine_->stop();
    engine_.reset();
}

QString MainWindowCoverTest::covered(const QString& extension, const QByteArray& picture) {
    const QString path = QString("%1/covered%2.%3").arg(dir_).arg(++counter_).arg(extension);
    if (!QFile::copy(extension == "mp3" ? plainMp3_ : plainFlac_, path)) return QString();
    if (picture.isEmpty()) return path;
    TrackTags tags;
    if (!TagIO().readTags(path.toStdString(), tags, false)) return QString();
    tags.art.assign(picture.begin(), picture.end());
    tags.art_mime = "image/jpeg";
    return TagIO().writeTagsAndPicture(path.toStdString(), tags) ? path : QString();
}

int64_t MainWindowCoverTest::addToLibrary(MainWindow& w, const QString& path, const QString& title) {
    auto* library = w.findChild<MediaLibrary*>();
    const int64_t id = library->addTrack(makeTags(path.toStdString(), title.toStdString(), "Painter"));
    w.findChild<LibraryModel*>()->refresh();
    return id;
}

void MainWindowCoverTest::selectInLibrary(MainWindow& w, int64_t id) {
    QTableView* table = w.findChild<LibraryBrowserWidget*>()->tableView();
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(table->model());
    auto* model = w.findChild<LibraryModel*>();
    table->selectionModel()->clearSelection();
    for (int row = 0; row < proxy->rowCount(); ++row)
        if (model->trackIdAt(proxy->mapToSource(proxy->index(row, 0)).row()) == id)
            table->selectionModel()->select(proxy->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Next from a plain track onto one with the cover of the row. Before, the open
// alone held the window for 5 to 9 s on the PNG that inflates to a GiB, 0.4 s
// on the 16-bit PNG, and 30 to 40 ms more than a plain track on a genuine
// 3000-pixel progressive JPEG (0.1 to 0.5 s for the MP3's 31 MB picture).
void MainWindowCoverTest::trackChangeCostsWhatAPlainOneCosts_data() {
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<bool>("shown");
    QTest::newRow("no cover") << "flac" << QByteArray() << false;
    QTest::newRow("genuine 3000 progressive JPEG")
        << "flac" << CraftedPictures::genuine(QSize(3000, 3000), "JPEG", true) << true;
    QTest::newRow("genuine 1400 CMYK JPEG")
        << "flac" << CraftedPictures::genuine(QSize(1400, 1400), "CMYK JPEG", false) << true;
    QTest::newRow("genuine 3072 16-bit PNG")
        << "flac" << CraftedPictures::genuine(QSize(3072, 3072), "16-bit PNG", false) << true;
    QByteArray noise(31 << 20, '\0');
    for (qsizetype i = 0; i < noise.size(); i += 4096) noise[i] = char(i * 7919 >> 12);
    QTest::newRow("a 31 MB picture in an MP3") << "mp3" << noise << false;
    for (const CraftedPictures::Crafted& c : CraftedPictures::table())
        if (c.kind == "1x1 PNG followed by a GiB of image data" || c.kind.startsWith("16x16 GIF whose codes") ||
            c.kind.startsWith("8192 arithmetic") || c.kind.startsWith("3072 progressive CMYK"))
            QTest::newRow(qPrintable(c.kind)) << "flac" << CraftedPictures::bytes(c.kind) << c.shown;
}

void MainWindowCoverTest::trackChangeCostsWhatAPlainOneCosts() {
    QFETCH(QString, extension);
    QFETCH(QByteArray, picture);
    QFETCH(bool, shown);
    constexpr int kPlainSteps = 3;
    std::vector<QString> plains;
    for (int i = 0; i <= kPlainSteps; ++i) plains.push_back(covered("flac", QByteArray()));
    const QString path = covered(extension, picture);
    QVERIFY(!path.isEmpty() &&
            std::none_of(plains.begin(), plains.end(), [](const QString& p) { return p.isEmpty(); }));

    MainWindow w(engine_.get());
    QVERIFY(showActive(w));
    auto* art = w.findChild<AlbumArtWidget*>();
    auto* model = w.findChild<PlaylistModel*>();
    auto* library = w.findChild<MediaLibrary*>();
    QVERIFY(art && model && library);
    for (const QString& plain : plains) model->appendTrack(library->trackById(addToLibrary(w, plain, "Plain")));
    model->appendTrack(library->trackById(addToLibrary(w, path, "Covered")));
    w.onNextTrack();
    QCOMPARE(engine_->currentPath(), plains.front());
    QTest::qWait(100);

    // The window's own work between two ticks from a Next until the track
    // plays and `settled` holds.
    bool redAtChange = true;
    const auto nextStep = [&](const QString& to, const std::function<bool()>& settled) -> qint64 {
        TickWatch ticks;
        QTimer::singleShot(0, &w, [&] {
            w.onNextTrack();
            redAtChange = isRed(topLeft(art));
        });
        if (!waitUntil([&] { return engine_->currentPath() == to; }, scaledMs(5000))) return -1;
        if (!settled()) return -1;
        return ticks.worstBusy();
    };
    // Plain track changes on this window, now: what a cover's may cost. On a
    // loaded machine or a sanitizer's build a plain change alone can take
    // far more than a quiet Release build's 50 ms.
    qint64 plainBusy = 0;
    for (int i = 1; i <= kPlainSteps; ++i) {
        const qint64 busy = nextStep(plains[size_t(i)], [] {
            QTest::qWait(300);
            return true;
        });
        QVERIFY2(busy >= 0, "a plain track did not start");
        plainBusy = std::max(plainBusy, busy);
    }

    const qint64 busy = nextStep(path, [&] {
        if (shown) return waitUntil([&] { return isRed(topLeft(art)); }, scaledMs(10000));
        // Whatever its cover costs is spent by now; the placeholder stands.
        QTest::qWait(scaledMs(1500));
        return !isRed(topLeft(art));
    });
    QVERIFY2(busy >= 0, shown ? "the cover did not show" : "the track did not start, or a cover showed");
    QCOMPARE(engine_->state(), PlayerState::Playing);
    if (shown) QVERIFY(!redAtChange);  // the placeholder first, the cover when decoded
    // A cover adds no work to the change: twice a plain one's and a little
    // over, for the cover's own showing. Before, the open held the window
    // seconds on the PNG that inflates to a GiB and 0.4 s on a 16-bit PNG.
    const qint64 bound = 2 * plainBusy + scaledMs(20);
    qInfo("the window worked %lld ms between two ticks, %lld ms on a plain track change", busy, plainBusy);
    QVERIFY2(
        busy <= bound,
        qPrintable(
            QString("the window worked %1 ms between two ticks, a plain track change %2 ms").arg(busy).arg(plainBusy)));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Processor time of the window's thread, which a loaded machine does not
    // stretch much; a sanitizer's build does, and is held to the plain change.
    QVERIFY2(busy <= 50, qPrintable(QString("the window worked %1 ms between two ticks").arg(busy)));
#endif
    engine_->stop();
}

// While a slow cover decodes (a genuine 3000-pixel progressive CMYK JPEG,
// about 0.7 s), a cart load and a tag save, which ran behind it on the
// worker pool's lane the covers shared, are done before it shows.
void MainWindowCoverTest::slowCoverHoldsNoCartLoadOrTagSave() {
    const QString slow = covered("flac", CraftedPictures::genuine(QSize(3000, 3000), "CMYK JPEG", true));
    const QString saved = covered("flac", QByteArray());
    QVERIFY(!slow.isEmpty() && !saved.isEmpty());
    MainWindow w(engine_.get());
    QVERIFY(showActive(w));
    auto* library = w.findChild<MediaLibrary*>();
    auto* wall = w.findChild<CartWall*>();
    auto* art = w.findChild<AlbumArtWidget*>();
    QVERIFY(library && wall && art);
    const int64_t slowId = addToLibrary(w, slow, "Slow"), savedId = addToLibrary(w, saved, "Saved");
    QSignalSpy loaded(wall, &CartWall::cartLoaded);
    auto editor = std::make_unique<TrackEditorDialog>(library, std::vector<int64_t>{savedId});
    QSignalSpy updated(editor.get(), &TrackEditorDialog::tagsUpdated);
    qobject_cast<QLineEdit*>(formField(editor.get(), "Genre:"))->setText("Blues");

    selectInLibrary(w, slowId);
    QVERIFY(wall->loadCart(0, cart_.toStdString()));
    for (QPushButton* b : editor->findChildren<QPushButton*>())
        if (b->text() == "Save") b->click();
    QVERIFY(waitUntil([&] { return !loaded.isEmpty() && !updated.isEmpty(); }, scaledMs(10000)));
    QVERIFY2(!isRed(topLeft(art)), "the cover came before the cart load and the tag save");
    QVERIFY(loaded.last().at(1).toBool());
    TrackTags tags;
    QVERIFY(TagIO().readTags(saved.toStdString(), tags, false));
    QCOMPARE(tags.genre, std::string("Blues"));
    QVERIFY2(waitUntil([&] { return isRed(topLeft(art)); }, scaledMs(10000)), qPrintable(topLeft(art).name()));
}

// A slow cover asked for first and a quick one right after: the quick one
// shows in about its own decode time, as the slow one's decode stops at its
// next read rather than running on ahead of it.
void MainWindowCoverTest::laterCoverShowsInItsOwnDecodeTime() {
    const QString slow = covered("flac", CraftedPictures::genuine(QSize(3000, 3000), "CMYK JPEG", true));
    QImage blue(300, 300, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    const QString quick = covered("flac", CraftedPictures::encoded(blue, "JPEG"));
    QVERIFY(!slow.isEmpty() && !quick.isEmpty());
    // The slow one's decode alone, on this machine now.
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!AlbumArtCache(TestEnvironment::makeDir("slow-cover-alone").toStdString())
                 .imageFor(slow.toStdString(), 150)
                 .isNull());
    const qint64 slowMs = timer.elapsed();

    MainWindow w(engine_.get());
    QVERIFY(showActive(w));
    auto* art = w.findChild<AlbumArtWidget*>();
    const int64_t slowId = addToLibrary(w, slow, "Slow"), quickId = addToLibrary(w, quick, "Quick");
    selectInLibrary(w, slowId);
    QTest::qWait(int(slowMs / 5));  // well into its decode
    timer.restart();
    selectInLibrary(w, quickId);
    QVERIFY(waitUntil([&] { return isBlue(topLeft(art)); }, scaledMs(10000)));
    const qint64 quickMs = timer.elapsed();
    QVERIFY2(
        quickMs < slowMs / 2,
        qPrintable(QString("the quick cover came after %1 ms, the slow one takes %2 ms").arg(quickMs).arg(slowMs)));
}

QLN_TEST_MAIN(MainWindowCoverTest)
#include "MainWindowCoverTest.moc"
