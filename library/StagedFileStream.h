#pragma once

#include <taglib/tiostream.h>

#include <memory>
#include <string>
#include <vector>

namespace qln {

// A read-write file stream for TagLib whose changes reach the disk only when
// they are committed, and then so that the file's path always holds either
// the old file or the new one, whole.
//
// While TagLib saves, every write, insert, removal and truncation is kept as
// an edit over the file's own bytes, which are not touched; reads see the
// edited file. `commit` then writes the result one of two ways:
// - in place, when every byte the edit keeps stays where it is (a tag
//   rewritten inside its own room, a small tag added at the end): only the
//   changed bytes are written, with the bytes they replace kept until the
//   writes have succeeded and put back when one fails;
// - as a whole new file beside the original, when bytes would move (a tag
//   that outgrows its room moves the audio): written, flushed to the disk,
//   given the original's permissions, extended attributes and access lists
//   (and its owner and group where the process may), then renamed over it. A crash at any moment leaves the old
//   file or the new one; its temporary file, hidden and named so that no
//   scan takes it for a track, is removed by a later save in that folder.
// A link is followed: its target is replaced, never the link.
//
// Unlike TagLib's own stream it reports failed writes (a full disk, a size
// limit, an I/O error) as a failed commit, with the file as it was.
//
// One thread at a time; the file is opened at construction and closed at
// destruction.
class StagedFileStream : public TagLib::IOStream {
public:
    // Opens `path` (links followed) for reading and writing when it is a
    // regular file; see isOpen().
    explicit StagedFileStream(const std::string& path);
    ~StagedFileStream() override;
    StagedFileStream(const StagedFileStream&) = delete;
    StagedFileStream& operator=(const StagedFileStream&) = delete;

    // Writes the kept changes as above; true when they are on the disk (or
    // there were none): written, flushed, and a descriptor of the file
    // closed without an error. After a failure the file is as it was, unless
    // putting its bytes back failed too: see unrestoredReason().
    bool commit();
    // After a failed commit that could not put the file's old bytes back
    // (the file may hold part of the new tag): why, as the system says it.
    // Empty otherwise.
    const std::string& unrestoredReason() const { return unrestored; }
    // After a failed commit, or when the file could not be opened: why, for
    // the user ("it cannot be opened for writing: Permission denied", "the
    // extended attribute user.xdg.comment could not be copied to the saved
    // file: Operation not permitted"). Empty otherwise.
    const std::string& failureReason() const { return failure; }
    // After a commit that replaced the file: how many extended attributes
    // the process was not allowed to copy onto it (security and other
    // system attributes; the user's own and the access lists always are).
    int skippedAttributes() const { return skipped; }
    // Forgets the kept changes; the file was never touched.
    void discard();

    // How the names of the temporary files a commit writes end (they also
    // start with a dot).
    static const char* temporarySuffix();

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
    // A run of the edited file: `size` bytes from `offset` of the file as
    // opened (buffer -1) or of buffers[buffer].
    struct Piece {
        long size = 0;
        long offset = 0;
        int buffer = -1;
    };

    void replace(long at, long removed, const char* data, long size);
    long readEdited(long at, char* data, long size);
    long readOriginal(long at, char* data, long size);
    bool movesKeptBytes() const;
    bool commitInPlace();
    bool commitReplacement();
    void reset(long length);

    // TagLib reads in many small blocks: they are served from one larger read.
    long cacheOffset = 0;
    long cacheSize = 0;
    std::unique_ptr<char[]> cacheBytes;

    std::string path;    // as given, for name()
    std::string target;  // the file itself, links resolved
    int fd = -1;
    long position = 0;
    long fileLength = 0;    // of the file on the disk
    long editedLength = 0;  // of the file as edited
    bool edited = false;
    std::string unrestored;
    std::string failure;
    int skipped = 0;
    std::vector<Piece> pieces;
    std::vector<std::vector<char>> buffers;
};

}  // namespace qln
