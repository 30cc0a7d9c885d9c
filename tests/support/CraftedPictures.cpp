/*
 * Makes image files in memory, from plain covers to files whose declared size, scans or compressed
 * data cost far more than they look. A kind name leads bytes() to its recipe; some take a small
 * real picture and overwrite or insert fields, others put a GIF or PNG together byte by byte. The
 * names in table() and the comparisons in bytes() must stay the same text. The 4000-pixel PNG and
 * the genuine covers are kept in statics, without a lock, for the whole run.
 */
#include "support/CraftedPictures.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>

#include "support/JpegWriter.h"

namespace qln::test::CraftedPictures {

namespace {

QByteArray tiny(const char* format, bool progressive) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    return encoded(image, format, progressive);
}

// Overwrites in place, highest byte first, so bytes must already reach at + width. The value 20000
// (0x4e20) becomes 4e 20 at width 2 and 00 00 4e 20 at width 4.
void putBigEndian(QByteArray& bytes, qsizetype at, quint32 value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = char((value >> (8 * (width - 1 - i))) & 0xff);
}

// Lowest byte first, as GIF and ICO store numbers: 4000 (0x0fa0) in two bytes is a0 0f.
QByteArray littleEndian(quint32 value, int width) {
    QByteArray bytes;
    for (int i = 0; i < width; ++i) bytes += char((value >> (8 * i)) & 0xff);
    return bytes;
}

// The checksum PNG chunks carry, worked bit by bit. 0u - (crc & 1u) is all ones when the low bit
// is set and zero otherwise, so the polynomial is applied without a branch.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

}  // namespace

// The length counts data alone, while the checksum covers type and data. Empty data gives a chunk
// of 12 bytes.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    QByteArray chunk(4, '\0');
    putBigEndian(chunk, 0, quint32(data.size()), 4);
    chunk += type + data;
    QByteArray crc(4, '\0');
    putBigEndian(crc, 0, crc32(type + data), 4);
    return chunk + crc;
}

