#include "tools/ArtImage.h"

#include <QImageReader>

namespace qln {

QImage ArtImage::load(const QString& path) {
    QImageReader reader(path);
    return read(reader);
}

QImage ArtImage::read(QImageReader& reader, const QSize& bound) {
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (!size.isValid() || qint64(size.width()) * size.height() > kMaxPixels) return QImage();
    if (bound.isValid() && (size.width() > bound.width() || size.height() > bound.height()))
        reader.setScaledSize(size.scaled(bound, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (!image.isNull() && bound.isValid() && (image.width() > bound.width() || image.height() > bound.height()))
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace qln
