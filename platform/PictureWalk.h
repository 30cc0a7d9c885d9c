#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSize>
#include <QString>

namespace qln {

// Reads a cover picture's own structure, without decoding it, to tell what
// decoding it would cost, and writes the bytes a decoder is given.
//
// Only the formats covers come in are known (JPEG, PNG, GIF, BMP, WebP),
// each told by its leading bytes; anything else (SVG, ICO, TIFF, ...) is no
// picture. The size is the largest the structure declares anywhere a decoder
// would allocate for it (a GIF's logical screen as well as its frame, a
// WebP's canvas as well as its frames), not what an image plug-in reports.
// What the decoder does is counted from the data, not only from the header:
// a JPEG's coefficients in every scan, a PNG's image data as it inflates,
// a GIF's codes as they expand.
//
// What the decoder reads is what the walk wrote, so the two cannot read the
// bytes differently:
// - JPEG: the segments the walk parsed, back to back (bytes between them and
//   after the end dropped), each scan's data up to the marker that ends it,
//   comments dropped.
// - PNG: the header, palette and transparency chunks, then the image data
//   as one chunk, up to the end of its compressed stream; every other chunk
//   (text, compressed text, profiles, ...) is left out, so nothing beside
//   the pixels is ever decompressed.
// - GIF: the screen, its colour table and the first frame, its data up to
//   the code that completes its pixels, then the end; later frames are left
//   out (only the first is shown).
// - BMP and WebP as they are: their headers sit at fixed places that every
//   reader takes alike.
//
// Threads: any.
class PictureWalk {
public:
    enum class Format { None, Jpeg, Png, Gif, Bmp, WebP };

    // The structure only: what the header and the segments say, and what
    // the decoder is given of them. `bytes` must outlive the walk until
    // readImageData().
    static PictureWalk walk(QByteArrayView bytes);
    // Reads what the decoder would inflate (a PNG's image data; nothing for
    // the other formats), which costs in proportion to the picture: only for
    // one that is to be decoded. It may refuse the picture, or find it
    // broken (None); a PNG's written bytes are complete only after it.
    void readImageData();

    // None for bytes that are no picture of ours, or whose structure is broken
    // or cut before it tells the size.
    Format format() const { return format_; }
    // The name Qt's image reader knows the format by.
    const char* readerFormat() const;
    QSize size() const { return size_; }
    // What refuses the picture whatever its size, for the log ("Arithmetic-
    // coded picture", ...), with the reason; empty when nothing does.
    const QString& refusal() const { return refusal_; }
    const QString& refusalReason() const { return refusalReason_; }
    // A JPEG decoded line by line, which the decoder can scale down as it
    // goes (sequential, every component in its one scan); every other picture
    // is held whole while it decodes (a progressive or multi-scan JPEG as
    // its coefficients, at full size).
    bool decodesScaled() const { return decodesScaled_; }
    // Scans of a JPEG, each a pass over the components it names.
    int scans() const { return scans_; }
    // The coefficients a JPEG's scans decode, added up over the scans: each
    // scan goes through its band of every block of its components, and
    // crafted data makes each of them cost what a coded one costs.
    qint64 coefficientsDecoded() const { return coefficientsDecoded_; }
    // What a progressive or multi-scan JPEG holds while it decodes (its
    // coefficients, at two bytes each); 0 for one decoded line by line.
    qint64 coefficientBytes() const { return coefficientBytes_; }
    // Bytes a pixel takes in the picture the decoder makes: 8 for a PNG of
    // 16 bits a sample, 4 otherwise.
    int decodedBytesPerPixel() const { return decodedBytesPerPixel_; }
    // What to give the decoder: the written bytes, or empty to give it the
    // bytes walked as they are.
    const QByteArray& written() const { return written_; }

private:
    void walkJpeg(QByteArrayView b);
    void walkPng(QByteArrayView b);
    void walkGif(QByteArrayView b);
    void walkBmp(QByteArrayView b);
    void walkWebP(QByteArrayView b);
    void refuse(const QString& what, const QString& reason);

    Format format_ = Format::None;
    QSize size_;
    QString refusal_;
    QString refusalReason_;
    bool decodesScaled_ = false;
    int scans_ = 0;
    qint64 coefficientsDecoded_ = 0;
    qint64 coefficientBytes_ = 0;
    int decodedBytesPerPixel_ = 4;
    QByteArray written_;
    QList<QByteArrayView> imageData_;  // a PNG's image data chunks, until readImageData()
    qint64 rawImageBytes_ = 0;         // what they inflate to: every row with its filter byte
};

}  // namespace qln
