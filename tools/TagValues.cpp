#include "tools/TagValues.h"

#include <QBuffer>
#include <QImageReader>

#include "tools/ArtImage.h"

namespace qln {

QImage TagValues::artPreview(const QSize& bound) const {
    if (!art.isNull()) return art.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (artData.isEmpty()) return QImage();
    QBuffer buffer;
    buffer.setData(artData);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return ArtImage::read(reader, bound);
}

}  // namespace qln
