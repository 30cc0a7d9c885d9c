// What a cover picture costs is bounded by what decoding it does, whatever
// its header or its image plug-in says: pictures crafted to cost much are
// refused from their structure and never decoded, genuine large covers show.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include "platform/ArtImage.h"
#include "support/AllocationCounter.h"
#include "support/CraftedPictures.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

// Before the structure and the data were walked, the crafted rows took 0.07
// to 13 s of a processor and up to 1.5 GB; refusing or showing them takes a
// few milliseconds. The bound leaves a slow machine room and still tells the
// two apart.
constexpr int kMaxCraftedMs = 500;
// A genuine cover within the limits: about a second of a processor at most
// (a 3000-pixel progressive JPEG takes a quarter of one).
constexpr int kMaxGenuineMs = 1500;

// Processor time of the whole process (Qt may scale on threads of its own),
// which a busy machine does not stretch as it does the clock.
qint64 processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

struct Cost {
    QImage image;
    qint64 ms = 0;  // of a processor
    long long largest = 0;
};

Cost decodeCounted(const QByteArray& bytes, const QSize& bound, const QString& source) {
    Cost cost;
    const qint64 start = processCpuMs();
    startCountingAllocations();
    cost.image = ArtImage::decode(bytes, bound, source);
    cost.largest = largestAllocation();
    stopCountingAllocations();
    cost.ms = processCpuMs() - start;
    return cost;
}

}  // namespace

class ArtImageTest : public QObject {
    Q_OBJECT

private slots:
    // Qt loads its image plug-ins on the first picture; the times below are
    // of the pictures alone.
    void initTestCase() {
        QImage dot(1, 1, QImage::Format_RGB32);
        dot.fill(Qt::white);
        for (const char* format : {"PNG", "JPEG", "GIF", "BMP", "WEBP"})
            QVERIFY2(!ArtImage::decode(CraftedPictures::encoded(dot, format), QSize(), "warm-up").isNull(), format);
    }

