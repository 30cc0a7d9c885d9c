// Cover pictures whose headers declare far more than their bytes hold must
// cost next to nothing: refused from the header, never allocated.
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QtTest>

#include "platform/ArtImage.h"
#include "support/AllocationCounter.h"
#include "support/CraftedPictures.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {

// Before the header was checked, the progressive row took 4 to 21 s; the
// bound leaves a loaded two-core machine room and still tells the two apart.
constexpr qint64 kMaxRefusalMs = 500;

}  // namespace

class ArtImageTest : public QObject {
    Q_OBJECT

private slots:
    // Qt loads its image plug-ins on the first picture; the times below are
    // of the pictures alone.
    void initTestCase() {
        QImage dot(1, 1, QImage::Format_RGB32);
        dot.fill(Qt::white);
        QVERIFY(!ArtImage::decode(CraftedPictures::encoded(dot, "PNG"), QSize(), "warm-up").isNull());
    }

    void craftedPicturesAreRefusedFromTheHeader_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("bound");
        for (const QString& kind : CraftedPictures::kinds()) {
            QTest::newRow(qPrintable(kind + ", scaled")) << kind << QSize(512, 512);
            QTest::newRow(qPrintable(kind + ", whole")) << kind << QSize();
        }
    }
    void craftedPicturesAreRefusedFromTheHeader() {
        QFETCH(QString, kind);
        QFETCH(QSize, bound);
        const QByteArray bytes = CraftedPictures::bytes(kind);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(bytes.size() < 2048);
        StderrCapture err;
        QElapsedTimer timer;
        timer.start();
        startCountingAllocations();
        const QImage image = ArtImage::decode(bytes, bound, "crafted.flac");
        const long long largest = largestAllocation();
        stopCountingAllocations();
        const qint64 ms = timer.elapsed();
        const QString log = err.text();
        QVERIFY(image.isNull());
        QVERIFY2(ms < kMaxRefusalMs, qPrintable(QString("%1 ms").arg(ms)));
        // Nothing near the declared 20,000 x 20,000 (400 million samples).
        if (allocationCountingAvailable())
            QVERIFY2(largest < (1 << 20), qPrintable(QString("largest allocation %1 bytes").arg(largest)));
        if (kind.startsWith("truncated")) {
            // No picture, nothing of ours to say, as for any bytes that are none.
            QVERIFY2(!log.contains("[ArtImage]"), qPrintable(log));
        } else {
            QCOMPARE(log.count('\n'), 1);
            QVERIFY2(log.contains("[ArtImage] Picture of 20000 x 20000 pixels not shown (more than 3072 x 3072): "
                                  "crafted.flac"),
                     qPrintable(log));
        }
    }

    // The limit is on the pixels a picture declares, whatever its shape;
    // pictures within it decode as before, scaled to the bound when given.
    void limitIsOnDeclaredPixels_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<bool>("refused");
        QTest::newRow("one pixel over, square") << "PNG" << QSize(3073, 3072) << true;
        QTest::newRow("a long strip over") << "baseline JPEG" << QSize(60000, 158) << true;
        QTest::newRow("a long strip within") << "baseline JPEG" << QSize(60000, 157) << false;
    }
    void limitIsOnDeclaredPixels() {
        QFETCH(QString, kind);
        QFETCH(QSize, declared);
        QFETCH(bool, refused);
        StderrCapture err;
        QBuffer buffer;
        const QByteArray bytes = CraftedPictures::bytes(kind, declared);
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        QCOMPARE(reader.size(), declared);
        // Within the limit the bytes are decoded (as much as they hold).
        ArtImage::decode(bytes, QSize(64, 64), "strip");
        QCOMPARE(err.text().contains("[ArtImage] Picture of"), refused);
    }

    void picturesWithinTheLimitDecode_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<QSize>("bound");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("1400 progressive JPEG, to 512")
            << QSize(1400, 1400) << "JPEG" << true << QSize(512, 512) << QSize(512, 512);
        QTest::newRow("3000x1500 JPEG, to 512")
            << QSize(3000, 1500) << "JPEG" << false << QSize(512, 512) << QSize(512, 256);
        QTest::newRow("300 PNG, whole") << QSize(300, 200) << "PNG" << false << QSize() << QSize(300, 200);
    }
    void picturesWithinTheLimitDecode() {
        QFETCH(QSize, size);
        QFETCH(QString, format);
        QFETCH(bool, progressive);
        QFETCH(QSize, bound);
        QFETCH(QSize, expected);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        const QImage image =
            ArtImage::decode(CraftedPictures::encoded(picture, qPrintable(format), progressive), bound, "cover");
        QCOMPARE(image.size(), expected);
        const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
        QVERIFY(std::abs(centre.green() - QColor(Qt::darkGreen).green()) < 12);
    }
};

QLN_TEST_MAIN(ArtImageTest)
#include "ArtImageTest.moc"
