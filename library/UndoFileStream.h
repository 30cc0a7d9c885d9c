#pragma once

#include <taglib/tiostream.h>

#include <memory>
#include <string>
#include <vector>

namespace qln {

// A read-write file stream for TagLib that can put the file back as it was.
// Before each change (a write, an insert, a removed block, a truncation) it
// keeps the bytes about to be overwritten or moved, and the length, so that
// `rollBack` restores the file byte for byte after a save that failed
// part-way. A tag rewritten in its own room costs a copy of the tag alone;
// only a change that moves the audio keeps the bytes after it, in an
// unnamed temporary file when large (nothing is left behind either way).
//
// Unlike TagLib's own stream it notices failed writes (a full disk, a size
// limit, an I/O error): `failed` then says the save must not be trusted. A
// change whose old bytes cannot be kept is not made at all.
//
// One thread at a time; the file is opened at construction and closed at
// destruction.
class UndoFileStream : public TagLib::IOStream {
public:
    // Opens `path` (links followed) for reading and writing when it is a
    // regular file; see isOpen().
    explicit UndoFileStream(const std::string& path);
    ~UndoFileStream() override;
    UndoFileStream(const UndoFileStream&) = delete;
    UndoFileStream& operator=(const UndoFileStream&) = delete;

    // True when a change could not be made whole or its old bytes kept.
    bool failed() const { return failedChange; }
    // Undoes every change since the file was opened, newest first; false when
    // the file could not be restored.
    bool rollBack();

    TagLib::FileName name() const override;
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override;
    bool isOpen() const override;
    void seek(long offset, Position p = Beginning) override;
    void clear() override;
    long tell() const override;
    long length() override;
    void truncate(long length) override;

private:
    // The bytes of [offset, offset + size) and the file's length before one change.
    struct Undo {
        long offset = 0;
        long lengthBefore = 0;
        std::vector<char> bytes;
        long spillOffset = -1;  // where the bytes are kept in `spill` instead
        long spillSize = 0;
    };

    bool keep(long offset, long size);
    bool ensureSpill();
    bool writeAt(long offset, const char* data, long size);
    bool moveTail(long from, long to);
    bool setLength(long newLength);
    void dropReadCache() { cacheSize = 0; }

    // TagLib reads in many small blocks: they are served from one larger read.
    long cacheOffset = 0;
    long cacheSize = 0;
    std::unique_ptr<char[]> cacheBytes;

    std::string path;
    int fd = -1;
    int spill = -1;
    long spillEnd = 0;
    long position = 0;
    long fileLength = 0;
    bool failedChange = false;
    std::vector<Undo> journal;
};

}  // namespace qln
