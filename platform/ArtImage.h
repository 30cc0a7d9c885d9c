#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>

namespace qln {

// Cover pictures for display, read from files, tags and web replies that
// come from anywhere. Every road that decodes one comes through here, so no
// picture costs more than the bound below, whatever it holds.
//
// A picture reaches a decoder only as one of the formats covers come in
// (JPEG, PNG, GIF, BMP, WebP), told by its leading bytes and named to the
// reader, which guesses nothing; SVG, ICO, TIFF and the rest are no picture.
// Before anything is decoded, a walk of the picture's own structure and data
// (PictureWalk) tells what decoding it costs, and the decoder reads only what
// that walk wrote. Past a limit the picture is refused: a null image, as for
// bytes that are no picture, and one line to the log.
//
// The bound: about a second of one processor and kMaxHeldBytes of memory
// held by the decoder (80 MB; the picture's own bytes come on top), whatever
// the picture declares or holds.
// - A sequential JPEG decodes line by line and is scaled down as it decodes
//   (to an eighth of its sides at most), so it may declare up to
//   kMaxScaledSide square (67 million pixels; real covers reach 4000 and
//   past): an 8192-pixel one takes 70 ms and 6 MB to a cover's size.
// - Every other picture is held whole while it decodes: a PNG, GIF, BMP or
//   WebP as pixels (counted twice: the decoder's and the copy it is scaled
//   or converted into; a 16-bit PNG once at 8 bytes a pixel, as it is made
//   8 bits in place before it is scaled: 72 MB at 3072 square), a
//   progressive (or multi-scan) JPEG as its coefficients (54 MB at 3072
//   square in full colour, 27 MB for the usual 4:2:0), up to kMaxPixels
//   (3072 x 3072; the 3,000-pixel square shops ask for fits).
// - What a JPEG's decoder does is counted by the coefficients its scans
//   decode: each scan is a pass over its band of its components' blocks,
//   and crafted data makes every coefficient cost what a coded one costs
//   (5 ns). kMaxCoefficientsDecoded keeps the worst within about a second;
//   a real progressive cover of 3000 pixels decodes 40 to 90 million, an
//   8192-pixel sequential one 100 to 200 million. kMaxScans (64; real files
//   have about ten) stays as a plain limit. Arithmetic coding, which goes on
//   decoding past the end of its data, is refused (PictureWalk).
// - A PNG's image data is inflated in the walk up to its rows and no
//   further; a GIF's codes go to the decoder up to those that fill its frame.
// - What decode() hands back is never more than kMaxPixels, at 8 bits a
//   sample (a 16-bit PNG's as ARGB32_Premultiplied or RGB32): a larger
//   picture asked for whole is decoded scaled to fit, through the JPEG
//   decoder's own halvings where the memory bound asks for it (a 4000-pixel
//   JPEG whole comes back at 2000; only dialogs and web images ask for
//   whole pictures).
// - A PNG's text, profile and other chunks beside its pixels never reach the
//   decoder, so nothing is decompressed but the picture.
//
// Threads: any. A decode given a stop flag ends early (a null image) once
// the flag is raised: the decoder finds no more data at its next read.
class ArtImage {
public:
    static constexpr int kMaxSide = 3072;
    // Largest picture held whole while it decodes, in pixels.
    static constexpr qint64 kMaxPixels = qint64(kMaxSide) * kMaxSide;
    static constexpr int kMaxScaledSide = 8192;
    // Largest sequential JPEG, in pixels.
    static constexpr qint64 kMaxScaledPixels = qint64(kMaxScaledSide) * kMaxScaledSide;
    static constexpr int kMaxScans = 64;
    // Coefficients a JPEG's scans decode, added up over the scans.
    static constexpr qint64 kMaxCoefficientsDecoded = 256'000'000;
    // Memory the decoding holds, beside the picture's bytes.
    static constexpr qint64 kMaxHeldBytes = qint64(80) << 20;
    // Largest picture file load() reads.
    static constexpr qint64 kMaxFileBytes = qint64(32) << 20;

    // The image file at `path`, turned upright as its EXIF data says; a null
    // image when it cannot be read or is refused, or once `stop` (when
    // given) is raised.
    static QImage load(const QString& path, const std::atomic<bool>* stop = nullptr);
    // The picture in `bytes`; with a valid `bound` it is decoded scaled down
    // to fit it, aspect kept, which for JPEG skips most of the work. `source`
    // names where the bytes come from, for the log. A null image once `stop`
    // (when given) is raised.
    static QImage decode(QByteArrayView bytes, const QSize& bound, const QString& source, bool autoTransform = false,
                         const std::atomic<bool>* stop = nullptr);

    // Turns `image` in place, on its one copy, into the 8-bit format a
    // pixmap takes as it is, so that QPixmap::fromImage on the GUI thread
    // converts nothing.
    static void toPixmapFormat(QImage& image);
};

}  // namespace qln
