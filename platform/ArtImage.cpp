#include "platform/ArtImage.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

#include <cmath>
#include <cstdio>

#include "platform/PictureWalk.h"

namespace qln {

namespace {

// One line whatever the name holds (file names may hold line breaks).
void refuse(const QString& what, const QString& limit, const QString& source) {
    QString name = source;
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control) c = u' ';
    std::fprintf(stderr, "[ArtImage] %s not shown (%s): %s\n", qPrintable(what), qPrintable(limit), qPrintable(name));
}

qint64 area(const QSize& size) {
    return qint64(size.width()) * size.height();
}

}  // namespace

QImage ArtImage::load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QImage();
    if (file.size() > kMaxFileBytes) {
        refuse(QString("Picture file of %1 bytes").arg(file.size()), QString("more than %1 MB").arg(kMaxFileBytes >> 20),
               path);
        return QImage();
    }
    const QByteArray bytes = file.read(kMaxFileBytes);
    return decode(bytes, QSize(), path, true);
}

QImage ArtImage::decode(QByteArrayView bytes, const QSize& bound, const QString& source, bool autoTransform) {
    const PictureWalk walk = PictureWalk::walk(bytes);
    if (walk.format() == PictureWalk::Format::None) return QImage();
    const QSize size = walk.size();
    const int limit = walk.decodesScaled() ? kMaxScaledSide : kMaxSide;
    if (area(size) > qint64(limit) * limit) {
        refuse(QString("Picture of %1 x %2 pixels").arg(size.width()).arg(size.height()),
               QString("more than %1 x %1").arg(limit), source);
        return QImage();
    }
    if (walk.scans() > kMaxScans) {
        refuse(QString("Picture of %1 scans").arg(walk.scans()), QString("more than %1").arg(kMaxScans), source);
        return QImage();
    }

    // Read in place when the walk wrote nothing: a cover can be megabytes.
    QByteArray data =
        walk.written().isEmpty() ? QByteArray::fromRawData(bytes.data(), bytes.size()) : walk.written();
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, walk.readerFormat());
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(autoTransform);
    // Qt's own check on the picture it allocates, as a second guard: room
    // for the largest allowed at 8 bytes a pixel.
    reader.setAllocationLimit(int((kMaxPixels * 8) >> 20) + 1);
    QSize target = size;
    if (bound.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
        target = size.scaled(bound, Qt::KeepAspectRatio);
    if (area(target) > kMaxPixels) {
        const double f = std::sqrt(double(kMaxPixels) / double(area(target)));
        target = QSize(int(target.width() * f), int(target.height() * f));
    }
    target = target.expandedTo(QSize(1, 1));
    if (target != size) reader.setScaledSize(target);
    QImage image = reader.read();
    // A reader that cannot decode scaled gives the whole picture.
    if (!image.isNull() && area(image.size()) > area(target))
        image = image.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace qln
