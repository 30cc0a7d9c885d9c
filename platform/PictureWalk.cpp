#include "platform/PictureWalk.h"

#include <algorithm>
#include <functional>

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
    if (w.format_ != Format::None && (w.size_.width() <= 0 || w.size_.height() <= 0)) w = PictureWalk();
    return w;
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
    const qsizetype n = b.size();
    QByteArray out;
    out.reserve(n + 2);
    out.append("\xff\xd8", 2);
    qsizetype pos = 2;
    bool frame = false, progressive = false;
    int frameComponents = 0, firstScanComponents = 0;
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
        bool keep = (marker >= 0xe0 && marker <= 0xef) || marker == 0xc4 || marker == 0xcc || marker == 0xdb ||
                    marker == 0xdd;
        if (sof) {
            // Baseline, extended, progressive, and their arithmetic forms:
            // what the decoder takes; one frame only.
            const bool known = marker == 0xc0 || marker == 0xc1 || marker == 0xc2 || marker == 0xc9 || marker == 0xca;
            if (frame || !known || body.size() < 6) return;
            frameComponents = u8(body, 5);
            if (length != 8 + 3 * frameComponents || frameComponents == 0) return;
            size_ = QSize(int(be16(body, 3)), int(be16(body, 1)));
            progressive = marker == 0xc2 || marker == 0xca;
            frame = keep = true;
        } else if (marker == 0xda) {
            if (!frame || body.isEmpty()) return;
            const int components = u8(body, 0);
            if (components < 1 || components > 4 || length != 6 + 2 * components) return;
            if (scans_ == 0) firstScanComponents = components;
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
    decodesScaled_ = !progressive && firstScanComponents == frameComponents;
    written_ = std::move(out);
}

void PictureWalk::walkPng(QByteArrayView b) {
    static const char kEnd[] = "\x00\x00\x00\x00IEND\xae\x42\x60\x82";
    const qsizetype n = b.size();
    QByteArray out(b.first(8).toByteArray());
    qsizetype pos = 8;
    bool header = false, data = false;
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
            header = true;
        } else if (!header) {
            return;  // the header comes first
        }
        pos += 12 + qsizetype(length);
        if (type == "IEND") break;
        if (type == "IHDR" || type == "PLTE" || type == "IDAT" || type == "tRNS") {
            out.append(chunk);
            data = data || type == "IDAT";
        } else if (!(u8(type, 0) & 0x20)) {
            return;  // a critical chunk no decoder knows
        }
    }
    if (!data) return;
    out.append(kEnd, sizeof kEnd - 1);
    format_ = Format::Png;
    written_ = std::move(out);
}

void PictureWalk::walkGif(QByteArrayView b) {
    const qsizetype n = b.size();
    if (n < 13) return;
    size_ = QSize(int(le16(b, 6)), int(le16(b, 8)));
    const auto colourTable = [&](int packed) { return (packed & 0x80) ? qsizetype(3) << ((packed & 7) + 1) : 0; };
    qsizetype pos = 13 + colourTable(u8(b, 10));
    // Data sub-blocks up to the empty one; false when cut before it.
    const auto subBlocks = [&] {
        while (pos < n) {
            const int length = u8(b, pos++);
            if (length == 0) return true;
            pos += length;
        }
        return false;
    };
    bool frame = false;
    const qsizetype screenEnd = pos;
    while (pos < n) {
        const qsizetype start = pos;
        const int block = u8(b, pos);
        if (block == 0x21) {
            pos += 2;
            if (!subBlocks()) return;
            continue;
        }
        if (block != 0x2c || pos + 10 > n) break;  // the end, or a block no decoder knows
        size_ = wider(size_, qint64(le16(b, pos + 1)) + le16(b, pos + 5), qint64(le16(b, pos + 3)) + le16(b, pos + 7));
        pos += 10 + colourTable(u8(b, pos + 9)) + 1;
        subBlocks();
        pos = std::min(pos, n);
        frame = pos > start;
        break;
    }
    if (!frame || screenEnd > n) return;
    QByteArray out(b.first(pos).toByteArray());
    out.append(char(0x3b));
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
