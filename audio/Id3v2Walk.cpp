/*
 * Checks the ten-byte tag header, steps over an extended header, then hops from frame to frame by
 * the sizes they declare, so a body costs a seek and no read.
 */
#include "audio/Id3v2Walk.h"

#include <cstring>

namespace {

uint64_t syncsafe(const unsigned char* p) {
    // Seven bits per byte, top bit unused: 00 00 02 01 gives 2 * 128 + 1 = 257.
    return (uint64_t(p[0] & 0x7f) << 21) | (uint64_t(p[1] & 0x7f) << 14) | (uint64_t(p[2] & 0x7f) << 7) |
           uint64_t(p[3] & 0x7f);
}

uint64_t bigEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

Id3v2Walk Id3v2Walk::walk(std::istream& file) {
    Id3v2Walk w;
    unsigned char* head = w.header;
    if (!file.seekg(0) || !file.read(reinterpret_cast<char*>(head), 10) || std::memcmp(head, "ID3", 3) != 0) return {};
    const int major = head[3];
    const int flags = head[5];
    if (major < 2 || major > 4 || ((head[6] | head[7] | head[8] | head[9]) & 0x80)) return {};
    if ((major < 4 && (flags & 0x80)) || (major == 2 && (flags & 0x40))) return {};
    w.major = major;
    w.end = 10 + syncsafe(head + 6);
    uint64_t pos = 10;
    if (flags & 0x40) {  // an extended header
        unsigned char size[4];
        if (!file.read(reinterpret_cast<char*>(size), sizeof size)) return {};
        // The 2.3 size leaves out its own four bytes, the 2.4 size includes them: a 2.3 size of 6
        // puts the first frame at 10 + 4 + 6 = 20.
        pos += major == 3 ? 4 + bigEndian(size, 4) : syncsafe(size);
    }
    const int headerBytes = major == 2 ? 6 : 10;
    while (pos + headerBytes <= w.end) {
        unsigned char frame[10];
        if (!file.seekg(std::streamoff(pos)) || !file.read(reinterpret_cast<char*>(frame), headerBytes)) break;
        if (frame[0] == 0) break;  // padding
        const uint64_t size = major == 2   ? bigEndian(frame + 3, 3)
                              : major == 3 ? bigEndian(frame + 4, 4)
                                           : syncsafe(frame + 4);
        // A frame that would run past the tag ends the walk; those before it are kept.
        if (pos + headerBytes + size > w.end) break;
        w.frames.push_back(
            {std::string(reinterpret_cast<const char*>(frame), size_t(major == 2 ? 3 : 4)), pos, headerBytes, size});
        pos += headerBytes + size;
    }
    // A short read leaves the stream failed, and the caller's next seek on it would fail too.
    file.clear();
    return w;
}
