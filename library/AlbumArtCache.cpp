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

#include "library/TagIO.h"
#include "platform/WholeFileWrite.h"

namespace qln {

namespace {

QPixmap scaled(const QPixmap& picture, int size) {
    return picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Size and modification time (ms) of the track file; -1 each when it cannot
// be read.
void fileStamp(const std::string& path, int64_t& size, int64_t& mtimeMs) {
    const QFileInfo info(QString::fromStdString(path));
    if (!info.exists()) {
        size = mtimeMs = -1;
        return;
    }
    size = info.size();
    mtimeMs = info.lastModified().toMSecsSinceEpoch();
}

// A disk copy that is a whole JPEG: its start and end markers in place. A
// copy cut short (a crash or a full disk while an older version wrote it)
// would otherwise load as a picture with a grey lower part, for good.
bool loadWholeJpeg(const QString& file, QPixmap& picture) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    if (bytes.size() < 4 || !bytes.startsWith("\xff\xd8") || !bytes.endsWith("\xff\xd9")) return false;
    return picture.loadFromData(bytes, "JPEG");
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

QPixmap AlbumArtCache::pixmapFor(const std::string& path, int size) {
    // The file's stamp decides whether a cached picture still belongs to it:
    // keyed by path alone, a cover replaced in the file would never show.
    int64_t fileSize = -1;
    int64_t mtimeMs = -1;
    fileStamp(path, fileSize, mtimeMs);
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto it = memory_.find(path);
        if (it != memory_.end() && it->second.fileSize == fileSize && it->second.fileMtimeMs == mtimeMs)
            return scaled(it->second.picture, size);
    }

    const QString diskFile = QString::fromStdString(cacheFileFor(path));
    const QFileInfo diskInfo(diskFile);
    // A disk copy older than the track file was taken from an earlier
    // version of it.
    if (diskInfo.exists() && (mtimeMs < 0 || diskInfo.lastModified().toMSecsSinceEpoch() >= mtimeMs)) {
        QPixmap picture;
        if (loadWholeJpeg(diskFile, picture)) return store(path, picture, fileSize, mtimeMs, size);
    }

    std::vector<uint8_t> bytes;
    std::string mime;
    if (TagIO().readEmbeddedArt(path, bytes, mime)) {
        QImage image;
        if (image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) {
            saveJpeg(image, diskFile);
            return store(path, QPixmap::fromImage(image), fileSize, mtimeMs, size);
        }
    }
    return placeholder(size);
}

QPixmap AlbumArtCache::store(const std::string& path, const QPixmap& picture, int64_t size, int64_t mtimeMs,
                             int scaleTo) {
    std::lock_guard<std::mutex> guard(lock_);
    if (memory_.size() >= kMaxEntries && memory_.find(path) == memory_.end()) memory_.erase(memory_.begin());
    memory_[path] = Entry{picture, size, mtimeMs};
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