    void craftedPictures_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QSize>("bound");
        for (const CraftedPictures::Crafted& c : CraftedPictures::table()) {
            QTest::newRow(qPrintable(c.kind + ", scaled")) << c.kind << c.refusal << c.shown << QSize(512, 512);
            QTest::newRow(qPrintable(c.kind + ", whole")) << c.kind << c.refusal << c.shown << QSize();
        }
    }
    void craftedPictures() {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QFETCH(bool, shown);
        QFETCH(QSize, bound);
        const QByteArray bytes = CraftedPictures::bytes(kind);
        QVERIFY(!bytes.isEmpty());
        StderrCapture err;
        const Cost cost = decodeCounted(bytes, bound, "crafted.flac");
        const QString log = err.text();
        QVERIFY2(cost.ms < scaledMs(kMaxCraftedMs), qPrintable(QString("%1 ms").arg(cost.ms)));
        // Nothing near what the picture declares: at most the copy of its
        // own bytes that the decoder is given.
        if (allocationCountingAvailable())
            QVERIFY2(cost.largest < bytes.size() + (1 << 20),
                     qPrintable(QString("largest allocation %1 bytes").arg(cost.largest)));
        if (shown) {
            QCOMPARE(cost.image.size(), QSize(16, 16));
            QCOMPARE(cost.image.pixelColor(8, 8), QColor(Qt::red));
            QVERIFY2(log.isEmpty(), qPrintable(log));
            return;
        }
        QVERIFY(cost.image.isNull());
        if (refusal.isEmpty()) {
            // No picture, nothing of ours to say, as for any bytes that are none.
            QVERIFY2(!log.contains("[ArtImage]"), qPrintable(log));
        } else {
            QCOMPARE(log.count('\n'), 1);
            QVERIFY2(log.startsWith("[ArtImage] ") && log.contains(refusal + "crafted.flac\n"), qPrintable(log));
        }
    }

    // The limit is on the pixels a picture's decoding holds, whatever its
    // shape: a sequential JPEG, decoded scaled, may declare more.
    void limitIsOnDecodedPixels_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<bool>("refused");
        QTest::newRow("PNG, one pixel over, square") << "PNG" << QSize(3073, 3072) << true;
        QTest::newRow("PNG, within") << "PNG" << QSize(3072, 3072) << false;
        QTest::newRow("progressive, a long strip over") << "progressive JPEG" << QSize(60000, 158) << true;
        QTest::newRow("progressive, a long strip within") << "progressive JPEG" << QSize(60000, 157) << false;
        QTest::newRow("baseline, a long strip over") << "baseline JPEG" << QSize(60000, 1119) << true;
        QTest::newRow("baseline, a long strip within") << "baseline JPEG" << QSize(60000, 1118) << false;
        QTest::newRow("baseline, 8192 square") << "baseline JPEG" << QSize(8192, 8192) << false;
    }
    void limitIsOnDecodedPixels() {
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

    // Genuine covers in every format covers come in show, large ones within
    // the bound: decoded scaled where the format allows it, and never handed
    // back larger than the limit.
    void genuineCoversShowWithinTheBound_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<QSize>("bound");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<int>("maxMb");  // the largest allocation
        QTest::newRow("4000 baseline JPEG, to 512")
            << QSize(4000, 4000) << "JPEG" << false << QSize(512, 512) << QSize(512, 512) << 8;
        // Fitted to 3072 it would hold the decoder's 4000-pixel picture and the
        // fitted copy (100 MB): the decoder's own half fits the memory.
        QTest::newRow("4000 baseline JPEG, whole, halved to fit the memory")
            << QSize(4000, 4000) << "JPEG" << false << QSize() << QSize(2000, 2000) << 20;
        QTest::newRow("3000 progressive JPEG, to 512")
            << QSize(3000, 3000) << "JPEG" << true << QSize(512, 512) << QSize(512, 512) << 60;
        QTest::newRow("1400 progressive JPEG, to 512")
            << QSize(1400, 1400) << "JPEG" << true << QSize(512, 512) << QSize(512, 512) << 16;
        QTest::newRow("3000x1500 JPEG, to 512")
            << QSize(3000, 1500) << "JPEG" << false << QSize(512, 512) << QSize(512, 256) << 8;
        QTest::newRow("300x200 PNG, whole") << QSize(300, 200) << "PNG" << false << QSize() << QSize(300, 200) << 1;
        QTest::newRow("600x400 GIF, to 150")
            << QSize(600, 400) << "GIF" << false << QSize(150, 150) << QSize(150, 100) << 2;
        QTest::newRow("300x200 BMP, whole") << QSize(300, 200) << "BMP" << false << QSize() << QSize(300, 200) << 1;
        QTest::newRow("600x400 WebP, to 150")
            << QSize(600, 400) << "WEBP" << false << QSize(150, 150) << QSize(150, 100) << 2;
        QTest::newRow("1400 JPEG 4:4:4, to 512")
            << QSize(1400, 1400) << "JPEG 4:4:4" << false << QSize(512, 512) << QSize(512, 512) << 8;
        QTest::newRow("1400 CMYK JPEG, to 512")
            << QSize(1400, 1400) << "CMYK JPEG" << false << QSize(512, 512) << QSize(512, 512) << 8;
        QTest::newRow("1400 YCCK JPEG, to 512")
            << QSize(1400, 1400) << "YCCK JPEG" << false << QSize(512, 512) << QSize(512, 512) << 8;
        QTest::newRow("1400 JPEG with restart markers, whole")
            << QSize(1400, 1400) << "JPEG with restart markers" << false << QSize() << QSize(1400, 1400) << 8;
        QTest::newRow("1400 JPEG with EXIF, to 512")
            << QSize(1400, 1400) << "JPEG with EXIF" << false << QSize(512, 512) << QSize(512, 512) << 8;
        QTest::newRow("3000 progressive CMYK JPEG, to 512")
            << QSize(3000, 3000) << "CMYK JPEG" << true << QSize(512, 512) << QSize(512, 512) << 80;
        // Whole, its coefficients and picture would hold 86 MB.
        QTest::newRow("3000 progressive JPEG 4:4:4, whole, halved to fit the memory")
            << QSize(3000, 3000) << "JPEG 4:4:4" << true << QSize() << QSize(1500, 1500) << 60;
        QTest::newRow("600 interlaced PNG, to 150")
            << QSize(600, 600) << "interlaced PNG" << false << QSize(150, 150) << QSize(150, 150) << 4;
        QTest::newRow("2048 16-bit PNG, to 512")
            << QSize(2048, 2048) << "16-bit PNG" << false << QSize(512, 512) << QSize(512, 512) << 40;
        // Made 8 bits in place before it is scaled: 72 MB held, where Qt's own
        // scaling would hold a second copy and pass the bound.
        QTest::newRow("3072 16-bit PNG, to 150")
            << QSize(3072, 3072) << "16-bit PNG" << false << QSize(150, 150) << QSize(150, 150) << 73;
        QTest::newRow("3072 16-bit PNG, whole")
            << QSize(3072, 3072) << "16-bit PNG" << false << QSize() << QSize(3072, 3072) << 73;
    }
    void genuineCoversShowWithinTheBound() {
        QFETCH(QSize, size);
        QFETCH(QString, format);
        QFETCH(bool, progressive);
        QFETCH(QSize, bound);
        QFETCH(QSize, expected);
        QFETCH(int, maxMb);
        const QByteArray bytes = CraftedPictures::genuine(size, qPrintable(format), progressive);
        StderrCapture err;
        const Cost cost = decodeCounted(bytes, bound, "cover");
        QVERIFY2(err.text().isEmpty(), qPrintable(err.text()));
        QCOMPARE(cost.image.size(), expected);
        QVERIFY2(cost.ms < scaledMs(kMaxGenuineMs), qPrintable(QString("%1 ms").arg(cost.ms)));
        if (allocationCountingAvailable())
            QVERIFY2(cost.largest < bytes.size() + (qint64(maxMb) << 20),
                     qPrintable(QString("largest allocation %1 bytes").arg(cost.largest)));
        // The four quarters where they belong: red, green, blue, yellow.
        const QImage& image = cost.image;
        const auto at = [&](int qx, int qy) {
            return image.pixelColor(image.width() * (2 * qx + 1) / 4, image.height() * (2 * qy + 1) / 4);
        };
        const auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
                   std::abs(a.blue() - b.blue()) < 24;
        };
        QVERIFY(near(at(0, 0), QColor(255, 0, 0)));
        QVERIFY(near(at(1, 0), QColor(0, 200, 0)));
        QVERIFY(near(at(0, 1), QColor(0, 0, 255)));
        QVERIFY(near(at(1, 1), QColor(255, 255, 0)));
    }

    // A picture file is read whole only up to the limit.
    void largeFileIsNotRead() {
        QTemporaryDir dir;
        QFile file(dir.filePath("huge.jpg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray cover = CraftedPictures::genuine(QSize(64, 64), "JPEG", false);
        QVERIFY(file.write(cover) == cover.size());
        QVERIFY(file.resize(ArtImage::kMaxFileBytes + 1));
        file.close();
        StderrCapture err;
        QVERIFY(ArtImage::load(file.fileName()).isNull());
        QVERIFY2(err.text() == QString("[ArtImage] Picture file of %1 bytes not shown (more than 32 MB): %2\n")
                                   .arg(ArtImage::kMaxFileBytes + 1)
                                   .arg(file.fileName()),
                 qPrintable(err.text()));
        QVERIFY(file.resize(cover.size()));
        QCOMPARE(ArtImage::load(file.fileName()).size(), QSize(64, 64));
    }
};

QLN_TEST_MAIN(ArtImageTest)
#include "ArtImageTest.moc"
