#include "support/CraftedPictures.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <algorithm>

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

QByteArray littleEndian(quint32 value, int width) {
    QByteArray bytes;
    for (int i = 0; i < width; ++i) bytes += char((value >> (8 * i)) & 0xff);
    return bytes;
}

quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    putBigEndian(chunk, 0, quint32(data.size()), 4);
    chunk += type + data;
    QByteArray crc(4, '\0');
    putBigEndian(crc, 0, crc32(type + data), 4);
    return chunk + crc;
}

// The frame header (SOF0 baseline, SOF2 progressive): marker, length,
// precision, then height and width.
qsizetype frameHeader(const QByteArray& jpeg, bool progressive) {
    return jpeg.indexOf(QByteArray("\xff") + (progressive ? '\xc2' : '\xc0'));
}

// A real 4000-pixel PNG, made once.
const QByteArray& bigPng() {
    static const QByteArray png = genuine(QSize(4000, 4000), "PNG", false);
    return png;
}

// A progressive JPEG of `side` whose last scan is there `scans` times more.
QByteArray repeatedScans(int side, int scans) {
    const QByteArray jpeg = genuine(QSize(side, side), "JPEG", true);
    const qsizetype last = jpeg.lastIndexOf("\xff\xda");
    const QByteArray scan = jpeg.mid(last, jpeg.size() - 2 - last);
    return jpeg.left(jpeg.size() - 2) + scan.repeated(scans) + "\xff\xd9";
}

// Qt writes no GIF: a GIF of up to four colours, each pixel a code of its
// own, the table cleared every two pixels so codes stay three bits wide.
QByteArray gif(const QImage& image) {
    QList<QRgb> palette;
    const auto index = [&](QRgb c) {
        qsizetype at = palette.indexOf(c);
        if (at < 0 && palette.size() < 4) {
            palette << c;
            at = palette.size() - 1;
        }
        return int(std::max<qsizetype>(at, 0));
    };
    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    const auto put = [&](int code) {
        bits |= quint32(code) << count;
        count += 3;
        while (count >= 8) {
            codes += char(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    };
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (n++ % 2 == 0) put(4);
            put(index(image.pixel(x, y) | 0xff000000u));
        }
    put(5);
    if (count) codes += char(bits & 0xff);
    QByteArray out = "GIF89a" + littleEndian(quint32(image.width()), 2) + littleEndian(quint32(image.height()), 2) +
                     QByteArray("\x81\x00\x00", 3);
    for (int i = 0; i < 4; ++i) {
        const QRgb c = palette.value(i);
        out += char(qRed(c));
        out += char(qGreen(c));
        out += char(qBlue(c));
    }
    out += "\x2c" + littleEndian(0, 2) + littleEndian(0, 2) + littleEndian(quint32(image.width()), 2) +
           littleEndian(quint32(image.height()), 2) + QByteArray("\x00\x02", 2);
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out += char(block.size()) + block;
    }
    return out + QByteArray("\x00\x3b", 2);
}

}  // namespace

QByteArray encoded(const QImage& image, const char* format, bool progressive) {
    if (QByteArray(format).toUpper() == "GIF") return gif(image);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

QByteArray genuine(const QSize& size, const char* format, bool progressive) {
    static QHash<QString, QByteArray> made;
    const QString key = QString("%1x%2 %3 %4").arg(size.width()).arg(size.height()).arg(format).arg(progressive);
    if (!made.contains(key)) {
        QImage image(size, QImage::Format_RGB32);
        const int w = size.width() / 2, h = size.height() / 2;
        image.fill(Qt::red);
        for (int y = 0; y < size.height(); ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < size.width(); ++x)
                if (x >= w || y >= h) line[x] = x >= w ? (y >= h ? qRgb(255, 255, 0) : qRgb(0, 200, 0)) : qRgb(0, 0, 255);
        }
        made.insert(key, encoded(image, format, progressive));
    }
    return made.value(key);
}

