#include "platform/ArtImage.h"

#include <QBuffer>
#include <QImageReader>

#include <cstdio>

namespace qln {

QImage ArtImage::load(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return read(reader, QSize(), path);
}

QImage ArtImage::decode(QByteArrayView bytes, const QSize& bound, const QString& source, const char* format,
                        bool autoTransform) {
    // Read in place: a cover from a tag or a reply can be megabytes.
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setAutoTransform(autoTransform);
    return read(reader, bound, source);
}

QImage ArtImage::read(QImageReader& reader, const QSize& bound, const QString& source) {
    const QSize size = reader.size();
    if (!size.isValid()) return QImage();
    if (qint64(size.width()) * size.height() > kMaxPixels) {
        // One line whatever the name holds (file names may hold line breaks).
        QString name = source;
        for (QChar& c : name)
            if (c.category() == QChar::Other_Control) c = u' ';
        std::fprintf(stderr, "[ArtImage] Picture of %d x %d pixels not shown (more than %d x %d): %s\n", size.width(),
                     size.height(), kMaxSide, kMaxSide, qPrintable(name));
        return QImage();
    }
    // Qt's own check on the picture it hands back, as a second guard: room
    // for the largest picture allowed at 8 bytes a pixel.
    reader.setAllocationLimit(int((kMaxPixels * 8) >> 20) + 1);
    if (bound.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage image = reader.read();
    // A reader that cannot decode scaled gives the whole picture.
    if (!image.isNull() && bound.isValid() && (image.width() > bound.width() || image.height() > bound.height()))
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace qln
