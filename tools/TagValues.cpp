#include "tools/TagValues.h"

#include <QBuffer>
#include <QImageReader>

#include "library/TagIO.h"
#include "tools/ArtImage.h"

namespace qln {

bool TagValues::sameTags(const TagValues& o) const {
    return title == o.title && artist == o.artist && albumArtist == o.albumArtist && album == o.album &&
           genre == o.genre && comment == o.comment && composer == o.composer && label == o.label && year == o.year &&
           trackNumber == o.trackNumber && discNumber == o.discNumber && bpm == o.bpm && key == o.key;
}

QImage TagValues::artPreview(const QSize& bound, const QString& path) const {
    if (!art.isNull()) return art.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    std::vector<uint8_t> bytes;
    std::string mime;
    if (!fileArt || !TagIO().readEmbeddedArt(path.toStdString(), bytes, mime)) return QImage();
    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return ArtImage::read(reader, bound);
}

}  // namespace qln