QList<Crafted> table() {
    const QString over20000 = "Picture of 20000 x 20000 pixels not shown (more than 3072 x 3072): ";
    return {
        {"progressive JPEG", over20000},
        {"baseline JPEG", "Picture of 20000 x 20000 pixels not shown (more than 8192 x 8192): "},
        {"PNG", over20000},
        {"truncated JPEG", QString()},
        {"truncated PNG", QString()},
        {"GIF screen 4000 with a 1x1 frame", "Picture of 4000 x 4000 pixels not shown (more than 3072 x 3072): "},
        {"ICO holding a 4000 PNG", QString()},
        {"SVG with a data: PNG of 4000", QString()},
        {"SVG naming a local file", QString()},
        {"1024 progressive JPEG with 10000 scans", "scans not shown (more than 64): "},
        {"3000 progressive JPEG with 1000 scans", "scans not shown (more than 64): "},
        {"TIFF of 16", QString()},
        {"progressive JPEG of 20000, a frame of 16 in a comment before it", over20000},
        {"GIF screen 16 with a 4000 frame", "Picture of 4000 x 4000 pixels not shown (more than 3072 x 3072): "},
        {"16x16 PNG with 40 compressed texts", QString(), true},
    };
}

QStringList kinds() {
    QStringList refused;
    for (const Crafted& c : table())
        if (!c.shown) refused << c.kind;
    return refused;
}

QByteArray bytes(const QString& kind, const QSize& declared) {
    if (kind == "GIF screen 4000 with a 1x1 frame")
        return "GIF89a" + littleEndian(4000, 2) + littleEndian(4000, 2) + QByteArray("\x80\x00\x00", 3) +
               QByteArray("\x00\x00\x00\xff\xff\xff", 6) + QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
               QByteArray("\x02\x02\x44\x01\x00\x3b", 6);
    if (kind == "GIF screen 16 with a 4000 frame")
        return "GIF89a" + littleEndian(16, 2) + littleEndian(16, 2) + QByteArray("\x80\x00\x00", 3) +
               QByteArray("\x00\x00\x00\xff\xff\xff", 6) + "\x2c" + littleEndian(3999, 2) + littleEndian(3999, 2) +
               littleEndian(1, 2) + littleEndian(1, 2) + QByteArray("\x00\x02\x02\x44\x01\x00\x3b", 7);
    if (kind == "TIFF of 16") return tiny("TIFF", false);
    if (kind == "progressive JPEG of 20000, a frame of 16 in a comment before it") {
        // A reader that looks for the frame marker anywhere finds the comment's.
        const QByteArray jpeg = bytes("progressive JPEG");
        const QByteArray frame = jpeg.mid(frameHeader(jpeg, true), 19);
        QByteArray small = frame;
        putBigEndian(small, 5, 16, 2);
        putBigEndian(small, 7, 16, 2);
        QByteArray comment("\xff\xfe\x00\x00", 4);
        putBigEndian(comment, 2, quint32(2 + small.size()), 2);
        return jpeg.left(2) + comment + small + jpeg.mid(2);
    }
    if (kind == "ICO holding a 4000 PNG")
        return QByteArray("\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00\x01\x00\x20\x00", 14) +
               littleEndian(quint32(bigPng().size()), 4) + littleEndian(22, 4) + bigPng();
    if (kind.startsWith("SVG")) {
        static QTemporaryDir dir;
        QString href = "data:image/png;base64," + QString::fromLatin1(bigPng().toBase64());
        if (kind == "SVG naming a local file") {
            QFile file(dir.filePath("big.png"));
            if (!file.exists() && (!file.open(QIODevice::WriteOnly) || file.write(bigPng()) != bigPng().size()))
                return QByteArray();
            href = file.fileName();
        }
        return ("<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"100\" "
                "height=\"100\"><image width=\"100\" height=\"100\" xlink:href=\"" +
                href + "\"/></svg>")
            .toUtf8();
    }
    if (kind == "16x16 PNG with 40 compressed texts") {
        // zTXt: keyword, NUL, method 0, then the zlib stream (qCompress
        // puts the length before it).
        const QByteArray text = "Comment" + QByteArray(2, '\0') + qCompress(QByteArray(8 << 20, 'a'), 9).mid(4);
        QByteArray png = tiny("PNG", false);
        const QByteArray chunk = pngChunk("zTXt", text);
        png.insert(8 + 25, chunk.repeated(40));  // after the signature and IHDR
        return png;
    }
    if (kind == "1024 progressive JPEG with 10000 scans") return repeatedScans(1024, 10000);
    if (kind == "3000 progressive JPEG with 1000 scans") return repeatedScans(3000, 1000);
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
