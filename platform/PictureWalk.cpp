#include "platform/PictureWalk.h"

#include <QList>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace qln {

namespace {

int u8(QByteArrayView b, qsizetype at) {
    return quint8(b[at]);
}

quint32 be16(QByteArrayView b, qsizetype at) {
    return (quint32(u8(b, at)) << 8) | quint32(u8(b, at + 1));
}

quint32 be32(QByteArrayView b, qsizetype at) {
    return (be16(b, at) << 16) | be16(b, at + 2);
}

quint32 le16(QByteArrayView b, qsizetype at) {
    return quint32(u8(b, at)) | (quint32(u8(b, at + 1)) << 8);
}

quint32 le24(QByteArrayView b, qsizetype at) {
    return le16(b, at) | (quint32(u8(b, at + 2)) << 16);
}

quint32 le32(QByteArrayView b, qsizetype at) {
    return le24(b, at) | (quint32(u8(b, at + 3)) << 24);
}

// The larger of two extents, side by side; sides past what a QSize holds
// are held at its largest, which no limit lets through.
QSize wider(const QSize& a, qint64 width, qint64 height) {
    const auto clamp = [](qint64 v) { return int(std::clamp<qint64>(v, 0, 0x7fffffff)); };
    return QSize(std::max(a.width(), clamp(width)), std::max(a.height(), clamp(height)));
}

// The bytes of image data a PNG's rows take once inflated: each row a filter
// byte and its pixels, over the seven passes of an interlaced one. 0 for a
// kind of pixel the format does not have.
qint64 pngRawBytes(qint64 width, qint64 height, int depth, int colour, bool interlaced) {
    int channels = 0;
    switch (colour) {
        case 0:
            channels = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 ? 1 : 0;
            break;
        case 3:
            channels = depth == 1 || depth == 2 || depth == 4 || depth == 8 ? 1 : 0;
            break;
        case 2:
        case 4:
        case 6:
            channels = depth == 8 || depth == 16 ? (colour == 2 ? 3 : colour == 4 ? 2 : 4) : 0;
            break;
    }
    if (channels == 0) return 0;
    const auto rows = [&](qint64 w, qint64 h) { return w > 0 && h > 0 ? h * (1 + (w * channels * depth + 7) / 8) : 0; };
    if (!interlaced) return rows(width, height);
    static const int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    qint64 total = 0;
    for (const auto& p : kPasses) total += rows((width - p[0] + p[2] - 1) / p[2], (height - p[1] + p[3] - 1) / p[3]);
    return total;
}

// Counts the pixels a GIF frame's codes expand to, code by code, as the
// decoder expands them: its table of strings, its code widths, a code past
// the table standing for the last string and its first pixel, a clear code
// starting again. Only lengths are kept, never pixels.
class LzwPixels {
public:
    // `minCodeSize` from 1 to 11.
    explicit LzwPixels(int minCodeSize) : rootBits_(minCodeSize), clear_(1 << rootBits_), end_(clear_ + 1) {
        restart();
    }
    qint64 pixels() const { return pixels_; }
    // Takes the next byte of the frame's data; false once the codes so far
    // make `limit` pixels, or the data has ended (an end code, or a code the
    // decoder stops at).
    bool feed(quint8 byte, qint64 limit) {
        accum_ |= quint32(byte) << bits_;
        bits_ += 8;
        while (bits_ >= codeSize_) {
            const int code = int(accum_ & ((1u << codeSize_) - 1));
            accum_ >>= codeSize_;
            bits_ -= codeSize_;
            if (code == clear_) {
                if (!needFirst_) restart();
                needFirst_ = true;
                continue;
            }
            if (code == end_) return false;
            if (needFirst_) {
                pixels_ += 1;
                old_ = code;
                needFirst_ = false;
            } else {
                if (code >= next_ && old_ >= next_) return false;  // the decoder stops: no such string
                pixels_ += code >= next_ ? length(old_) + 1 : length(code);
                if (next_ < 4096) {
                    length_[size_t(next_)] = quint16(std::min(length(old_) + 1, 4096));
                    if (++next_ >= 1 << codeSize_ && codeSize_ < 12) ++codeSize_;
                }
                old_ = code;
            }
            if (pixels_ >= limit) return false;
        }
        return true;
    }

private:
    void restart() {
        codeSize_ = rootBits_ + 1;
        next_ = clear_ + 2;
    }
    int length(int code) const { return code < clear_ || code >= next_ ? 1 : length_[size_t(code)]; }

