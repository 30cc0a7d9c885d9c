// The tag manager's pictures never hold the window: the selected row's
// preview, Browse's image and a dropped image are read and decoded on the
// dialog's own threads, slow and crafted covers alike, with the outcome the
// window had when it decoded them itself; a later request supersedes an
// earlier one, Apply to Selected waits for the image on its way, and a
// dialog gone meanwhile is given nothing.
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include <memory>

#include "library/TagIO.h"
#include "support/CraftedPictures.h"
#include "support/Fixtures.h"
#include "support/ScriptedPrompts.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"
#include "support/TickWatch.h"
#include "support/TimeScale.h"
#include "tools/TagManagerDialog.h"

using namespace qln;
using namespace qln::test;

namespace {

QString status(QWidget* dialog) {
    return dialog->findChild<QWidget*>("tagBottomBar")->findChild<QLabel*>()->text();
}
QLabel* artLabel(QWidget* dialog) {
    for (QLabel* l : dialog->findChildren<QLabel*>())
        if (l->minimumSize() == QSize(150, 150) && l->maximumSize() == QSize(150, 150)) return l;
    return nullptr;
}
// What the art panel shows at a quarter of its width and height.
QColor topLeft(QWidget* dialog) {
    const QImage shown = artLabel(dialog)->pixmap().toImage();
    return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 4, shown.height() / 4);
}
bool isRed(const QColor& c) {
    return c.red() > 200 && c.green() < 80 && c.blue() < 80;
}
bool isBlue(const QColor& c) {
    return c.blue() > 200 && c.red() < 80 && c.green() < 80;
}
void drop(QWidget* target, const QString& path) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    // Qt delivers a drop only where a drag has entered.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// A genuine cover that is slow to decode: about 0.7 s of a processor.
QByteArray slowCover() {
    return CraftedPictures::genuine(QSize(3000, 3000), "CMYK JPEG", true);
}
const char* const kCrafted = "1x1 PNG followed by a GiB of image data";
const char* const kStillLoading = "The image is still loading: click 'Apply to Selected' once it shows.";

}  // namespace

class TagManagerArtTest : public QObject {
    Q_OBJECT

    QString plain_;
    QString dir_;
    int counter_ = 0;

    // A copy of the plain track with `cover` as its picture (none when empty).
    QString track(const QByteArray& cover) {
        const QString path = QString("%1/track%2.flac").arg(dir_).arg(++counter_);
        if (!QFile::copy(plain_, path)) return QString();
        if (cover.isEmpty()) return path;
        TrackTags tags;
        TagIO().readTags(path.toStdString(), tags, false);
        tags.art.assign(cover.begin(), cover.end());
        tags.art_mime = "image/jpeg";
        return TagIO().writeTagsAndPicture(path.toStdString(), tags) ? path : QString();
    }
    QString imageFile(const QByteArray& bytes, const char* suffix) {
        return Fixtures::writeBytes(dir_, QString("image%1.%2").arg(++counter_).arg(suffix), bytes);
    }

private slots:
    void initTestCase() {
        if (!Fixtures::ffmpegAvailable()) QSKIP("ffmpeg is missing");
        dir_ = TestEnvironment::makeDir("art");
        AudioSpec spec;
        spec.fileName = "plain.flac";
        spec.seconds = 0.3;
        spec.tags = {{"title", "Song"}};
        plain_ = Fixtures::generate(dir_, spec);
        QVERIFY(!plain_.isEmpty());
    }