namespace {

// The frame header (SOF0 baseline, SOF2 progressive): marker, length,
// precision, then height and width.
qsizetype frameHeader(const QByteArray& jpeg, bool progressive) {
    // Gives the marker's offset, or -1 when there is none. Height is then at +5 and width at +7.
    return jpeg.indexOf(QByteArray("\xff") + (progressive ? '\xc2' : '\xc0'));
}

// A real 4000-pixel PNG, made once.
const QByteArray& bigPng() {
    static const QByteArray png = genuine(QSize(4000, 4000), "PNG", false);
    return png;
}

// `jpeg` (progressive) with its last scan there `times` times more.
QByteArray lastScanRepeated(const QByteArray& jpeg, int times) {
    // Inside compressed data an ff byte is not followed by da, so the last ff da is a real scan
    // start. The copy runs from there up to the closing two-byte marker, which is put back once at
    // the end. Five scans and times 50 give 55.
    const qsizetype last = jpeg.lastIndexOf("\xff\xda");
    const QByteArray scan = jpeg.mid(last, jpeg.size() - 2 - last);
    return jpeg.left(jpeg.size() - 2) + scan.repeated(times) + "\xff\xd9";
}

// A progressive JPEG of `side` whose last scan is there `scans` times more.
QByteArray repeatedScans(int side, int scans) {
    return lastScanRepeated(genuine(QSize(side, side), "JPEG", true), scans);
}

// The four coloured quarters every genuine cover shows.
QRgb quarters(const QSize& size, int x, int y) {
    // Halves round down, so at width 5 columns 0 and 1 are left and 2 to 4 are right.
    const int w = size.width() / 2, h = size.height() / 2;
    if (x < w && y < h) return qRgb(255, 0, 0);
    if (y < h) return qRgb(0, 200, 0);
    return x < w ? qRgb(0, 0, 255) : qRgb(255, 255, 0);
}

QByteArray written(const QSize& size, JpegWriter::Spec spec) {
    spec.size = size;
    return JpegWriter::write(spec, [size](int x, int y) { return quarters(size, x, y); });
}

// A GIF of 16 x 16 whose first code is one pixel, each next code one pixel
// longer than the one before, and, once the table is full, every code its
// longest string (4,000 pixels): about `dataBytes` of codes.
QByteArray expandingGif(qsizetype dataBytes) {
    // Each code names the table entry its own arrival creates. Code 6 is 2 pixels, 7 is 3, and
    // 4095 is 4,091. After that each 12-bit code yields 4,091 pixels, so 1 MiB of codes, some
    // 700,000 of them, stands for about 2.8 billion pixels in a 16 x 16 frame.
    QByteArray codes;
    quint32 bits = 0;
    int count = 0;
    int width = 3;
    const auto put = [&](int code) {
        // GIF packs codes from the lowest bit up, so a new code goes above the bits still waiting,
        // of which there are at most 7.
        bits |= quint32(code) << count;
        count += width;
        while (count >= 8) {
            codes += char(bits & 0xff);
            bits >>= 8;
            count -= 8;
        }
    };
    put(4);  // clear
    put(0);  // the first pixel
    for (int next = 6; codes.size() < dataBytes;) {
        put(std::min(next, 4095));  // the string before and its first pixel, once more
        // The width grows as soon as the next code needs another bit: after code 7 next is 8,
        // which is 1 << 3, so code 8 goes out in 4 bits. The decoder widens at the same point; a
        // step early or late would misread the codes that follow. It stays at 12, the format's
        // limit.
        if (next < 4096 && ++next >= 1 << width && width < 12) ++width;
    }
    put(5);
    if (count) codes += char(bits & 0xff);
    QByteArray out = "GIF89a" + littleEndian(16, 2) + littleEndian(16, 2) + QByteArray("\x81\x00\x00", 3) +
                     QByteArray("\xff\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12) + "\x2c" + littleEndian(0, 4) +
                     littleEndian(16, 2) + littleEndian(16, 2) + QByteArray("\x00\x02", 2);
    // A block's length is one byte, so 300 bytes of codes go out as blocks of 255 and 45. The zero
    // byte added after the loop is the empty block that ends them.
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out += char(block.size()) + block;
    }
    return out + QByteArray("\x00\x3b", 2);
}

// A 1 x 1 PNG whose image data inflates to a GiB: its one row, then zeros.
// The zeros are deflated 16 MiB at a time, each piece standing alone (a full
// flush), so one piece compressed once is the whole data 64 times over.
QByteArray inflatingPng() {
    // Negative window bits ask for raw deflate, without header or checksum, since a wrapped stream
    // could not be repeated as a piece. Both are added by hand below.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray zeros(16 << 20, '\0');
    QByteArray piece(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = uInt(piece.size());
    deflate(&z, Z_FULL_FLUSH);
    piece.resize(piece.size() - qsizetype(z.avail_out));
    QByteArray end(64, '\0');
    z.next_out = reinterpret_cast<Bytef*>(end.data());
    z.avail_out = uInt(end.size());
    // With no input left, this writes just the closing of the stream; without it an inflater would
    // expect more data after the 64 pieces.
    deflate(&z, Z_FINISH);
    end.resize(end.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    // Adler-32 of a GiB of zeros: the first sum stays 1, the second counts.
    const quint32 adler = ((quint32(1) << 30) % 65521u) << 16 | 1u;
    // 2^30 leaves 49,197 modulo 65,521, so the checksum holds 49,197 in its high half and 1 in its
    // low.
    QByteArray check(4, '\0');
    putBigEndian(check, 0, adler, 4);
    const QByteArray data = QByteArray("\x78\xda", 2) + piece.repeated(64) + end + check;
    QByteArray header(13, '\0');
    // A 1 x 1 truecolour row takes 4 bytes, one of filter and three of colour, so the rest of the
    // GiB is excess.
    putBigEndian(header, 0, 1, 4);
    putBigEndian(header, 4, 1, 4);
    header[8] = 8;  // bits a sample
    header[9] = 2;  // truecolour
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", data) +
           pngChunk("IEND", QByteArray());
}

// `image` as an interlaced PNG (Qt writes none): the seven passes of 8-bit
// RGB rows, each row with no filter.
QByteArray interlacedPng(const QImage& image) {
    // Each pass gives its first column, first row, column step and row step. Of a 16 x 16 image
    // the first pass takes columns 0 and 8 of rows 0 and 8: two rows of 7 bytes, a filter byte and
    // two pixels.
    static const int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    QByteArray raw;
    for (const auto& p : kPasses)
        for (int y = p[1]; y < image.height(); y += p[3]) {
            // A pass with no columns writes no rows, not even filter bytes: an image 4 wide has
            // nothing in the second pass, which starts at column 4. A stray byte would shift the
            // rows after it.
            if (p[0] >= image.width()) break;
            raw += '\0';
            for (int x = p[0]; x < image.width(); x += p[2]) {
                const QRgb c = image.pixel(x, y);
                raw += char(qRed(c));
                raw += char(qGreen(c));
                raw += char(qBlue(c));
            }
        }
    QByteArray header(13, '\0');
    putBigEndian(header, 0, quint32(image.width()), 4);
    putBigEndian(header, 4, quint32(image.height()), 4);
    header[8] = 8;
    header[9] = 2;
    header[12] = 1;  // Adam7
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", qCompress(raw).mid(4)) +
           pngChunk("IEND", QByteArray());
}

// Qt writes no GIF: a GIF of up to four colours, each pixel a code of its
// own, the table cleared every two pixels so codes stay three bits wide.
QByteArray gif(const QImage& image) {
    // Colours take their index in order of first appearance; a fifth colour and later ones become
    // index 0.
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
            // A clear goes before pixels 0, 2, 4 and so on, so the decoder adds at most code 6
            // before the table is emptied again. Pixels of index 0, 0, 1 go out as 4, 0, 0, 4, 1,
            // 5.
            if (n++ % 2 == 0) put(4);
            put(index(image.pixel(x, y) | 0xff000000u));
        }
    put(5);
    if (count) codes += char(bits & 0xff);
    QByteArray out = "GIF89a" + littleEndian(quint32(image.width()), 2) + littleEndian(quint32(image.height()), 2) +
                     QByteArray("\x81\x00\x00", 3);
    // The table has room for four colours, so four are written; value() gives 0, black, for those
    // the image lacks.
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
    // The key joins size, format and progressive, which are all the bytes depend on, so a second
    // call returns the first result without encoding again.
    static QHash<QString, QByteArray> made;
    const QString key = QString("%1x%2 %3 %4").arg(size.width()).arg(size.height()).arg(format).arg(progressive);
    if (made.contains(key)) return made.value(key);
    const QString kind(format);
    JpegWriter::Spec spec;
    spec.progressive = progressive;
    QByteArray bytes;
    if (kind == "JPEG 4:4:4") {
        spec.fullChroma = true;
        bytes = written(size, spec);
    } else if (kind == "CMYK JPEG" || kind == "YCCK JPEG") {
        spec.colour = kind == "CMYK JPEG" ? JpegWriter::Colour::Cmyk : JpegWriter::Colour::Ycck;
        bytes = written(size, spec);
    } else if (kind == "JPEG with restart markers") {
        spec.restartRows = 1;
        bytes = written(size, spec);
    } else if (kind == "JPEG with EXIF") {
        // An APP1 segment as cameras write it: a little-endian TIFF header
        // and one entry, the orientation (upright).
        const QByteArray tiff = QByteArray("II\x2a\x00\x08\x00\x00\x00\x01\x00", 10) +
                                QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00\x01\x00\x00\x00", 12) +
                                QByteArray(4, '\0');
        QByteArray app1("\xff\xe1\x00\x00Exif\x00\x00", 10);
        putBigEndian(app1, 2, quint32(2 + 6 + tiff.size()), 2);
        const QByteArray jpeg = written(size, spec);
        bytes = jpeg.left(2) + app1 + tiff + jpeg.mid(2);
    } else {
        // The 16-bit kind needs an image with 16 bits a channel to start from. Its name is no Qt
        // format, so encoded() gets PNG instead.
        QImage image(size, kind == "16-bit PNG" ? QImage::Format_RGBA64 : QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, quarters(size, x, y));
        bytes = kind == "interlaced PNG" ? interlacedPng(image)
                                         : encoded(image, kind == "16-bit PNG" ? "PNG" : format, progressive);
    }
    made.insert(key, bytes);
    return bytes;
}

QByteArray photo(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    // A fixed seed and arithmetic modulo 2^32 give the same pixels in each run. The top bits add 0
    // to 15 to red and 0 to 63 to green, and make up all of blue; the first pixel is (3, 15, 60).
    quint32 seed = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Sums wrap at 256: at column 3000 the gradient is 250, and noise of 15 makes 265,
            // stored as 9.
            image.setPixel(x, y, qRgb(((x / 12) + (seed >> 28)) & 255, ((y / 12) + (seed >> 26)) & 255, seed >> 24));
        }
    return encoded(image, "JPEG", true);
}

// The texts naming 20000 x 20000 fit only the default declared size of bytes(). Entries without a
// third value count as refused, since shown defaults to false.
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
        {"8192 arithmetic-coded JPEG cut to 20 KB", "Arithmetic-coded picture not shown (covers use Huffman coding): "},
        {"16x16 GIF whose codes expand to thousands of pixels, 1 MB", QString(), true},
        {"1x1 PNG followed by a GiB of image data",
         "Picture of 1 x 1 pixels not shown (more image data than its rows hold): "},
        {"3072 progressive CMYK JPEG with 55 scans",
         "Picture of 3072 x 3072 pixels in 55 scans not shown (more than 256 million coefficients to decode): "},
    };
}

