/*
 * Carries out TagLib's edits with positioned reads and writes on one descriptor, saving old bytes
 * first. Each editing call goes through keep before it touches the file, then through writeAt,
 * moveTail or setLength, which make the system calls and hold fileLength in step. An error in
 * these sets failedChange, and from then on keep refuses further edits until rollBack has replayed
 * the journal backwards and cleared the flag. Reads follow the stream's own position, not the
 * descriptor's, and small ones come from a cache that a write or length change empties.
 */
#include "library/UndoFileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace qln {

namespace {

// Old bytes up to this size are kept in memory, larger runs in the spill file.
constexpr long kInMemoryLimit = long(1) << 20;
// Upper bound of a copy buffer, so moving a long run of audio needs at most 1 MiB of memory at a
// time.
constexpr long kChunk = long(1) << 20;
// Both the largest read served from the cache and the alignment of the cached block; the cache
// holds two such units.
constexpr long kReadAhead = 8 * 1024;

// True only when all `size` bytes arrived: reaching the end of the file counts as failure too, and
// may leave the buffer partly filled.
bool readFully(int fd, long offset, char* data, long size) {
    while (size > 0) {
        const ssize_t got = ::pread(fd, data, size_t(size), offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        offset += got;
        size -= got;
    }
    return true;
}

// A short write is continued where it stopped. On failure the part already written stays in the
// file.
bool writeFully(int fd, long offset, const char* data, long size) {
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, data, size_t(size), offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        offset += put;
        size -= put;
    }
    return true;
}

// Copies between two different files, in the kernel where it can.
bool copyBetween(int from, long fromOffset, int to, long toOffset, long size) {
    while (size > 0) {
        loff_t in = fromOffset, out = toOffset;
        const ssize_t done = ::copy_file_range(from, &in, to, &out, size_t(size), 0);
        if (done < 0 && errno == EINTR) continue;
        // An error or a zero return is not final here: the buffered loop below carries on from the
        // advanced offsets with whatever is left.
        if (done <= 0) break;
        fromOffset += done;
        toOffset += done;
        size -= done;
    }
    if (size <= 0) return size == 0;
    std::vector<char> buffer(size_t(std::min(size, kChunk)));
    while (size > 0) {
        const long n = std::min(size, kChunk);
        if (!readFully(from, fromOffset, buffer.data(), n) || !writeFully(to, toOffset, buffer.data(), n)) return false;
        fromOffset += n;
        toOffset += n;
        size -= n;
    }
    return true;
}

// An unnamed file, gone when closed: in the file's own folder (same disk), else
// in the temporary folder.
int unnamedFile(const std::string& beside) {
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    for (const std::filesystem::path& dir : {std::filesystem::path(beside).parent_path(), temp}) {
        if (dir.empty()) continue;
        // O_TMPFILE never gives the file a name. Where that open fails, a named file is made and
        // unlinked at once, living on through its descriptor alone.
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        std::string pattern = (dir / ".qln-undo-XXXXXX").string();
        const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (named >= 0) {
            ::unlink(pattern.c_str());
            return named;
        }
    }
    return -1;
}

}  // namespace

UndoFileStream::UndoFileStream(const std::string& filePath) : path(filePath) {
    // Not blocking: a FIFO or a device named like a track is refused, not waited on.
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    // Once the file is known to be regular, F_SETFL with 0 takes O_NONBLOCK off again; it leaves
    // the access mode as it was.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        fd = -1;
        return;
    }
    fileLength = long(st.st_size);
}

// Closing does not roll back: changes not undone by then stay in the file. The spill file has no
// name, so closing it frees its space.
UndoFileStream::~UndoFileStream() {
    if (fd >= 0) ::close(fd);
    if (spill >= 0) ::close(spill);
}

TagLib::FileName UndoFileStream::name() const {
    return path.c_str();
}

