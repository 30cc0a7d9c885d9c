#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

struct AVIOContext;

// A local file served to FFmpeg with its cover pictures out of sight. The
// demuxers read a picture whole at open (a FLAC picture block, an ID3v2
// APIC frame, an MP4 covr atom: a 6 MB cover cost a track change 70 ms of
// reading and copying); here the header of each such block, frame or atom
// reads as a kind they do not keep (FLAC padding, an unknown frame or atom),
// so they seek past it and never read the picture. Every other byte reads as
// the file holds it; the file is never written.
//
// Threads: one user at a time (the FFmpeg context it serves).
class CoverlessInput {
public:
    CoverlessInput() = default;
    ~CoverlessInput();
    CoverlessInput(const CoverlessInput&) = delete;
    CoverlessInput& operator=(const CoverlessInput&) = delete;

    // Opens `path` and finds its pictures; false when it cannot be read.
    bool open(const std::string& path);
    // What FFmpeg reads through (a custom I/O context), owned here; valid
    // until this object goes.
    AVIOContext* context() const { return io_; }

private:
    static int read(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);
    void hideFlacPictures(uint64_t from);
    void hideMp4Covers(uint64_t from, uint64_t to, int depth);
    bool readAt(uint64_t at, unsigned char* into, size_t bytes);

    std::FILE* file_ = nullptr;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
    std::vector<std::pair<uint64_t, std::string>> hidden_;  // where, and what reads there instead
    AVIOContext* io_ = nullptr;
};