QStringList kinds() {
    QStringList refused;
    for (const Crafted& c : table())
        if (!c.shown) refused << c.kind;
    return refused;
}

// Special names are tested first; what is left falls through to the patched 16 x 16 pictures at
// the end. A name that matches nothing yields a patched PNG, not an error.
QByteArray bytes(const QString& kind, const QSize& declared) {
    if (kind == "GIF screen 4000 with a 1x1 frame")
        return "GIF89a" + littleEndian(4000, 2) + littleEndian(4000, 2) + QByteArray("\x80\x00\x00", 3) +
               QByteArray("\x00\x00\x00\xff\xff\xff", 6) + QByteArray("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
               QByteArray("\x02\x02\x44\x01\x00\x3b", 6);
    // The frame is a single pixel, but placed at 3999, 3999, so it ends at 4000 on both axes, far
    // outside the 16 x 16 screen.
    if (kind == "GIF screen 16 with a 4000 frame")
        return "GIF89a" + littleEndian(16, 2) + littleEndian(16, 2) + QByteArray("\x80\x00\x00", 3) +
               QByteArray("\x00\x00\x00\xff\xff\xff", 6) + "\x2c" + littleEndian(3999, 2) + littleEndian(3999, 2) +
               littleEndian(1, 2) + littleEndian(1, 2) + QByteArray("\x00\x02\x02\x44\x01\x00\x3b", 7);
    if (kind == "TIFF of 16") return tiny("TIFF", false);
    if (kind == "progressive JPEG of 20000, a frame of 16 in a comment before it") {
        // A reader that looks for the frame marker anywhere finds the comment's.
        const QByteArray jpeg = bytes("progressive JPEG");
        // A header for three components is 19 bytes: 2 of marker, 8 fixed and 3 for each
        // component.
        const QByteArray frame = jpeg.mid(frameHeader(jpeg, true), 19);
        QByteArray small = frame;
        putBigEndian(small, 5, 16, 2);
        putBigEndian(small, 7, 16, 2);
        QByteArray comment("\xff\xfe\x00\x00", 4);
        // A segment's length counts its own two bytes but not the marker: 2 + 19 = 21.
        putBigEndian(comment, 2, quint32(2 + small.size()), 2);
        return jpeg.left(2) + comment + small + jpeg.mid(2);
    }
    // The offset 22 is the size of all that precedes the PNG, 14 + 4 + 4 bytes, and must change if
    // that does.
    if (kind == "ICO holding a 4000 PNG")
        return QByteArray("\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00\x01\x00\x20\x00", 14) +
               littleEndian(quint32(bigPng().size()), 4) + littleEndian(22, 4) + bigPng();
    if (kind.startsWith("SVG")) {
        // Static, so the folder and its picture outlive this call and are there when the SVG is
        // read.
        static QTemporaryDir dir;
        QString href = "data:image/png;base64," + QString::fromLatin1(bigPng().toBase64());
        if (kind == "SVG naming a local file") {
            QFile file(dir.filePath("big.png"));
            // Written at the first call and reused after; a failed write gives empty bytes.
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
        // The 25 bytes of IHDR are 4 of length, 4 of type, 13 of data and 4 of checksum. Forty
        // texts of 8 MiB inflate to 320 MiB.
        QByteArray png = tiny("PNG", false);
        const QByteArray chunk = pngChunk("zTXt", text);
        png.insert(8 + 25, chunk.repeated(40));  // after the signature and IHDR
        return png;
    }
    if (kind == "8192 arithmetic-coded JPEG cut to 20 KB") {
        JpegWriter::Spec spec;
        spec.size = QSize(8192, 8192);
        spec.arithmetic = true;
        spec.cutAt = 20 * 1024;
        // Noise, so that a few rows of it fill the 20 KB.
        return JpegWriter::write(spec, [](int x, int y) { return QRgb(quint32(x * 2654435761u ^ y * 40503u)); });
    }
    if (kind == "16x16 GIF whose codes expand to thousands of pixels, 1 MB") return expandingGif(1 << 20);
    if (kind == "1x1 PNG followed by a GiB of image data") return inflatingPng();
    if (kind == "3072 progressive CMYK JPEG with 55 scans") {
        // Four components at full size: the coefficients of one scan, then
        // the last (a component's whole band) fifty times more.
        JpegWriter::Spec spec;
        spec.colour = JpegWriter::Colour::Cmyk;
        spec.scans = {
            {{0, 1, 2, 3}, 0, 0, 0, 0}, {{0}, 1, 63, 0, 0}, {{1}, 1, 63, 0, 0}, {{2}, 1, 63, 0, 0}, {{3}, 1, 63, 0, 0}};
        // One component's band is 384 x 384 blocks of 63 coefficients, 9,289,728 in all. The 4
        // such scans written and the 50 copies make about 502 million, well over 256 million,
        // while 55 scans stay under the limit of 64.
        return lastScanRepeated(written(QSize(3072, 3072), spec), 50);
    }
    if (kind == "1024 progressive JPEG with 10000 scans") return repeatedScans(1024, 10000);
    if (kind == "3000 progressive JPEG with 1000 scans") return repeatedScans(3000, 1000);
    if (kind.endsWith("JPEG")) {
        const bool progressive = kind == "progressive JPEG";
        QByteArray jpeg = tiny("JPEG", progressive);
        const qsizetype frame = frameHeader(jpeg, progressive);
        if (frame < 0) return QByteArray();
        // Keeps the marker and the length, and ends before precision and size.
        if (kind == "truncated JPEG") return jpeg.left(frame + 4);
        // JPEG stores height before width, in two bytes each, so a declared side can be at most
        // 65,535.
        putBigEndian(jpeg, frame + 5, quint32(declared.height()), 2);
        putBigEndian(jpeg, frame + 7, quint32(declared.width()), 2);
        return jpeg;
    }
    // The signature (8 bytes), then IHDR: length, type, width, height, five
    // more bytes, and its CRC over type and data.
    QByteArray png = tiny("PNG", false);
    // These 18 bytes are the signature, IHDR's length and type, and two of the width's four bytes.
    if (kind == "truncated PNG") return png.left(18);
    putBigEndian(png, 16, quint32(declared.width()), 4);
    putBigEndian(png, 20, quint32(declared.height()), 4);
    // Type and data are the 17 bytes from offset 12, so the checksum sits at 29. It is computed
    // after both sizes are in place; otherwise a reader could refuse the header as damaged before
    // it looks at the size.
    putBigEndian(png, 29, crc32(png.mid(12, 17)), 4);
    return png;
}

}  // namespace qln::test::CraftedPictures
