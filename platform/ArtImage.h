#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QImageReader;

namespace qln {

// Cover pictures read from files and tags that come from anywhere: the size
// is checked before anything is decoded, so a picture claiming 20,000 ×
// 20,000 pixels is refused instead of allocated.
class ArtImage {
public:
    // Largest picture decoded, in pixels (a 8192 × 8192 scan is allowed).
    static constexpr qint64 kMaxPixels = qint64(8192) * 8192;

    // The image file at `path`; a null image when it cannot be read or is
    // too large.
    static QImage load(const QString& path);
    // Reads from `reader`; with a valid `bound` the picture is decoded
    // scaled down to fit it (aspect kept), which for JPEG skips most work.
    static QImage read(QImageReader& reader, const QSize& bound = QSize());
};

}  // namespace qln
