#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSize>

namespace qln {

// Reads a cover picture's own structure, without decoding anything, to tell
// what decoding it would cost, and writes the bytes a decoder is given.
//
// Only the formats covers come in are known (JPEG, PNG, GIF, BMP, WebP),
// each told by its leading bytes; anything else (SVG, ICO, TIFF, ...) is no
// picture. The size is the largest the structure declares anywhere a decoder
// would allocate for it (a GIF's logical screen as well as its frame, a
// WebP's canvas as well as its frames), not what an image plug-in reports.
//
// What the decoder reads is what the walk wrote, so the two cannot read the
// bytes differently:
// - JPEG: the segments the walk parsed, back to back (bytes between them and
//   after the end dropped), each scan's data up to the marker that ends it,
//   comments dropped.
// - PNG: the header, palette, transparency and image data chunks as the walk
//   parsed them; every other chunk (text, compressed text, profiles, ...) is
//   left out, so nothing beside the pixels is ever decompressed.
// - GIF: the screen, its colour table and the first frame, then the end;
//   later frames are left out (only the first is shown).
// - BMP and WebP as they are: their headers sit at fixed places that every
//   reader takes alike.
//
// Threads: any.
class PictureWalk {
public:
    enum class Format { None, Jpeg, Png, Gif, Bmp, WebP };

    static PictureWalk walk(QByteArrayView bytes);

    // None for bytes that are no picture of ours, or whose structure is broken
    // or cut before it tells the size.
    Format format() const { return format_; }
    // The name Qt's image reader knows the format by.
    const char* readerFormat() const;
    QSize size() const { return size_; }
    // A JPEG decoded line by line, which the decoder can scale down as it
    // goes (sequential, every component in its one scan); every other picture
    // is held whole while it decodes (a progressive or multi-scan JPEG as
    // its coefficients, at full size).
    bool decodesScaled() const { return decodesScaled_; }
    // Scans of a JPEG, each a pass over the whole picture.
    int scans() const { return scans_; }
    // What to give the decoder: the written bytes, or empty to give it the
    // bytes walked as they are.
    const QByteArray& written() const { return written_; }

private:
    void walkJpeg(QByteArrayView b);
    void walkPng(QByteArrayView b);
    void walkGif(QByteArrayView b);
    void walkBmp(QByteArrayView b);
    void walkWebP(QByteArrayView b);

    Format format_ = Format::None;
    QSize size_;
    bool decodesScaled_ = false;
    int scans_ = 0;
    QByteArray written_;
};

}  // namespace qln
