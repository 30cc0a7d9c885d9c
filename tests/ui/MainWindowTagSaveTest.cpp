// Closing the main window while the track editor saves 200 files on the
// worker pool: the close stops the save between files and waits for it
// before the library goes, so each file ends written with its row, or
// untouched with its row. A process of its own, as closing shuts the
// process-wide worker pool down; run it under AddressSanitizer too.
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMetaObject>
#include <QThread>

#include <memory>

#include "WindowTestSupport.h"
#include "audio/PlayerEngine.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "platform/AppPaths.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "tools/TrackEditorDialog.h"
#include "ui/MainWindow.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr int kFiles = 200;
// Longer than the room in the files' tags: each save writes a new file and
// flushes it, so the save lasts long enough for the close to meet it.
const std::string kNewArtist = std::string("New ") + std::string(2000, 'x');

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
    void closeDuringSave();
};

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
    artist->setText(QString::fromStdString(kNewArtist));
    QVERIFY(QMetaObject::invokeMethod(editor, "onSave"));
    // The first batch of rows is in: the save is under way.
    QElapsedTimer waited;
    waited.start();
    while (library->trackById(ids.front()).artist != kNewArtist && waited.elapsed() < 20000) QThread::usleep(200);
    QCOMPARE(library->trackById(ids.front()).artist, kNewArtist);

    window->close();
    window.reset();  // the library goes with the window
    engine.reset();

    MediaLibrary reopened(AppPaths::file("library.db").toStdString());
    QVERIFY(reopened.open());
    int written = 0;
    for (int i = 0; i < kFiles; ++i) {
        const std::string inFile = fileArtist(paths[i]);
        const std::string inRow = reopened.trackById(ids[size_t(i)]).artist;
        QVERIFY2(inFile == inRow, qPrintable(QString("%1: file and row differ").arg(paths[i])));
        QVERIFY(inFile == kNewArtist || inFile == "Old");
        written += inFile == kNewArtist;
    }
    // The close did not wait for the whole save: it stopped it part way.
    QVERIFY2(written < kFiles, "the save ran to its end");
    qInfo("%d of %d files written before the close stopped the save", written, kFiles);
}

QLN_TEST_MAIN(MainWindowTagSaveTest)
#include "MainWindowTagSaveTest.moc"