TagLib::ByteVector UndoFileStream::readBlock(unsigned long length) {
    if (fd < 0 || position >= fileLength || length == 0) return TagLib::ByteVector();
    // A size from a broken header is never allocated past the end of the file.
    const long wanted = long(std::min<unsigned long>(length, static_cast<unsigned long>(fileLength - position)));
    if (wanted <= kReadAhead) {
        if (position < cacheOffset || position + wanted > cacheOffset + cacheSize) {
            // Whole aligned blocks, so reads walking back from the end hit too.
            if (!cacheBytes) cacheBytes = std::make_unique<char[]>(size_t(2 * kReadAhead));
            // A read of 100 bytes at 20000 loads from 16384 up to 32768, or to the end of a
            // shorter file. The position is less than one unit past cacheOffset and `wanted` is at
            // most one unit, so two units cover the request.
            cacheOffset = position / kReadAhead * kReadAhead;
            const long want = std::min(2 * kReadAhead, fileLength - cacheOffset);
            cacheSize = 0;
            while (cacheSize < want) {
                const ssize_t n =
                    ::pread(fd, cacheBytes.get() + cacheSize, size_t(want - cacheSize), cacheOffset + cacheSize);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                cacheSize += n;
            }
        }
        // The load may have stopped early, so no more is returned than the cache really holds.
        const long available = std::min(wanted, cacheOffset + cacheSize - position);
        if (available <= 0) return TagLib::ByteVector();
        TagLib::ByteVector block(cacheBytes.get() + (position - cacheOffset), static_cast<unsigned int>(available));
        position += available;
        return block;
    }
    TagLib::ByteVector block(static_cast<unsigned int>(wanted), 0);
    long got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(fd, block.data() + got, size_t(wanted - got), position + got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    block.resize(static_cast<unsigned int>(got));
    position += got;
    return block;
}

bool UndoFileStream::ensureSpill() {
    if (spill < 0) spill = unnamedFile(path);
    return spill >= 0;
}

// Must run before the file is touched, so that even a half-done change can be undone. Bytes past
// the end do not exist and are cut off: writing 50 bytes at 80 in a 100-byte file keeps 20, and an
// append keeps none and records the length alone.
bool UndoFileStream::keep(long offset, long size) {
    if (failedChange) return false;
    Undo undo;
    undo.offset = offset;
    undo.lengthBefore = fileLength;
    size = std::max(0L, std::min(size, fileLength - offset));
    if (size > kInMemoryLimit) {
        if (!ensureSpill() || !copyBetween(fd, offset, spill, spillEnd, size)) {
            failedChange = true;
            return false;
        }
        undo.spillOffset = spillEnd;
        undo.spillSize = size;
        spillEnd += size;
    } else if (size > 0) {
        undo.bytes.resize(size_t(size));
        if (!readFully(fd, offset, undo.bytes.data(), size)) {
            failedChange = true;
            return false;
        }
    }
    journal.push_back(std::move(undo));
    return true;
}

bool UndoFileStream::writeAt(long offset, const char* data, long size) {
    // Emptied even if the write then fails, since part of it may have reached the file.
    dropReadCache();
    if (!writeFully(fd, offset, data, size)) {
        failedChange = true;
        return false;
    }
    fileLength = std::max(fileLength, offset + size);
    return true;
}

bool UndoFileStream::setLength(long newLength) {
    dropReadCache();
    if (::ftruncate(fd, newLength) != 0) {
        failedChange = true;
        return false;
    }
    fileLength = newLength;
    return true;
}

// Moves the bytes from `from` to the end so that they start at `to`.
bool UndoFileStream::moveTail(long from, long to) {
    const long size = fileLength - from;
    if (size <= 0 || from == to) return true;
    std::vector<char> buffer(size_t(std::min(size, kChunk)));
    if (to > from) {
        // Back to front, so nothing is overwritten before it has moved.
        for (long done = 0; done < size;) {
            // With 2.5 MiB to move, the first pass takes the last 1 MiB, the second the 1 MiB
            // before it, and the third the remaining 0.5 MiB.
            const long n = std::min(size - done, kChunk);
            const long at = from + size - done - n;
            if (!readFully(fd, at, buffer.data(), n) || !writeAt(at + (to - from), buffer.data(), n)) {
                failedChange = true;
                return false;
            }
            done += n;
        }
        return true;
    }
    // Towards the front the order is reversed, so each chunk is read before an earlier write can
    // reach it. The final cut drops the stale copies behind the new end.
    for (long done = 0; done < size;) {
        const long n = std::min(size - done, kChunk);
        if (!readFully(fd, from + done, buffer.data(), n) || !writeAt(to + done, buffer.data(), n)) {
            failedChange = true;
            return false;
        }
        done += n;
    }
    return setLength(to + size);
}

void UndoFileStream::writeBlock(const TagLib::ByteVector& data) {
    if (fd < 0 || data.isEmpty()) return;
    if (!keep(position, long(data.size()))) return;
    // A refused or failed write leaves the position where it was. TagLib gets no return value, so
    // the caller has to ask failed().
    if (writeAt(position, data.data(), long(data.size()))) position += long(data.size());
}

void UndoFileStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
    if (fd < 0) return;
    const long at = long(start);
    if (data.size() == replace) {
        seek(at);
        writeBlock(data);
        return;
    }
    // Everything after `at` moves: keep it all.
    if (at > fileLength || !keep(at, fileLength - at)) {
        failedChange = true;
        return;
    }
    // One journal entry covers both the move and the write. Putting 10 bytes over 6 at offset 4 of
    // a 100-byte file keeps the 96 bytes from 4, moves the 90 bytes at 10 to 14, fills 4 to 13 and
    // leaves the position at 14.
    const long oldEnd = std::min(at + long(replace), fileLength);
    if (!moveTail(oldEnd, at + long(data.size()))) return;
    if (writeAt(at, data.data(), long(data.size()))) position = at + long(data.size());
}