    const int rootBits_;
    const int clear_;
    const int end_;
    int codeSize_ = 0;
    int next_ = 0;
    bool needFirst_ = true;
    int old_ = 0;
    quint32 accum_ = 0;
    int bits_ = 0;
    qint64 pixels_ = 0;
    std::array<quint16, 4096> length_{};
};

}  // namespace

PictureWalk PictureWalk::walk(QByteArrayView b) {
    PictureWalk w;
    if (b.startsWith("\xff\xd8"))
        w.walkJpeg(b);
    else if (b.startsWith("\x89PNG\r\n\x1a\n"))
        w.walkPng(b);
    else if (b.startsWith("GIF87a") || b.startsWith("GIF89a"))
        w.walkGif(b);
    else if (b.startsWith("BM"))
        w.walkBmp(b);
    else if (b.size() >= 12 && b.startsWith("RIFF") && b.sliced(8, 4) == "WEBP")
        w.walkWebP(b);
    if (w.refusal_.isEmpty() && w.format_ != Format::None && (w.size_.width() <= 0 || w.size_.height() <= 0))
        w = PictureWalk();
    return w;
}

void PictureWalk::refuse(const QString& what, const QString& reason) {
    refusal_ = what;
    refusalReason_ = reason;
    written_.clear();
}

const char* PictureWalk::readerFormat() const {
    switch (format_) {
        case Format::Jpeg:
            return "jpeg";
        case Format::Png:
            return "png";
        case Format::Gif:
            return "gif";
        case Format::Bmp:
            return "bmp";
        case Format::WebP:
            return "webp";
        case Format::None:
            break;
    }
    return "";
}

