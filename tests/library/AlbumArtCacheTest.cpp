#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <memory>

#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "ScanTree.h"
#include "library/AlbumArtCache.h"
#include "library/AlbumArtLoader.h"
#include "support/AllocationCounter.h"
#include "support/CraftedPictures.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using namespace qln;
using namespace qln::test;

namespace {

QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Replaces the file's pictures with `bytes` and moves its time on, as a tag
// editor saving a new cover would.
bool setCoverBytes(const QString& path, const QByteArray& bytes, const char* format = "JPEG") {
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    tag->removeFrames("APIC");
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setMimeType(format == QByteArray("PNG") ? "image/png" : "image/jpeg");
    frame->setPicture(TagLib::ByteVector(bytes.constData(), bytes.size()));
    tag->addFrame(frame);
    return file.save() && ScanTree::shiftMtime(path, 5);
}

bool setCoverImage(const QString& path, const QImage& image, const char* format) {
    return setCoverBytes(path, encode(image, format), format);
}

// The same with one solid picture.
bool setCover(const QString& path, const QColor& color, const QSize& size = QSize(300, 150),
              const char* format = "PNG") {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return setCoverImage(path, image, format);
}

// Four coloured quarters over a grey ramp: what a scaled copy must keep.
QImage quarters(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QColor c = colours[(y * 2 / size.height()) * 2 + x * 2 / size.width()];
            const int ramp = 64 * x / size.width();
            image.setPixel(
                x, y,
                qRgb(std::min(255, c.red() + ramp), std::min(255, c.green() + ramp), std::min(255, c.blue() + ramp)));
        }
    return image;
}

QColor centre(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

}  // namespace

class AlbumArtCacheTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString sample_;
    int counter_ = 0;

    QString track(const QColor& color, const QSize& size = QSize(300, 150)) {
        const QString path = QString("%1/t%2.mp3").arg(dir_.path()).arg(++counter_);
        if (!QFile::copy(sample_, path) || !setCover(path, color, size)) return QString();
        return path;
    }
    std::string cacheDir() { return (dir_.path() + QString("/art_cache%1").arg(counter_)).toStdString(); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        sample_ = ScanTree::sampleMp3(dir_.path());
        QVERIFY(!sample_.isEmpty());
    }

    void extractsThenServesFromMemory() {
        const QString path = track(Qt::red);
        const std::string cache = cacheDir();
        AlbumArtCache art(cache);
        const QPixmap first = art.pixmapFor(path.toStdString(), 150);
        QCOMPARE(first.size(), QSize(150, 75));
        QVERIFY(near(centre(first), Qt::red));
        const QString jpeg = QString::fromStdString(art.cacheFileFor(path.toStdString()));
        QVERIFY(QFileInfo(jpeg).fileName().contains(QRegularExpression("^[0-9a-f]{16}\\.jpg$")));
        QCOMPARE(QImage(jpeg).format() != QImage::Format_Invalid, true);
        QFile jpegFile(jpeg);
        QVERIFY(jpegFile.open(QIODevice::ReadOnly));
        QCOMPARE(jpegFile.read(2), QByteArray("\xff\xd8"));  // a JPEG, though the cover was PNG
        jpegFile.close();

        // A memory hit reads neither the track nor the disk copy.
        QVERIFY(QFile::remove(jpeg));
        QVERIFY(near(centre(art.pixmapFor(path.toStdString(), 64)), Qt::red));
        QVERIFY(!QFileInfo::exists(jpeg));
    }

    void laterRunUsesTheDiskCopy() {
        const QString path = track(Qt::blue);
        const std::string cache = cacheDir();
        QString jpeg;
        {
            AlbumArtCache art(cache);
            art.pixmapFor(path.toStdString(), 150);
            jpeg = QString::fromStdString(art.cacheFileFor(path.toStdString()));
        }
        // A disk copy that differs from the track shows it was used.
        QImage green(40, 40, QImage::Format_RGB32);
        green.fill(Qt::green);
        QVERIFY(green.save(jpeg, "JPEG", 85));
        AlbumArtCache art(cache);
        QVERIFY(near(centre(art.pixmapFor(path.toStdString(), 150)), Qt::green));
    }

    // A cover replaced in the file shows, in this run and the next.
    void replacedCoverIsNoticed() {
        const QString path = track(Qt::red);
        const std::string cache = cacheDir();
        AlbumArtCache art(cache);
        QVERIFY(near(centre(art.pixmapFor(path.toStdString(), 150)), Qt::red));
        QVERIFY(setCover(path, Qt::yellow));
        QVERIFY(near(centre(art.pixmapFor(path.toStdString(), 150)), Qt::yellow));
        AlbumArtCache nextRun(cache);
        QVERIFY(near(centre(nextRun.pixmapFor(path.toStdString(), 150)), Qt::yellow));
    }

    // A disk copy that is no whole JPEG, though newer than the track, is
    // taken from the track again, as a missing one is.
    void damagedDiskCopyIsRewritten_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("not a picture") << "garbage";
        QTest::newRow("JPEG cut short") << "truncated";
    }
    void damagedDiskCopyIsRewritten() {
        QFETCH(QString, damage);
        const QString path = track(Qt::cyan);
        const std::string cache = cacheDir();
        AlbumArtCache art(cache);
        const QString jpeg = QString::fromStdString(art.cacheFileFor(path.toStdString()));
        QImage green(300, 150, QImage::Format_RGB32);
        green.fill(Qt::green);
        const QByteArray whole = encode(green, "JPEG");
        QFile damaged(jpeg);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(damage == "garbage" ? QByteArray("not a picture") : whole.left(whole.size() / 2));
        damaged.close();
        ScanTree::shiftMtime(jpeg, 60);
        QVERIFY(near(centre(art.pixmapFor(path.toStdString(), 150)), Qt::cyan));
        QFile rewritten(jpeg);
        QVERIFY(rewritten.open(QIODevice::ReadOnly));
        QVERIFY(rewritten.readAll().endsWith("\xff\xd9"));
        QVERIFY(near(centre(AlbumArtCache(cache).pixmapFor(path.toStdString(), 150)), Qt::cyan));
    }

    // A cache that cannot be written is reported and holds no file; the
    // cover still shows.
    void unwritableCacheFolder_data() {
        QTest::addColumn<QString>("setup");
        QTest::newRow("folder is a file") << "file";
        QTest::newRow("read-only folder") << "readonly";
    }
    void unwritableCacheFolder() {
        QFETCH(QString, setup);
        const QString path = track(Qt::magenta);
        const QString cache = QString::fromStdString(cacheDir());
        if (setup == "file") {
            QFile f(cache);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(cache));
            QVERIFY(QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            if (::access(QFile::encodeName(cache).constData(), W_OK) == 0)
                QSKIP("permissions do not bind this user (root)");
        }
        AlbumArtCache art(cache.toStdString());
        StderrCapture err;
        QVERIFY(near(centre(art.pixmapFor(path.toStdString(), 150)), Qt::magenta));
        const QString text = err.text();
        QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString jpeg = QString::fromStdString(art.cacheFileFor(path.toStdString()));
        QVERIFY2(text.contains("[AlbumArtCache] Cannot write the cover to " + jpeg + ": "), qPrintable(text));
        QVERIFY(!QFileInfo::exists(jpeg));
        if (setup != "file") QCOMPARE(QDir(cache).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    void placeholderForFilesWithoutPicture_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("no picture") << "sample";
        QTest::newRow("missing file") << "missing";
        QTest::newRow("broken picture bytes") << "broken";
    }
    void placeholderForFilesWithoutPicture() {
        QFETCH(QString, name);
        QString path = sample_;
        if (name == "missing") path = dir_.path() + "/nothing.mp3";
        if (name == "broken") {
            path = dir_.path() + "/broken.mp3";
            QFile::remove(path);
            QVERIFY(QFile::copy(sample_, path));
            TagLib::MPEG::File file(QFile::encodeName(path).constData());
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
            frame->setPicture(TagLib::ByteVector("garbage", 7));
            file.ID3v2Tag(true)->addFrame(frame);
            QVERIFY(file.save());
        }
        AlbumArtCache art(cacheDir());
        const QPixmap pixmap = art.pixmapFor(path.toStdString(), 150);
        QCOMPARE(pixmap.size(), QSize(150, 150));
        QCOMPARE(pixmap.toImage().pixelColor(2, 2).rgb(), QColor(30, 41, 59).rgb());
        QCOMPARE(pixmap.toImage().pixelColor(63, 100).rgb(), QColor(45, 58, 92).lighter(160).rgb());
        QCOMPARE(art.memoryEntries(), size_t(0));
    }

    // A cover of any size is kept at most 512 pixels on its longer side, in
    // memory and on disk, and what the window asks for (150) looks as if
    // scaled from the whole picture; a later run's disk copy gives the same.
    void largeCoversAreKeptSmall_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QSize>("kept");
        QTest::newRow("1400 JPEG") << QSize(1400, 1400) << "JPEG" << QSize(512, 512);
        QTest::newRow("4000 JPEG") << QSize(4000, 4000) << "JPEG" << QSize(512, 512);
        QTest::newRow("3000x1500 JPEG") << QSize(3000, 1500) << "JPEG" << QSize(512, 256);
        QTest::newRow("1200x1600 PNG") << QSize(1200, 1600) << "PNG" << QSize(384, 512);
        QTest::newRow("300 JPEG, as it is") << QSize(300, 300) << "JPEG" << QSize(300, 300);
    }
    void largeCoversAreKeptSmall() {
        QFETCH(QSize, size);
        QFETCH(QString, format);
        QFETCH(QSize, kept);
        const QString path = QString("%1/t%2.mp3").arg(dir_.path()).arg(++counter_);
        const QImage cover = quarters(size);
        QVERIFY(QFile::copy(sample_, path) && setCoverImage(path, cover, qPrintable(format)));
        const std::string cache = cacheDir();
        const QImage expected = cover.scaled(150, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const auto looksLikeTheCover = [&](const QPixmap& pixmap) {
            if (pixmap.size() != expected.size()) return false;
            const QImage shown = pixmap.toImage();
            for (int qy = 0; qy < 2; ++qy)
                for (int qx = 0; qx < 2; ++qx) {
                    const int x = expected.width() * (2 * qx + 1) / 4, y = expected.height() * (2 * qy + 1) / 4;
                    if (!near(shown.pixelColor(x, y), expected.pixelColor(x, y))) return false;
                }
            return true;
        };
        AlbumArtCache art(cache);
        QVERIFY(looksLikeTheCover(art.pixmapFor(path.toStdString(), 150)));
        QCOMPARE(art.memoryBytes(), size_t(kept.width()) * size_t(kept.height()) * 4);
        QCOMPARE(QImage(QString::fromStdString(art.cacheFileFor(path.toStdString()))).size(), kept);
        QVERIFY(looksLikeTheCover(art.pixmapFor(path.toStdString(), 150)));                   // from memory
        QVERIFY(looksLikeTheCover(AlbumArtCache(cache).pixmapFor(path.toStdString(), 150)));  // from disk
    }

    // However large the covers, the pictures in memory stay within the
    // budget; the oldest go first, the latest is still served from memory.
    void memoryStaysWithinItsBudget() {
        const QString first = track(Qt::darkCyan, QSize(1400, 1400));
        AlbumArtCache art(cacheDir());
        QStringList paths;
        for (int i = 0; i < 24; ++i) {
            paths << QString("%1/large%2.mp3").arg(dir_.path()).arg(i);
            QFile::remove(paths.last());
            QVERIFY(QFile::copy(first, paths.last()));
            art.pixmapFor(paths.last().toStdString(), 150);
            QVERIFY(art.memoryBytes() <= AlbumArtCache::kMemoryBudget);
        }
        const size_t each = size_t(AlbumArtCache::kKeptSide) * AlbumArtCache::kKeptSide * 4;
        QCOMPARE(art.memoryEntries(), AlbumArtCache::kMemoryBudget / each);
        QCOMPARE(art.memoryBytes(), art.memoryEntries() * each);
        // A memory hit reads no disk copy; the first paths' copies are read
        // again (they are gone from memory).
        for (const QString& p : {paths.first(), paths.last()})
            QVERIFY(QFile::remove(QString::fromStdString(art.cacheFileFor(p.toStdString()))));
        QVERIFY(near(centre(art.pixmapFor(paths.last().toStdString(), 150)), Qt::darkCyan));
        QVERIFY(!QFileInfo::exists(QString::fromStdString(art.cacheFileFor(paths.last().toStdString()))));
        QVERIFY(near(centre(art.pixmapFor(paths.first().toStdString(), 150)), Qt::darkCyan));
        QVERIFY(QFileInfo::exists(QString::fromStdString(art.cacheFileFor(paths.first().toStdString()))));
    }

    void memoryHoldsAtMost200() {
        // Small pictures: the count, not the byte budget, is what binds.
        const QString first = track(Qt::magenta, QSize(40, 20));
        AlbumArtCache art(cacheDir());
        for (int i = 0; i < 201; ++i) {
            const QString copy = QString("%1/many%2.mp3").arg(dir_.path()).arg(i);
            QVERIFY(QFile::copy(first, copy));
            art.pixmapFor(copy.toStdString(), 16);
            QVERIFY(art.memoryEntries() <= AlbumArtCache::kMaxEntries);
        }
        QCOMPARE(art.memoryEntries(), AlbumArtCache::kMaxEntries);
    }

    // A cover crafted to cost much to decode (a header or a structure that
    // declares far more than its bytes hold, a format covers do not come in,
    // scans without end) is refused as if the file had none: the placeholder
    // at once, one line to the log when it is past a limit, nothing kept,
    // and no buffer of the declared size. The same for such a disk copy: the
    // track's own cover is taken instead. A crafted one that is within every
    // limit shows.
    void craftedCovers_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("diskCopy");
        for (const CraftedPictures::Crafted& c : CraftedPictures::table())
            QTest::newRow(qPrintable(c.kind)) << c.kind << c.refusal << c.shown << false;
        QTest::newRow("progressive JPEG as the disk copy")
            << "progressive JPEG" << CraftedPictures::table().first().refusal << false << true;
    }
    void craftedCovers() {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        QFETCH(bool, shown);
        QFETCH(bool, diskCopy);
        const QString path = QString("%1/crafted%2.mp3").arg(dir_.path()).arg(++counter_);
        QVERIFY(QFile::copy(sample_, path));
        const QByteArray crafted = CraftedPictures::bytes(kind);
        QVERIFY(diskCopy ? setCover(path, Qt::blue) : setCoverBytes(path, crafted));
        AlbumArtCache art(cacheDir());
        const QString jpeg = QString::fromStdString(art.cacheFileFor(path.toStdString()));
        if (diskCopy) {
            QFile copy(jpeg);
            QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(crafted) == crafted.size());
            copy.close();
            QVERIFY(ScanTree::shiftMtime(jpeg, 60));
        }
        StderrCapture err;
        QElapsedTimer timer;
        timer.start();
        startCountingAllocations();
        const QPixmap pixmap = art.pixmapFor(path.toStdString(), 150);
        const long long largest = largestAllocation();
        stopCountingAllocations();
        const qint64 ms = timer.elapsed();
        const QString log = err.text();
        // 0.07 to 11 s before the structure was walked; the bound leaves a
        // busy machine room.
        QVERIFY2(ms < scaledMs(500), qPrintable(QString("%1 ms").arg(ms)));
        // The tag's bytes are read whole (twice their size at most: the
        // file's and the record's); nothing else comes near.
        if (allocationCountingAvailable())
            QVERIFY2(largest < 2 * crafted.size() + (4 << 20),
                     qPrintable(QString("largest allocation %1 bytes").arg(largest)));
        if (diskCopy) {
            QVERIFY(near(centre(pixmap), Qt::blue));
            QVERIFY2(log.startsWith("[ArtImage] ") && log.contains(refusal + jpeg + "\n"), qPrintable(log));
            return;
        }
        if (shown) {
            QCOMPARE(pixmap.size(), QSize(150, 150));
            QVERIFY(near(centre(pixmap), Qt::red));
            QCOMPARE(art.memoryEntries(), size_t(1));
            return;
        }
        QCOMPARE(pixmap.toImage(), AlbumArtCache::placeholder(150).toImage());
        QCOMPARE(art.memoryEntries(), size_t(0));
        QVERIFY(!QFileInfo::exists(jpeg));
        if (refusal.isEmpty()) {
            QVERIFY2(!log.contains("[ArtImage]"), qPrintable(log));
        } else {
            QCOMPARE(log.count('\n'), 1);
            QVERIFY2(log.startsWith("[ArtImage] ") && log.contains(refusal + path + "\n"), qPrintable(log));
        }
    }

    // Covers for the window come without a wait: the placeholder at once and
    // the cover by signal, or the cover at once when memory holds it. Only
    // the latest request is answered; a cancelled one is not. The loader's
    // thread takes requests in order, so once a later cover is answered an
    // earlier one's answer would have come before it.
    void loaderAnswersOnlyTheLatestRequest() {
        const QString slow = QString("%1/slow%2.mp3").arg(dir_.path()).arg(++counter_);
        QVERIFY(QFile::copy(sample_, slow));
        QVERIFY(setCoverBytes(slow, CraftedPictures::genuine(QSize(3000, 3000), "JPEG", true)));
        const QString red = track(Qt::red), green = track(Qt::green), blue = track(Qt::blue);
        AlbumArtLoader loader(std::make_shared<AlbumArtCache>(cacheDir()));
        QStringList answered;
        QPixmap last;
        connect(&loader, &AlbumArtLoader::coverReady, this, [&](const QString& path, const QPixmap& cover) {
            answered << path;
            last = cover;
        });
        const QImage placeholder = AlbumArtCache::placeholder(150).toImage();
        QCOMPARE(loader.request(slow.toStdString(), 150).toImage(), placeholder);
        QCOMPARE(loader.request(red.toStdString(), 150).toImage(), placeholder);
        QVERIFY(waitUntil([&] { return !answered.isEmpty(); }, 30000));
        QCOMPARE(answered, QStringList{red});
        QVERIFY(near(centre(last), Qt::red));
        QVERIFY(near(centre(loader.request(red.toStdString(), 150)), Qt::red));
        loader.request(green.toStdString(), 150);
        loader.cancel();
        loader.request(blue.toStdString(), 150);
        QVERIFY(waitUntil([&] { return answered.size() > 1; }, 30000));
        QCOMPARE(answered, (QStringList{red, blue}));
    }

    void caseMattersInPaths() {
        AlbumArtCache art(cacheDir());
        QVERIFY(art.cacheFileFor("/m/Song.mp3") != art.cacheFileFor("/m/song.mp3"));
    }
};

QLN_TEST_MAIN(AlbumArtCacheTest)
#include "AlbumArtCacheTest.moc"
