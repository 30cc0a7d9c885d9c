#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

namespace qln {

// Cover pictures for display, read from files, tags and web replies that
// come from anywhere. Every road that decodes one comes through here, so no
// picture costs more than the bound below, whatever it holds.
//
// A picture reaches a decoder only as one of the formats covers come in
// (JPEG, PNG, GIF, BMP, WebP), told by its leading bytes and named to the
// reader, which guesses nothing; SVG, ICO, TIFF and the rest are no picture.
// Before anything is decoded, a walk of the picture's own structure
// (PictureWalk) tells what decoding it costs, and the decoder reads only what
// that walk wrote. Past a limit the picture is refused: a null image, as for
// bytes that are no picture, and one line to the log.
//
// The bound (processor times of this machine, one core):
// - A sequential JPEG decodes line by line and is scaled down as it decodes
//   (to an eighth of its sides at most), so it may declare up to
//   kMaxScaledSide square (67 million pixels; real covers reach 4000 and
//   past): an 8192-pixel one takes 70 ms and 6 MB to a cover's size.
// - Every other picture is held whole while it decodes: a PNG, GIF, BMP or
//   WebP as pixels, a progressive (or multi-scan) JPEG as its coefficients.
//   Up to kMaxPixels (3072 x 3072; the 3,000-pixel square shops ask for
//   fits) that is at most 36 MB of pixels (72 MB for a 16-bit PNG) or 54 MB
//   of coefficients (27 MB for the usual 4:2:0 JPEG); a real 3000-pixel
//   progressive JPEG takes a quarter of a second.
// - Each scan of a progressive JPEG is a pass over all of it: real files
//   have about ten; kMaxScans, far above, keeps a 3072-pixel one within
//   about 0.8 s.
// - What decode() hands back is never more than kMaxPixels: a larger
//   sequential JPEG asked for whole is decoded scaled to fit, which holds the
//   decoder's picture and the fitted copy for a moment (83 MB and 0.7 s for
//   a 4000-pixel one; only dialogs and web images ask for whole pictures).
// - A PNG's text, profile and other chunks beside its pixels never reach the
//   decoder, so nothing is decompressed but the picture.
//
// Threads: any.
class ArtImage {
public:
    static constexpr int kMaxSide = 3072;
    // Largest picture held whole while it decodes, in pixels.
    static constexpr qint64 kMaxPixels = qint64(kMaxSide) * kMaxSide;
    static constexpr int kMaxScaledSide = 8192;
    // Largest sequential JPEG, in pixels.
    static constexpr qint64 kMaxScaledPixels = qint64(kMaxScaledSide) * kMaxScaledSide;
    static constexpr int kMaxScans = 64;
    // Largest picture file load() reads.
    static constexpr qint64 kMaxFileBytes = qint64(32) << 20;

    // The image file at `path`, turned upright as its EXIF data says; a null
    // image when it cannot be read or is refused.
    static QImage load(const QString& path);
    // The picture in `bytes`; with a valid `bound` it is decoded scaled down
    // to fit it, aspect kept, which for JPEG skips most of the work. `source`
    // names where the bytes come from, for the log.
    static QImage decode(QByteArrayView bytes, const QSize& bound, const QString& source, bool autoTransform = false);
};

}  // namespace qln
