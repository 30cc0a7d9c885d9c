#include "audio/CoverlessInput.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <fstream>

#include "audio/Id3v2Walk.h"

namespace {

constexpr int kBufferBytes = 32 * 1024;
// Blocks and atoms looked at on one level: far more than any file has, few
// enough that a crafted one costs the open nothing.
constexpr int kMaxEntries = 4096;

uint64_t bigEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

CoverlessInput::~CoverlessInput() {
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
    if (file_) std::fclose(file_);
}

bool CoverlessInput::open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_ || fseeko(file_, 0, SEEK_END) != 0) return false;
    size_ = uint64_t(ftello(file_));
    // ID3v2 heads MP3 files and, now and then, FLAC ones.
    std::ifstream stream(path, std::ios::binary);
    const Id3v2Walk tag = Id3v2Walk::walk(stream);
    for (const Id3v2Walk::Frame& frame : tag.frames)
        if (frame.id == "APIC" || frame.id == "PIC")
            hidden_.push_back({frame.offset, std::string(frame.id.size(), 'X')});
    unsigned char magic[4];
    if (readAt(tag.end, magic, 4) && std::memcmp(magic, "fLaC", 4) == 0) hideFlacPictures(tag.end + 4);
    if (readAt(4, magic, 4) && std::memcmp(magic, "ftyp", 4) == 0) hideMp4Covers(0, size_, 0);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
    if (!buffer) return false;
    io_ = avio_alloc_context(buffer, kBufferBytes, 0, this, &CoverlessInput::read, nullptr, &CoverlessInput::seek);
    if (!io_) av_free(buffer);
    return io_ != nullptr;
}

bool CoverlessInput::readAt(uint64_t at, unsigned char* into, size_t bytes) {
    return at + bytes <= size_ && fseeko(file_, off_t(at), SEEK_SET) == 0 && std::fread(into, 1, bytes, file_) == bytes;
}

// Metadata blocks, each a byte of kind (its top bit marks the last block)
// and three of size; a picture is of kind 6, padding of kind 1.
void CoverlessInput::hideFlacPictures(uint64_t at) {
    unsigned char header[4];
    for (int n = 0; n < kMaxEntries && readAt(at, header, 4); ++n) {
        if ((header[0] & 0x7f) == 6) hidden_.push_back({at, std::string(1, char((header[0] & 0x80) | 1))});
        if (header[0] & 0x80) break;
        at += 4 + bigEndian(header + 1, 3);
    }
}

// Atoms, each a size (of 32 bits, or 64 after the name when it is 1, or to
// the end when it is 0) and a name; a cover is a "covr" atom in the item
// list (ilst) of a meta atom in moov or in its user data (udta). A meta atom
// may begin with a version and flags of four bytes (none in QuickTime's).
void CoverlessInput::hideMp4Covers(uint64_t at, uint64_t to, int depth) {
    unsigned char header[16];
    for (int n = 0; n < kMaxEntries && depth < 8 && at + 8 <= to && readAt(at, header, 8); ++n) {
        uint64_t size = bigEndian(header, 4);
        uint64_t body = at + 8;
        if (size == 1) {
            if (!readAt(at + 8, header + 8, 8)) return;
            size = bigEndian(header + 8, 8);
            body = at + 16;
        } else if (size == 0) {
            size = to - at;
        }
        if (size < body - at || at + size > to) return;
        const std::string name(reinterpret_cast<const char*>(header + 4), 4);
        if (name == "covr") {
            hidden_.push_back({at + 4, "xxxx"});
        } else if (name == "moov" || name == "udta" || name == "ilst" || name == "meta") {
            unsigned char version[4];
            if (name == "meta" && readAt(body, version, 4) && bigEndian(version, 4) == 0) body += 4;
            hideMp4Covers(body, at + size, depth + 1);
        }
        at += size;
    }
}

int CoverlessInput::read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<CoverlessInput*>(opaque);
    if (self->pos_ >= self->size_) return AVERROR_EOF;
    const size_t bytes = size_t(std::min<uint64_t>(uint64_t(size), self->size_ - self->pos_));
    if (fseeko(self->file_, off_t(self->pos_), SEEK_SET) != 0) return AVERROR(EIO);
    const size_t got = std::fread(buffer, 1, bytes, self->file_);
    if (got == 0) return std::ferror(self->file_) ? AVERROR(EIO) : AVERROR_EOF;
    for (const auto& [at, with] : self->hidden_) {
        // The part of the replacement that falls in [pos, pos + got).
        const uint64_t from = std::max(at, self->pos_), until = std::min(at + with.size(), self->pos_ + got);
        for (uint64_t i = from; i < until; ++i) buffer[i - self->pos_] = uint8_t(with[size_t(i - at)]);
    }
    self->pos_ += got;
    return int(got);
}

int64_t CoverlessInput::seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<CoverlessInput*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return int64_t(self->size_);
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += int64_t(self->pos_);
            break;
        case SEEK_END:
            offset += int64_t(self->size_);
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0) return AVERROR(EINVAL);
    self->pos_ = uint64_t(offset);
    return offset;
}