void UndoFileStream::removeBlock(unsigned long start, unsigned long length) {
    if (fd < 0 || length == 0 || long(start) >= fileLength) return;
    const long at = long(start);
    const long end = std::min(at + long(length), fileLength);
    if (!keep(at, fileLength - at)) return;
    moveTail(end, at);
}

bool UndoFileStream::readOnly() const {
    return false;
}

bool UndoFileStream::isOpen() const {
    return fd >= 0;
}

void UndoFileStream::seek(long offset, Position p) {
    long to = offset;
    if (p == Current) to = position + offset;
    if (p == End) to = fileLength + offset;
    // A target before the start is ignored. One past the end is accepted, and a read there returns
    // an empty block.
    if (to >= 0) position = to;
}

// Leaves failedChange set; rollBack is what resets it.
void UndoFileStream::clear() {}

long UndoFileStream::tell() const {
    return position;
}

long UndoFileStream::length() {
    return fileLength;
}

void UndoFileStream::truncate(long newLength) {
    if (fd < 0 || newLength < 0 || newLength == fileLength) return;
    // A larger length works too: keep then finds no bytes to save and records just the old length.
    if (!keep(newLength, fileLength - newLength)) return;
    setLength(newLength);
}

bool UndoFileStream::rollBack() {
    if (fd < 0) return journal.empty();
    dropReadCache();
    bool restored = true;
    // Newest first, because each entry's offset and bytes describe the file as the earlier changes
    // left it. Undoing a 10-byte append to a 100-byte file writes nothing and cuts the length back
    // to 100. An entry that fails does not stop the older ones from being put back.
    for (auto it = journal.rbegin(); it != journal.rend(); ++it) {
        bool ok = it->spillOffset >= 0 ? copyBetween(spill, it->spillOffset, fd, it->offset, it->spillSize)
                                       : writeFully(fd, it->offset, it->bytes.data(), long(it->bytes.size()));
        ok = ok && ::ftruncate(fd, it->lengthBefore) == 0;
        if (!ok) restored = false;
        fileLength = it->lengthBefore;
    }
    journal.clear();
    failedChange = false;
    position = 0;
    return restored;
}

}  // namespace qln
