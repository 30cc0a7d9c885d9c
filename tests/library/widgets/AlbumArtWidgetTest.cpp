// The album art widget, read back from the pixels of a grab: where the
// square and the picture land, the note without a picture, and how often
// the picture is rescaled.
#include <QImage>
#include <QPixmap>
#include <QtTest>

#include "support/TestMain.h"
#include "library/widgets/AlbumArtWidget.h"

using namespace qln;

namespace {

const QColor kPicture(220, 20, 20);
const QColor kWindow(10, 200, 30);

QPixmap solid(int w, int h) {
    QPixmap p(w, h);
    p.fill(kPicture);
    return p;
}

QByteArray where(QPoint pt) {
    return QByteArray::number(pt.x()) + ", " + QByteArray::number(pt.y());
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

}  // namespace

class AlbumArtWidgetTest : public QObject {
    Q_OBJECT
private slots:
    void pictureLandsInCentredSquare_data();
    void pictureLandsInCentredSquare();
    void nullPictureShowsNote();
    void rescalesOncePerSizeOrPicture();
};

void AlbumArtWidgetTest::pictureLandsInCentredSquare_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QList<QPoint>>("covered");
    QTest::addColumn<QList<QPoint>>("uncovered");
    // 200 x 120: the square is x 40..159, y 0..119.
    QTest::newRow("square picture fills the square")
        << QSize(50, 50) << QList<QPoint>{{41, 60}, {158, 60}, {100, 1}, {100, 118}}
        << QList<QPoint>{{38, 60}, {161, 60}, {10, 10}, {190, 110}};
    // 400 x 200 scales to 120 x 60, centred vertically: y 30..89.
    QTest::newRow("wide picture leaves bands") << QSize(400, 200) << QList<QPoint>{{41, 31}, {158, 88}, {100, 60}}
                                               << QList<QPoint>{{100, 28}, {100, 91}, {100, 5}, {38, 60}};
}

void AlbumArtWidgetTest::pictureLandsInCentredSquare() {
    QFETCH(QSize, picture);
    QFETCH(QList<QPoint>, covered);
    QFETCH(QList<QPoint>, uncovered);
    AlbumArtWidget art;
    art.resize(200, 120);
    art.setPixmap(solid(picture.width(), picture.height()));
    const QImage img = art.grab().toImage();
    QCOMPARE(img.size(), QSize(200, 120));
    for (const QPoint& pt : covered) QVERIFY2(near(img.pixelColor(pt), kPicture), where(pt).constData());
    for (const QPoint& pt : uncovered) QVERIFY2(!near(img.pixelColor(pt), kPicture), where(pt).constData());
}

void AlbumArtWidgetTest::nullPictureShowsNote() {
    AlbumArtWidget art;
    QPalette pal = art.palette();
    pal.setColor(QPalette::Window, kWindow);
    art.setPalette(pal);
    art.resize(120, 120);
    art.setPixmap(solid(10, 10));
    art.setPixmap(QPixmap());
    const QImage img = art.grab().toImage();
    // side 120: f = 20, centre (60, 60); the note head is centred at (50, 80).
    const QColor note = QColor(45, 58, 92).lighter(180);
    QVERIFY(near(img.pixelColor(50, 80), note));
    QVERIFY(near(img.pixelColor(69, 50), note));  // the stem: x = 60 + 20 - 10 - 1, y 40..80
    QVERIFY(near(img.pixelColor(100, 100), kWindow));
    QVERIFY(near(img.pixelColor(20, 60), kWindow));
    for (int x = 0; x < 120; x += 7)
        for (int y = 0; y < 120; y += 7) QVERIFY(!near(img.pixelColor(x, y), kPicture));

    art.setPixmap(solid(10, 10));
    art.clear();
    QCOMPARE(art.grab().toImage(), img);
}

void AlbumArtWidgetTest::rescalesOncePerSizeOrPicture() {
    AlbumArtWidget art;
    art.resize(160, 160);
    art.grab();
    QCOMPARE(art.scaleCount(), 0);  // nothing to scale without a picture
    art.setPixmap(solid(500, 500));
    for (int i = 0; i < 5; ++i) art.grab();
    QCOMPARE(art.scaleCount(), 1);
    art.resize(160, 200);  // same side: the cache still fits
    art.grab();
    QCOMPARE(art.scaleCount(), 1);
    art.resize(180, 180);
    art.grab();
    art.grab();
    QCOMPARE(art.scaleCount(), 2);
    art.setPixmap(solid(300, 300));
    art.grab();
    art.grab();
    QCOMPARE(art.scaleCount(), 3);
}

QLN_TEST_MAIN(AlbumArtWidgetTest)
#include "AlbumArtWidgetTest.moc"