// Markers are found as the JPEG decoder finds them: bytes before an FF are
// skipped, so are fill FFs, and FF 00 is no marker. Inside a scan's data a
// stuffed FF 00 and the restart markers belong to the data; any other
// marker ends it. The decoder is given only the segments it needs, so a
// marker it would read otherwise than this walk is never there.
void PictureWalk::walkJpeg(QByteArrayView b) {
    struct Component {
        int id = 0;
        qint64 blocks = 0;  // 8 x 8 blocks the decoder keeps for it, padded as it pads them
    };
    const qsizetype n = b.size();
    QByteArray out;
    out.reserve(n + 2);
    out.append("\xff\xd8", 2);
    qsizetype pos = 2;
    bool frame = false, progressive = false;
    int firstScanComponents = 0;
    QList<Component> components;
    while (pos < n) {
        while (pos < n && u8(b, pos) != 0xff) ++pos;
        while (pos < n && u8(b, pos) == 0xff) ++pos;
        if (pos >= n) break;
        const int marker = u8(b, pos++);
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
        if (marker == 0xd9) break;
        if (marker == 0xd8) return;  // a second start: refused by the decoder too
        if (pos + 2 > n) break;
        const qsizetype length = be16(b, pos);
        if (length < 2) return;
        if (pos + length > n) break;  // cut inside the segment
        const QByteArrayView body = b.sliced(pos + 2, length - 2);
        const bool sof = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        bool keep = (marker >= 0xe0 && marker <= 0xef) || marker == 0xc4 || marker == 0xdb || marker == 0xdd;
        if (sof) {
            // Arithmetic coding goes on making coefficients after its data
            // ends, so what it costs is not in the bytes; no cover uses it.
            if (marker == 0xc9 || marker == 0xca) {
                refuse("Arithmetic-coded picture", "covers use Huffman coding");
                return;
            }
            // Baseline, extended and progressive, Huffman-coded: what the
            // decoder takes; one frame only.
            if (frame || (marker != 0xc0 && marker != 0xc1 && marker != 0xc2) || body.size() < 6) return;
            const int count = u8(body, 5);
            if (length != 8 + 3 * count || count == 0) return;
            size_ = QSize(int(be16(body, 3)), int(be16(body, 1)));
            int maxH = 1, maxV = 1;
            for (int i = 0; i < count; ++i) {
                const int h = u8(body, 7 + 3 * i) >> 4, v = u8(body, 7 + 3 * i) & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4) return;
                maxH = std::max(maxH, h);
                maxV = std::max(maxV, v);
            }
            // As the decoder lays them out: each component's share of the
            // picture, in blocks, rounded up to whole units of its sampling.
            const auto blocks = [](qint64 side, int factor, int max) {
                const qint64 inBlocks = (side * factor + 8 * max - 1) / (8 * max);
                return (inBlocks + factor - 1) / factor * factor;
            };
            for (int i = 0; i < count; ++i) {
                const int h = u8(body, 7 + 3 * i) >> 4, v = u8(body, 7 + 3 * i) & 15;
                components.append(
                    {u8(body, 6 + 3 * i), blocks(size_.width(), h, maxH) * blocks(size_.height(), v, maxV)});
            }
            progressive = marker == 0xc2;
            frame = keep = true;
        } else if (marker == 0xda) {
            if (!frame || body.isEmpty()) return;
            const int count = u8(body, 0);
            if (count < 1 || count > 4 || length != 6 + 2 * count) return;
            // A progressive scan decodes its band of each block's 64
            // coefficients (a DC scan one of them), a sequential one all.
            const int first = u8(body, 1 + 2 * count), last = u8(body, 2 + 2 * count);
            const int band = progressive ? std::clamp(last - first + 1, 1, 64) : 64;
            for (int i = 0; i < count; ++i) {
                const auto c = std::find_if(components.cbegin(), components.cend(),
                                            [id = u8(body, 1 + 2 * i)](const Component& k) { return k.id == id; });
                if (c == components.cend()) return;  // no such component: the decoder stops there
                coefficientsDecoded_ += c->blocks * band;
            }
            if (scans_ == 0) firstScanComponents = count;
            ++scans_;
            keep = true;
        }
        if (keep) {
            out.append("\xff", 1);
            out.append(char(marker));
            out.append(b.sliced(pos, length));
        }
        pos += length;
        if (marker != 0xda) continue;
        const qsizetype data = pos;
        while (pos < n) {
            if (u8(b, pos) != 0xff) {
                ++pos;
                continue;
            }
            qsizetype next = pos + 1;
            while (next < n && u8(b, next) == 0xff) ++next;
            if (next < n && (u8(b, next) == 0x00 || (u8(b, next) >= 0xd0 && u8(b, next) <= 0xd7))) {
                pos = next + 1;
                continue;
            }
            if (next >= n) pos = n;
            break;
        }
        out.append(b.sliced(data, pos - data));
    }
    if (!frame || scans_ == 0) return;
    out.append("\xff\xd9", 2);
    format_ = Format::Jpeg;
    decodesScaled_ = !progressive && firstScanComponents == components.size();
    if (!decodesScaled_)
        for (const Component& c : components) coefficientBytes_ += c.blocks * 64 * 2;
    written_ = std::move(out);
}