    // Each road with a slow genuine cover and a crafted one: the window's
    // own work between two ticks stays within 50 ms (before, the slow one
    // held it for its whole decode), and the outcome is what it was.
    void picturesComeOffTheWindowsThread_data() {
        QTest::addColumn<QString>("road");
        QTest::addColumn<bool>("genuine");
        for (const char* road : {"row", "browse", "drop"}) {
            QTest::newRow(qPrintable(QString("%1, genuine 3000 progressive CMYK JPEG").arg(road))) << road << true;
            QTest::newRow(qPrintable(QString("%1, %2").arg(road, kCrafted))) << road << false;
        }
    }
    void picturesComeOffTheWindowsThread() {
        QFETCH(QString, road);
        QFETCH(bool, genuine);
        const QByteArray picture = genuine ? slowCover() : CraftedPictures::bytes(kCrafted);
        const QString image = imageFile(picture, genuine ? "jpg" : "png");
        TagManagerDialog dialog({}, nullptr, nullptr);
        // The first row has no picture; the second the road's.
        dialog.addFiles({track(QByteArray()), track(road == "row" ? picture : QByteArray())});
        QVERIFY(waitUntil([&] { return !artLabel(&dialog)->text().isEmpty(); }));
        ScriptedPrompts prompts;
        prompts.answer(image);

        bool asked = false;
        TickWatch ticks;
        QTimer::singleShot(0, &dialog, [&] {
            if (road == "row")
                dialog.table()->selectRow(1);
            else if (road == "browse")
                dialog.onBrowseArt();
            else
                drop(&dialog, image);
            asked = true;
        });
        const auto settled = [&] {
            if (road != "row") return !dialog.isLoadingArt();
            return !artLabel(&dialog)->text().isEmpty() || !artLabel(&dialog)->pixmap().isNull();
        };
        QVERIFY(waitUntil([&] { return asked && settled(); }, scaledMs(10000)));
        QVERIFY2(ticks.worstBusy() <= scaledMs(50),
                 qPrintable(QString("the window worked %1 ms between two ticks").arg(ticks.worstBusy())));
        if (road == "row") {
            QCOMPARE(isRed(topLeft(&dialog)), genuine);
            if (!genuine) QCOMPARE(artLabel(&dialog)->text(), QString("No artwork\n(drag image or Browse)"));
            return;
        }
        QCOMPARE(dialog.pendingImage().isNull(), !genuine);
        QCOMPARE(isRed(topLeft(&dialog)), genuine);
        const QString said = road == "browse"
                                 ? (genuine ? "Art loaded — click 'Apply to Selected' to write to selected rows."
                                            : QString("Failed to load image: %1").arg(image))
                                 : (genuine ? "Image loaded. Click 'Apply to Selected' to write it to selected rows."
                                            : "Loaded 2 file(s)");
        QCOMPARE(status(&dialog), said);
    }

    // A row selected after a slow one shows its own picture, and the slow
    // one's never replaces it; a second Browse's image is the one taken;
    // Apply to Selected while an image is on its way applies nothing and
    // says to wait; a dialog gone while its pictures decode is given nothing.
    void laterRequestSupersedesAnEarlierOne() {
        QImage blue(40, 40, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        const QByteArray quick = CraftedPictures::encoded(blue, "PNG");
        const QString slowTrack = track(slowCover());
        TagManagerDialog dialog({}, nullptr, nullptr);
        dialog.addFiles({slowTrack, track(quick)});  // the slow row is selected
        dialog.table()->selectRow(1);
        QVERIFY(waitUntil([&] { return isBlue(topLeft(&dialog)); }, scaledMs(10000)));
        QTest::qWait(scaledMs(1500));  // whatever the slow row's decode was to bring has come by now
        QVERIFY(isBlue(topLeft(&dialog)));

        const QString slowImage = imageFile(slowCover(), "jpg");
        ScriptedPrompts prompts;
        prompts.answer(slowImage);
        dialog.onBrowseArt();
        QVERIFY(dialog.isLoadingArt());
        dialog.onApplyArtToSelected();
        QCOMPARE(status(&dialog), QString(kStillLoading));
        QVERIFY(!dialog.tagRows()[1].artChanged);
        prompts.answer(imageFile(quick, "png"));
        dialog.onBrowseArt();
        QVERIFY(waitUntil([&] { return !dialog.isLoadingArt(); }, scaledMs(10000)));
        QCOMPARE(dialog.pendingImage().size(), QSize(40, 40));
        QTest::qWait(scaledMs(1500));
        QCOMPARE(dialog.pendingImage().size(), QSize(40, 40));
        dialog.onApplyArtToSelected();
        QCOMPARE(status(&dialog), QString("Artwork applied to 1 row(s)."));
        QCOMPARE(dialog.tagRows()[1].current.art.size(), QSize(40, 40));

        auto gone = std::make_unique<TagManagerDialog>(std::vector<int64_t>{}, nullptr, nullptr);
        gone->addFiles({slowTrack});
        prompts.answer(slowImage);
        gone->onBrowseArt();
        QVERIFY(gone->isLoadingArt());
        const qint64 blocked = TickWatch::blockedDuring([&] { gone.reset(); });
        // The close never waits for the decode (a progressive JPEG's last
        // pass reads nothing, so it runs on past the stop flag).
        QVERIFY2(blocked <= scaledMs(100), qPrintable(QString("the close waited %1 ms").arg(blocked)));
        QTest::qWait(scaledMs(1500));
    }
};

QLN_TEST_MAIN(TagManagerArtTest)
#include "TagManagerArtTest.moc"
