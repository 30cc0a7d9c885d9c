/*
 * Compares two sets of tag values and makes a preview of a cover, preferring applied art over the
 * picture in the file.
 */
#include "tools/TagValues.h"

#include "library/TagIO.h"
#include "platform/ArtImage.h"

namespace qln {

// Numbers compare exactly: a BPM of 128.0 and one of 128.01 are different tags.
bool TagValues::sameTags(const TagValues& o) const {
    return title == o.title && artist == o.artist && albumArtist == o.albumArtist && album == o.album &&
           genre == o.genre && comment == o.comment && composer == o.composer && label == o.label && year == o.year &&
           trackNumber == o.trackNumber && discNumber == o.discNumber && bpm == o.bpm && key == o.key;
}

QImage TagValues::artPreview(const QSize& bound, const QString& path, const std::atomic<bool>* stop) const {
    if (!art.isNull()) return art.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    std::vector<uint8_t> bytes;
    std::string mime;
    // The file is opened last, only when it is known to have a picture and no stop was raised.
    if (!fileArt || (stop && *stop) || !TagIO().readEmbeddedArt(path.toStdString(), bytes, mime)) return QImage();
    return ArtImage::decode(QByteArrayView(bytes.data(), qsizetype(bytes.size())), bound, path, true, stop);
}

}  // namespace qln