void PictureWalk::walkPng(QByteArrayView b) {
    const qsizetype n = b.size();
    QByteArray out(b.first(8).toByteArray());
    qsizetype pos = 8;
    bool header = false;
    int depth = 0, colour = 0;
    bool interlaced = false;
    while (pos + 12 <= n) {
        const quint32 length = be32(b, pos);
        if (length > 0x7fffffffu || qint64(length) > n - pos - 12) break;  // cut: what came before goes on
        const QByteArrayView type = b.sliced(pos + 4, 4);
        const QByteArrayView chunk = b.sliced(pos, 12 + qsizetype(length));
        if (type == "IHDR") {
            if (header || length != 13) return;
            const quint32 width = be32(b, pos + 8), height = be32(b, pos + 12);
            if (width > 0x7fffffffu || height > 0x7fffffffu) return;
            size_ = QSize(int(width), int(height));
            depth = u8(b, pos + 16);
            colour = u8(b, pos + 17);
            interlaced = u8(b, pos + 20) == 1;
            header = true;
        } else if (!header) {
            return;  // the header comes first
        }
        pos += 12 + qsizetype(length);
        if (type == "IEND") break;
        if (type == "IDAT")
            imageData_.append(chunk.sliced(8, length));
        else if (type == "IHDR" || type == "PLTE" || type == "tRNS")
            out.append(chunk);
        else if (!(u8(type, 0) & 0x20))
            return;  // a critical chunk no decoder knows
    }
    rawImageBytes_ = pngRawBytes(size_.width(), size_.height(), depth, colour, interlaced);
    if (imageData_.isEmpty() || rawImageBytes_ == 0) return;
    format_ = Format::Png;
    decodedBytesPerPixel_ = depth == 16 ? 8 : 4;
    written_ = std::move(out);  // the image data follows in readImageData()
}

// The image data is inflated as far as the rows need and no further: a
// stream that ends short of them is broken (the decoder shows nothing of it
// either), and one that goes on past them is refused, since the decoder
// would inflate all of it to find its end.
void PictureWalk::readImageData() {
    if (format_ != Format::Png || !refusal_.isEmpty() || imageData_.isEmpty()) return;
    static const char kEnd[] = "\x00\x00\x00\x00IEND\xae\x42\x60\x82";
    const qint64 raw = rawImageBytes_;
    // Inflated into a scrap buffer: only the amount matters. The output is
    // held to one byte past the rows, so no stream makes more than that.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        *this = PictureWalk();
        return;
    }
    std::vector<Bytef> scrap(65536);
    qint64 inflated = 0;
    int result = Z_OK;
    QByteArray data;
    for (const QByteArrayView chunk : std::as_const(imageData_)) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        z.avail_in = uInt(chunk.size());
        while (z.avail_in > 0 && result == Z_OK && inflated <= raw) {
            z.next_out = scrap.data();
            z.avail_out = uInt(std::min<qint64>(qint64(scrap.size()), raw + 1 - inflated));
            result = inflate(&z, Z_NO_FLUSH);
            inflated += qint64(z.next_out - scrap.data());
        }
        data.append(chunk.first(chunk.size() - qsizetype(z.avail_in)));
        if (result != Z_OK || inflated > raw) break;
    }
    inflateEnd(&z);
    imageData_.clear();
    if (inflated > raw) {
        refuse(QString("Picture of %1 x %2 pixels").arg(size_.width()).arg(size_.height()),
               "more image data than its rows hold");
        return;
    }
    if (result != Z_STREAM_END || inflated != raw) {
        *this = PictureWalk();  // cut or damaged: no picture
        return;
    }
    QByteArray chunk(4, '\0');
    for (int i = 0; i < 4; ++i) chunk[i] = char((data.size() >> (24 - 8 * i)) & 0xff);
    chunk += "IDAT" + data;
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(chunk.constData() + 4), uInt(chunk.size() - 4));
    for (int i = 0; i < 4; ++i) chunk += char((crc >> (24 - 8 * i)) & 0xff);
    written_ += chunk;
    written_.append(kEnd, sizeof kEnd - 1);
}

