#include "library/AlbumArtCache.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <cstdio>
#include <iterator>
#include <vector>

#include "library/TagIO.h"
#include "platform/ArtImage.h"
#include "platform/WholeFileWrite.h"

namespace qln {

namespace {

QImage scaled(const QImage& picture, int size) {
    return picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The picture in `bytes`, no larger than the kept side: a JPEG is decoded at
// a fraction of its scale, so a 1400-pixel cover costs a few milliseconds
// rather than tens and never exists at full size. Null when the bytes are no
// picture or one too costly to decode (ArtImage).
QImage decodeKept(QByteArrayView bytes, const std::string& source, const std::atomic<bool>* stop) {
    const int side = AlbumArtCache::kKeptSide;
    return ArtImage::decode(bytes, QSize(side, side), QString::fromStdString(source), false, stop);
}

// Size and modification time (ms) of the track file; -1 each when it cannot
// be read. False unless it is a regular file: a pipe or a device is no
// track, and reading one may wait for ever.
bool fileStamp(const std::string& path, int64_t& size, int64_t& mtimeMs) {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) {
        size = mtimeMs = -1;
        return false;
    }
    size = info.size();
    mtimeMs = info.lastModified().toMSecsSinceEpoch();
    return info.isFile();
}

// A disk copy that is a whole JPEG: its start and end markers in place. A
// copy cut short (a crash or a full disk while an older version wrote it)
// would otherwise load as a picture with a grey lower part, for good.
bool loadWholeJpeg(const QString& file, QImage& picture, const std::atomic<bool>* stop) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    if (bytes.size() < 4 || !bytes.startsWith("\xff\xd8") || !bytes.endsWith("\xff\xd9")) return false;
    picture = decodeKept(bytes, file.toStdString(), stop);
    return !picture.isNull();
}

// Written to a temporary file and renamed into place only when every byte
// reached the disk, so the cache never holds half a picture; a failure is
// reported and leaves no file.
void saveJpeg(const QImage& image, const QString& file) {
    QSaveFile out(file);
    QString error;
    if (out.open(QIODevice::WriteOnly)) {
        QImageWriter writer(&out, "jpeg");
        writer.setQuality(85);
        if (writer.write(image)) {
            if (commitSaveFile(out, &error)) return;
        } else {
            error = writer.errorString();
            out.cancelWriting();
        }
    } else {
        error = out.errorString();
    }
    std::fprintf(stderr, "[AlbumArtCache] Cannot write the cover to %s: %s\n", qPrintable(file), qPrintable(error));
}

}  // namespace

AlbumArtCache::AlbumArtCache(const std::string& cacheDir) : cacheDir_(cacheDir) {
    QDir().mkpath(QString::fromStdString(cacheDir_));
}

std::string AlbumArtCache::cacheFileFor(const std::string& path) const {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(path), QCryptographicHash::Sha256).toHex().left(16);
    return cacheDir_ + "/" + digest.toStdString() + ".jpg";
}

size_t AlbumArtCache::memoryEntries() const {
    std::lock_guard<std::mutex> guard(lock_);
    return memory_.size();
}

size_t AlbumArtCache::memoryBytes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return memoryBytes_;
}

QPixmap AlbumArtCache::pixmapFor(const std::string& path, int size) {
    const QImage image = imageFor(path, size);
    return image.isNull() ? placeholder(size) : QPixmap::fromImage(image);
}

QImage AlbumArtCache::memoryImageFor(const std::string& path, int size) {
    // The file's stamp decides whether a cached picture still belongs to it:
    // keyed by path alone, a cover replaced in the file would never show.
    int64_t fileSize = -1;
    int64_t mtimeMs = -1;
    fileStamp(path, fileSize, mtimeMs);
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = memory_.find(path);
    if (it != memory_.end() && it->second.fileSize == fileSize && it->second.fileMtimeMs == mtimeMs)
        return scaled(it->second.picture, size);
    return QImage();
}

QImage AlbumArtCache::imageFor(const std::string& path, int size, const std::atomic<bool>* stop) {
    if (QImage held = memoryImageFor(path, size); !held.isNull()) return held;
    int64_t fileSize = -1;
    int64_t mtimeMs = -1;
    const bool regular = fileStamp(path, fileSize, mtimeMs);

    const QString diskFile = QString::fromStdString(cacheFileFor(path));
    const QFileInfo diskInfo(diskFile);
    // A disk copy older than the track file was taken from an earlier
    // version of it.
    if (diskInfo.isFile() && (mtimeMs < 0 || diskInfo.lastModified().toMSecsSinceEpoch() >= mtimeMs)) {
        QImage picture;
        if (loadWholeJpeg(diskFile, picture, stop)) return store(path, picture, fileSize, mtimeMs, size);
    }

    std::vector<uint8_t> bytes;
    std::string mime;
    if (regular && !(stop && stop->load()) && TagIO().readEmbeddedArt(path, bytes, mime)) {
        const QImage image = decodeKept(QByteArrayView(bytes.data(), qsizetype(bytes.size())), path, stop);
        if (!image.isNull()) {
            saveJpeg(image, diskFile);
            return store(path, image, fileSize, mtimeMs, size);
        }
    }
    return QImage();
}

QImage AlbumArtCache::store(const std::string& path, const QImage& picture, int64_t size, int64_t mtimeMs,
                            int scaleTo) {
    const size_t bytes = size_t(picture.sizeInBytes());
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto drop = [this](std::unordered_map<std::string, Entry>::iterator it) {
            memoryBytes_ -= size_t(it->second.picture.sizeInBytes());
            ages_.erase(it->second.age);
            memory_.erase(it);
        };
        if (const auto old = memory_.find(path); old != memory_.end()) drop(old);
        while (!ages_.empty() && (memory_.size() >= kMaxEntries || memoryBytes_ + bytes > kMemoryBudget))
            drop(memory_.find(ages_.front()));
        ages_.push_back(path);
        memory_[path] = Entry{picture, size, mtimeMs, std::prev(ages_.end())};
        memoryBytes_ += bytes;
    }
    return scaled(picture, scaleTo);
}

QPixmap AlbumArtCache::placeholder(int s) {
    QPixmap pixmap(s, s);
    pixmap.fill(QColor(30, 41, 59));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor glyph = QColor(45, 58, 92).lighter(160);
    const int h = s / 2;
    const int d = s / 6;
    const int c = d / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(glyph);
    painter.drawEllipse(QPoint(h - c, h + d), d, 2 * d / 3);
    painter.setPen(QPen(glyph, s / 20.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    const int x = h - 1 + d - c;
    painter.drawLine(QPoint(x, h + d), QPoint(x, h - 2 * d));
    painter.drawLine(QPoint(x, h - 2 * d), QPoint(h + d, h - d));
    return pixmap;
}

}  // namespace qln
