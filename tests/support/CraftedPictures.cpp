#include "support/CraftedPictures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

namespace qln::test::CraftedPictures {

namespace {

QByteArray tiny(const char* format, bool progressive) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    return encoded(image, format, progressive);
}

void putBigEndian(QByteArray& bytes, qsizetype at, quint32 value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = char((value >> (8 * (width - 1 - i))) & 0xff);
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The frame header (SOF0 baseline, SOF2 progressive): marker, length,
// precision, then height and width.
qsizetype frameHeader(const QByteArray& jpeg, bool progressive) {
    return jpeg.indexOf(QByteArray("\xff") + (progressive ? '\xc2' : '\xc0'));
}

}  // namespace

QByteArray encoded(const QImage& image, const char* format, bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QStringList kinds() {
    return {"progressive JPEG", "baseline JPEG", "PNG", "truncated JPEG", "truncated PNG"};
}

QByteArray bytes(const QString& kind, const QSize& declared) {
    if (kind.endsWith("JPEG")) {
        const bool progressive = kind == "progressive JPEG";
        QByteArray jpeg = tiny("JPEG", progressive);
        const qsizetype frame = frameHeader(jpeg, progressive);
        if (frame < 0) return QByteArray();
        if (kind == "truncated JPEG") return jpeg.left(frame + 4);
        putBigEndian(jpeg, frame + 5, quint32(declared.height()), 2);
        putBigEndian(jpeg, frame + 7, quint32(declared.width()), 2);
        return jpeg;
    }
    // The signature (8 bytes), then IHDR: length, type, width, height, five
    // more bytes, and its CRC over type and data.
    QByteArray png = tiny("PNG", false);
    if (kind == "truncated PNG") return png.left(18);
    putBigEndian(png, 16, quint32(declared.width()), 4);
    putBigEndian(png, 20, quint32(declared.height()), 4);
    putBigEndian(png, 29, crc32(png.mid(12, 17)), 4);
    return png;
}

}  // namespace qln::test::CraftedPictures
