#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

class QImageReader;

namespace qln {

// Cover pictures for display, read from files, tags and web replies that
// come from anywhere. Every road that decodes one comes through here, so no
// picture costs more than this bound, whatever its header declares.
//
// The size a picture declares is read from its header before anything is
// decoded, and a picture of more than kMaxPixels (or one whose size its
// header does not tell) is refused: a null image, as for bytes that are no
// picture, and for the size one line to the log. Qt's own allocation limit
// is not enough: it checks only the picture Qt hands back, while a JPEG
// decoder asked for a scaled picture still fills buffers of the whole
// declared size for a progressive JPEG (a 557-byte file declaring 20,000 x
// 20,000 pixels took seconds and 1.2 GB).
//
// The bound: kMaxPixels is 3072 x 3072 (9.4 million pixels; a 3,000-pixel
// square cover, the largest shops ask for, fits). A whole picture then takes
// at most 36 MB at 4 bytes a pixel (72 MB for a 16-bit PNG, at 8), and a
// progressive JPEG's coefficient buffers at most 54 MB (three components at
// full resolution, 2 bytes a sample; 27 MB for the usual 4:2:0 covers).
//
// Threads: any.
class ArtImage {
public:
    static constexpr int kMaxSide = 3072;
    // Largest picture decoded, in pixels.
    static constexpr qint64 kMaxPixels = qint64(kMaxSide) * kMaxSide;

    // The image file at `path`, turned upright as its EXIF data says; a null
    // image when it cannot be read or is too large.
    static QImage load(const QString& path);
    // The picture in `bytes` (of `format`, or whatever the bytes say); with
    // a valid `bound` it is decoded scaled down to fit it, aspect kept,
    // which for JPEG skips most of the work. `source` names where the bytes
    // come from, for the log.
    static QImage decode(QByteArrayView bytes, const QSize& bound, const QString& source, const char* format = nullptr,
                         bool autoTransform = false);
    // The same from `reader`.
    static QImage read(QImageReader& reader, const QSize& bound, const QString& source);
};

}  // namespace qln