void PictureWalk::walkGif(QByteArrayView b) {
    const qsizetype n = b.size();
    if (n < 13) return;
    size_ = QSize(int(le16(b, 6)), int(le16(b, 8)));
    const auto colourTable = [&](int packed) { return (packed & 0x80) ? qsizetype(3) << ((packed & 7) + 1) : 0; };
    qsizetype pos = 13 + colourTable(u8(b, 10));
    if (pos > n) return;
    QByteArray out;
    while (pos < n) {
        const int block = u8(b, pos);
        if (block == 0x21) {
            // An extension: data sub-blocks up to the empty one.
            pos += 2;
            while (pos < n && u8(b, pos) != 0) pos += 1 + u8(b, pos);
            if (pos >= n) return;
            ++pos;
            continue;
        }
        if (block != 0x2c || pos + 10 > n) break;  // the end, or a block no decoder knows
        const qint64 width = le16(b, pos + 5), height = le16(b, pos + 7);
        size_ = wider(size_, qint64(le16(b, pos + 1)) + width, qint64(le16(b, pos + 3)) + height);
        pos = std::min(pos + 10 + colourTable(u8(b, pos + 9)), n);
        if (pos == n) break;
        // Each code expands to up to 4096 pixels, whatever the frame holds:
        // its data goes to the decoder up to the code that completes them.
        const int minCodeSize = u8(b, pos++);
        if (minCodeSize < 1 || minCodeSize > 11) return;  // no table a decoder builds
        LzwPixels lzw(minCodeSize);
        out = b.sliced(0, pos).toByteArray();
        bool more = true;
        while (more && pos < n) {
            const int declared = u8(b, pos++);
            const qsizetype length = std::min<qsizetype>(declared, n - pos);
            if (length == 0) break;
            qsizetype taken = 0;
            while (more && taken < length) more = lzw.feed(u8(b, pos + taken++), width * height);
            out.append(char(taken));
            out.append(b.sliced(pos, taken));
            pos += length;
        }
        out.append(QByteArray("\x00\x3b", 2));
        break;
    }
    if (out.isEmpty()) return;
    format_ = Format::Gif;
    written_ = std::move(out);
}

void PictureWalk::walkBmp(QByteArrayView b) {
    if (b.size() < 26) return;
    const quint32 header = le32(b, 14);
    qint64 width = 0, height = 0;
    if (header == 12) {
        width = le16(b, 18);
        height = le16(b, 20);
    } else if (header >= 40) {
        width = qint32(le32(b, 18));
        height = qint32(le32(b, 22));
    } else {
        return;
    }
    if (width <= 0 || height == 0) return;
    size_ = wider(QSize(), width, height < 0 ? -height : height);
    format_ = Format::Bmp;
}

void PictureWalk::walkWebP(QByteArrayView b) {
    const qsizetype end = std::min<qint64>(b.size(), 8 + qint64(le32(b, 4)));
    bool image = false;
    // The chunks of [from, to): the canvas, each frame's place and each
    // bitstream's own size. False for a chunk that is broken or cut.
    std::function<bool(qsizetype, qsizetype, bool)> chunks = [&](qsizetype pos, qsizetype to, bool top) {
        bool first = true;
        while (pos + 8 <= to) {
            const QByteArrayView fourcc = b.sliced(pos, 4);
            const qsizetype length = le32(b, pos + 4);
            const qsizetype at = pos + 8;
            if (length > to - at) return false;
            if (fourcc == "VP8X") {
                if (!top || !first || length < 10) return false;
                size_ = wider(size_, qint64(le24(b, at + 4)) + 1, qint64(le24(b, at + 7)) + 1);
            } else if (fourcc == "VP8 ") {
                if (length < 10 || b.sliced(at + 3, 3) != "\x9d\x01\x2a") return false;
                size_ = wider(size_, le16(b, at + 6) & 0x3fff, le16(b, at + 8) & 0x3fff);
                image = true;
            } else if (fourcc == "VP8L") {
                if (length < 5 || u8(b, at) != 0x2f) return false;
                const quint32 bits = le32(b, at + 1);
                size_ = wider(size_, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1);
                image = true;
            } else if (fourcc == "ANMF") {
                if (!top || length < 16) return false;
                size_ = wider(size_, 2 * qint64(le24(b, at)) + le24(b, at + 6) + 1,
                              2 * qint64(le24(b, at + 3)) + le24(b, at + 9) + 1);
                if (!chunks(at + 16, at + length, false)) return false;
            }
            pos = at + length + (length & 1);
            first = false;
        }
        return true;
    };
    if (!chunks(12, end, true) || !image) return;
    format_ = Format::WebP;
}

}  // namespace qln
