#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

namespace qln::test {

// Pictures whose structure lies about what decoding them costs, or that cost
// more than a cover may, made at test time, and what the cover helper
// (ArtImage) must make of each.
namespace CraftedPictures {

struct Crafted {
    QString kind;
    // What the helper's log line says of it ("[ArtImage] " and this), or empty
    // when it is refused without a line, as bytes that are no picture.
    QString refusal;
    // Shown (its pixels are the picture) rather than refused.
    bool shown = false;
};

// Every kind bytes() makes:
// - "progressive JPEG", "baseline JPEG" and "PNG" declare `declared` (20,000 x
//   20,000 unless told) over 16 x 16 pixels of data; "truncated JPEG" and
//   "truncated PNG" are cut before their size;
// - "GIF screen 4000 with a 1x1 frame";
// - "ICO holding a 4000 PNG", "SVG with a data: PNG of 4000", "SVG naming a
//   local file" (a 4000 PNG);
// - "16x16 PNG with 40 compressed texts" (each text 8 MB when inflated);
// - "TIFF of 16"; "progressive JPEG of 20000, a frame of 16 in a comment
//   before it"; "GIF screen 16 with a 4000 frame";
// - "1024 progressive JPEG with 10000 scans", "3000 progressive JPEG with 1000
//   scans" (a real picture whose last scan repeats);
// - "8192 arithmetic-coded JPEG cut to 20 KB"; "16x16 GIF whose codes expand
//   to thousands of pixels, 1 MB" (each code a pixel longer than the one
//   before, then every code 4,000 pixels); "1x1 PNG followed by a GiB of
//   image data"; "3072 progressive CMYK JPEG with 55 scans" (a component's
//   whole band fifty times more).
QList<Crafted> table();
// The kinds that show no picture.
QStringList kinds();
QByteArray bytes(const QString& kind, const QSize& declared = QSize(20000, 20000));
// A PNG chunk: its length, type, data and check sum.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data);
// `image` as a file of `format` would hold it (a true picture).
QByteArray encoded(const QImage& image, const char* format, bool progressive = false);
// A genuine cover of `size` (four coloured quarters), encoded once per run.
// `format` is one Qt writes ("JPEG", "PNG", ...; "GIF" by hand), or "JPEG
// 4:4:4", "CMYK JPEG", "YCCK JPEG", "JPEG with restart markers", "JPEG with
// EXIF", "interlaced PNG" or "16-bit PNG".
QByteArray genuine(const QSize& size, const char* format, bool progressive);
// A photograph's detail (noise over coarse gradients) as a progressive JPEG
// of `size`: about 6 MB at 3000 square, as a scanned or camera cover is.
QByteArray photo(const QSize& size);

}  // namespace CraftedPictures

}  // namespace qln::test
