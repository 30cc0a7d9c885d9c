#include "library/StagedFileStream.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

namespace qln {

namespace {

constexpr long kReadAhead = 8 * 1024;
// A file may grow in place by this much at its end (a small tag added
// there); more is written as a new file, so a crash cannot leave a long run
// of half-written bytes.
constexpr long kInPlaceGrowth = 4096;
constexpr long kCopyChunk = long(1) << 20;
constexpr char kTemporarySuffix[] = ".qlnsave";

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

// Copies between two files, in the kernel where it can (which on file
// systems that share blocks costs next to nothing).
bool copyBetween(int from, long fromOffset, int to, long toOffset, long size) {
    while (size > 0) {
        loff_t in = fromOffset, out = toOffset;
        const ssize_t done = ::copy_file_range(from, &in, to, &out, size_t(size), 0);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && (errno == EFBIG || errno == ENOSPC || errno == EIO || errno == EDQUOT)) return false;
        if (done <= 0) break;
        fromOffset += done;
        toOffset += done;
        size -= done;
    }
    if (size <= 0) return true;
    std::vector<char> buffer(size_t(std::min(size, kCopyChunk)));
    while (size > 0) {
        const long n = std::min(size, kCopyChunk);
        if (!readFully(from, fromOffset, buffer.data(), n) || !writeFully(to, toOffset, buffer.data(), n)) return false;
        fromOffset += n;
        toOffset += n;
        size -= n;
    }
    return true;
}

std::string folderOf(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

bool isTemporaryName(const char* name) {
    const size_t length = std::strlen(name);
    const size_t suffix = sizeof kTemporarySuffix - 1;
    return name[0] == '.' && length > suffix && std::strcmp(name + length - suffix, kTemporarySuffix) == 0;
}

// Removes the temporary files of saves that died before their rename. A
// save holds a lock on its temporary file while it writes it, so a file
// that can be locked belongs to no running save. Each folder is looked at
// once per process: a leftover can only come from a process that has ended.
void removeLeftovers(const std::string& folder) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!done.insert(folder).second) return;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name)) continue;
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
    ::closedir(dir);
}

// A new file beside `target`, locked (see removeLeftovers); -1 on failure.
int createTemporary(const std::string& target, std::string& tempPath) {
    std::string base = target.substr(target.rfind('/') + 1);
    // Room for the rest of the name within the file-name limit, cut before
    // a UTF-8 continuation byte never inside a character: the name stays
    // text a file manager can show and a later clean-up can match.
    if (base.size() > 200) {
        size_t cut = 200;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xc0) == 0x80) --cut;
        base.resize(cut);
    }
    const std::string pattern = folderOf(target) + "/." + base + ".XXXXXX" + kTemporarySuffix;
    for (int attempt = 0; attempt < 8; ++attempt) {
        tempPath = pattern;
        const int fd = ::mkostemps(tempPath.data(), int(sizeof kTemporarySuffix - 1), O_CLOEXEC);
        if (fd < 0) return -1;
        // A clean-up in another process may have taken the file between its
        // creation and the lock; on a file system without locks, go on
        // unlocked (no clean-up can remove the file there either).
        const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        struct stat st {};
        if ((locked || errno != EWOULDBLOCK) && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
        ::close(fd);
    }
    return -1;
}

std::string errorText(int error) {
    return std::strerror(error);
}

// Makes sure what was written to `fd` is on the disk: its data flushed, then
// a descriptor of it closed. A network or copy-on-write file system may
// accept writes and only report a full disk, a quota or an I/O error when
// the data are flushed or a descriptor of the file is closed; a duplicate is
// closed so that the stream keeps its own. `wholeFile` flushes the file's
// metadata too (a new file), else only what reading its data needs. False
// with `error` set when either failed.
bool landOnDisk(int fd, int& error, bool wholeFile = false) {
    while ((wholeFile ? ::fsync(fd) : ::fdatasync(fd)) != 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
    }
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        error = errno;
        return false;
    }
    // Not retried on EINTR: the descriptor is gone either way.
    if (::close(copy) != 0 && errno != EINTR) {
        error = errno;
        return false;
    }
    return true;
}

// Attributes a process without the rights of the system cannot set (or, for
// trusted ones, even see): the file is saved without them.
bool mayBeWithheld(std::string_view name) {
    return name.rfind("security.", 0) == 0 || name.rfind("trusted.", 0) == 0 ||
           (name.rfind("system.", 0) == 0 && name.rfind("system.posix_acl_", 0) != 0);
}

// Why an extended attribute could not be copied, for the user: its name
// (an access list's too) and the system's reason.
std::string attributeFailure(std::string_view name, const char* step, int error) {
    const bool accessList = name.rfind("system.posix_acl_", 0) == 0;
    return std::string(accessList ? "the access control list " : "the extended attribute ") + std::string(name) +
           " could not be " + step + ": " + errorText(error);
}

// Copies the extended attributes of `from` (the user's own, and the access
// lists that POSIX ACLs are stored as) onto `to`. An attribute the process
// may not set that only the system manages is skipped and counted in
// `skipped`; any other that cannot be copied fails the copy (false, `why`
// naming it and the reason). A file system without attributes has nothing
// to copy.
bool copyAttributes(int from, int to, int& skipped, std::string& why) {
    std::vector<char> names;
    for (;;) {
        const ssize_t size = ::flistxattr(from, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP) return true;
            why = "the extended attributes could not be listed: " + errorText(errno);
            return false;
        }
        if (size == 0) return true;
        names.resize(size_t(size));
        const ssize_t got = ::flistxattr(from, names.data(), names.size());
        if (got >= 0) {
            names.resize(size_t(got));
            break;
        }
        if (errno != ERANGE) {
            why = "the extended attributes could not be listed: " + errorText(errno);
            return false;
        }
        // The list grew between the two calls: ask again.
    }
    std::vector<char> value;
    for (size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t size = 0;
        for (;;) {
            size = ::fgetxattr(from, name, nullptr, 0);
            if (size < 0) break;
            value.resize(size_t(size));
            size = ::fgetxattr(from, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        if (size < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            if (mayBeWithheld(name)) {
                ++skipped;
                continue;
            }
            why = attributeFailure(name, "read", errno);
            return false;
        }
        if (::fsetxattr(to, name, value.data(), size_t(size), 0) == 0) continue;
        if (mayBeWithheld(name) && (errno == EPERM || errno == EACCES || errno == ENOTSUP || errno == EINVAL)) {
            ++skipped;
            continue;
        }
        why = attributeFailure(name, "copied to the saved file", errno);
        return false;
    }
    return true;
}

}  // namespace

StagedFileStream::StagedFileStream(const std::string& filePath) : path(filePath), target(filePath) {
    if (char* resolved = ::realpath(filePath.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    // Not blocking: a FIFO or a device named like a track is refused, not waited on.
    fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        failure = "it cannot be opened for writing: " + errorText(errno);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        failure = "it is not a regular file";
        ::close(fd);
        fd = -1;
        return;
    }
    reset(long(st.st_size));
}

StagedFileStream::~StagedFileStream() {
    if (fd >= 0) ::close(fd);
}

const char* StagedFileStream::temporarySuffix() {
    return kTemporarySuffix;
}

void StagedFileStream::reset(long length) {
    fileLength = length;
    editedLength = length;
    edited = false;
    pieces.clear();
    buffers.clear();
    if (length > 0) pieces.push_back({length, 0, -1});
    cacheSize = 0;
}

TagLib::FileName StagedFileStream::name() const {
    // The name as given: TagLib picks the format by its extension.
    return path.c_str();
}

long StagedFileStream::readOriginal(long at, char* data, long size) {
    size = std::min(size, fileLength - at);
    if (size <= 0) return 0;
    if (size > kReadAhead) return readFully(fd, at, data, size) ? size : 0;
    if (at < cacheOffset || at + size > cacheOffset + cacheSize) {
        // Whole aligned blocks, so reads walking back from the end hit too.
        if (!cacheBytes) cacheBytes = std::make_unique<char[]>(size_t(2 * kReadAhead));
        cacheOffset = at / kReadAhead * kReadAhead;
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
    const long available = std::min(size, cacheOffset + cacheSize - at);
    if (available <= 0) return 0;
    std::memcpy(data, cacheBytes.get() + (at - cacheOffset), size_t(available));
    return available;
}

long StagedFileStream::readEdited(long at, char* data, long size) {
    long done = 0;
    long start = 0;
    for (const Piece& piece : pieces) {
        const long end = start + piece.size;
        const long pos = at + done;
        if (done < size && pos >= start && pos < end) {
            const long n = std::min(size - done, end - pos);
            const long from = piece.offset + (pos - start);
            if (piece.buffer >= 0) {
                std::memcpy(data + done, buffers[size_t(piece.buffer)].data() + from, size_t(n));
            } else if (readOriginal(from, data + done, n) != n) {
                return done;
            }
            done += n;
        }
        if (done == size) break;
        start = end;
    }
    return done;
}

TagLib::ByteVector StagedFileStream::readBlock(unsigned long length) {
    if (fd < 0 || position >= editedLength || length == 0) return TagLib::ByteVector();
    // A size from a broken header is never allocated past the end of the file.
    const long wanted = long(std::min<unsigned long>(length, static_cast<unsigned long>(editedLength - position)));
    TagLib::ByteVector block(static_cast<unsigned int>(wanted), 0);
    const long got = readEdited(position, block.data(), wanted);
    if (got < wanted) block.resize(static_cast<unsigned int>(got));
    position += got;
    return block;
}

// The edited bytes [at, at + removed) become `data`.
void StagedFileStream::replace(long at, long removed, const char* data, long size) {
    if (at > editedLength) {
        // Written past the end: the gap reads as zeros, as in a file.
        const std::vector<char> zeros(size_t(at - editedLength), 0);
        replace(editedLength, 0, zeros.data(), long(zeros.size()));
    }
    removed = std::max(0L, std::min(removed, editedLength - at));
    if (removed == 0 && size == 0) return;
    // The index of the piece that starts at `pos`, splitting the one it falls in.
    const auto splitAt = [this](long pos) {
        long start = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (start == pos) return i;
            Piece& piece = pieces[i];
            if (pos < start + piece.size) {
                Piece tail = piece;
                tail.offset += pos - start;
                tail.size -= pos - start;
                piece.size = pos - start;
                pieces.insert(pieces.begin() + long(i) + 1, tail);
                return i + 1;
            }
            start += piece.size;
        }
        return pieces.size();
    };
    const size_t first = splitAt(at);
    const size_t last = splitAt(at + removed);
    pieces.erase(pieces.begin() + long(first), pieces.begin() + long(last));
    if (size > 0) {
        buffers.emplace_back(data, data + size);
        pieces.insert(pieces.begin() + long(first), Piece{size, 0, int(buffers.size() - 1)});
    }
    editedLength += size - removed;
    edited = true;
}

void StagedFileStream::writeBlock(const TagLib::ByteVector& data) {
    if (fd < 0 || data.isEmpty()) return;
    const long size = long(data.size());
    replace(position, size, data.data(), size);
    position += size;
}

void StagedFileStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replaced) {
    if (fd < 0) return;
    replace(long(start), long(replaced), data.data(), long(data.size()));
    position = long(start) + long(data.size());
}

void StagedFileStream::removeBlock(unsigned long start, unsigned long length) {
    if (fd < 0 || length == 0) return;
    replace(long(start), long(length), nullptr, 0);
}

bool StagedFileStream::readOnly() const {
    return false;
}

bool StagedFileStream::isOpen() const {
    return fd >= 0;
}

void StagedFileStream::seek(long offset, Position p) {
    long to = offset;
    if (p == Current) to = position + offset;
    if (p == End) to = editedLength + offset;
    if (to >= 0) position = to;
}

void StagedFileStream::clear() {}

long StagedFileStream::tell() const {
    return position;
}

long StagedFileStream::length() {
    return editedLength;
}

void StagedFileStream::truncate(long newLength) {
    if (fd < 0 || newLength < 0) return;
    if (newLength < editedLength)
        replace(newLength, editedLength - newLength, nullptr, 0);
    else if (newLength > editedLength)
        replace(newLength, 0, nullptr, 0);
}

bool StagedFileStream::movesKeptBytes() const {
    long start = 0;
    for (const Piece& piece : pieces) {
        if (piece.buffer < 0 && piece.offset != start) return true;
        start += piece.size;
    }
    return false;
}

void StagedFileStream::discard() {
    if (fd >= 0) reset(fileLength);
}

bool StagedFileStream::commit() {
    unrestored.clear();
    skipped = 0;
    if (fd < 0) return false;
    failure.clear();
    if (!edited) return true;
    removeLeftovers(folderOf(target));
    const bool inPlace = !movesKeptBytes() && editedLength - fileLength <= kInPlaceGrowth;
    const bool written = inPlace ? commitInPlace() : commitReplacement();
    reset(written ? editedLength : fileLength);
    return written;
}

bool StagedFileStream::commitInPlace() {
    struct Change {
        long at;
        const char* data;
        long size;
        std::vector<char> old;  // the bytes it replaces, put back after a failure
    };
    std::vector<Change> changes;
    long start = 0;
    for (const Piece& piece : pieces) {
        if (piece.buffer >= 0) {
            const char* data = buffers[size_t(piece.buffer)].data() + piece.offset;
            const long overlap = std::max(0L, std::min(piece.size, fileLength - start));
            std::vector<char> old(static_cast<size_t>(overlap));
            if (!readFully(fd, start, old.data(), overlap)) {
                failure = "it could not be read: " + errorText(errno ? errno : EIO);
                return false;
            }
            // Only the run from the first to the last changed byte is written:
            // a tag rendered again with one field changed rewrites that field.
            long first = long(std::mismatch(old.begin(), old.end(), data).first - old.begin());
            long last = piece.size;
            if (last == overlap)
                while (last > first && old[size_t(last - 1)] == data[last - 1]) --last;
            if (first < last) {
                old.erase(old.begin() + std::min(last, overlap), old.end());
                old.erase(old.begin(), old.begin() + std::min(first, overlap));
                changes.push_back({start + first, data + first, last - first, std::move(old)});
            }
        }
        start += piece.size;
    }
    if (changes.empty() && editedLength >= fileLength) return true;
    int error = 0;
    bool ok = true;
    for (const Change& change : changes)
        if (!(ok = writeFully(fd, change.at, change.data, change.size))) break;
    if (ok && editedLength < fileLength) ok = ::ftruncate(fd, editedLength) == 0;
    if (!ok) error = errno ? errno : EIO;
    // Only bytes on the disk count as saved.
    if (ok && landOnDisk(fd, error)) return true;
    failure = "it could not be written: " + errorText(error);
    bool restored = true;
    int restoreError = 0;
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (writeFully(fd, it->at, it->old.data(), long(it->old.size()))) continue;
        if (restored) restoreError = errno;
        restored = false;
    }
    if (::ftruncate(fd, fileLength) != 0 && restored) {
        restoreError = errno;
        restored = false;
    }
    if (restored) restored = landOnDisk(fd, restoreError);
    if (!restored) {
        // The file may hold part of the new tag: the user must hear of it.
        unrestored = errorText(restoreError ? restoreError : error ? error : EIO);
        std::fprintf(stderr, "[TagIO] could not restore %s after a failed tag write: %s\n", target.c_str(),
                     unrestored.c_str());
    }
    return false;
}

bool StagedFileStream::commitReplacement() {
    std::string tempPath;
    const int out = createTemporary(target, tempPath);
    if (out < 0) {
        failure = "no new file could be made beside it: " + errorText(errno);
        return false;
    }
    struct stat was {};
    struct stat made {};
    bool ok = ::fstat(fd, &was) == 0 && ::fstat(out, &made) == 0;
    // The owner and group where the process may (a file of another user
    // that it may write becomes its own), before the bytes: a change of
    // owner clears the bits and attributes that grant rights.
    if (ok && (was.st_uid != made.st_uid || was.st_gid != made.st_gid) && ::fchown(out, was.st_uid, was.st_gid) != 0)
        (void)!::fchown(out, uid_t(-1), was.st_gid);
    // Why a step failed, for the user, as the system says it.
    const auto failed = [this](const char* step) {
        failure = std::string(step) + ": " + errorText(errno ? errno : EIO);
        return false;
    };
    if (!ok) failed("it could not be read");
    long at = 0;
    for (const Piece& piece : pieces) {
        if (!ok) break;
        ok = piece.buffer < 0 ? copyBetween(fd, piece.offset, out, at, piece.size)
                              : writeFully(out, at, buffers[size_t(piece.buffer)].data() + piece.offset, piece.size);
        if (!ok) failed("the new file could not be written");
        at += piece.size;
    }
    // After the bytes, which may clear some of them: the permissions, then
    // the extended attributes and access lists (a list also sets the
    // permission bits it stands for).
    if (ok && ::fchmod(out, was.st_mode & 07777) != 0) ok = failed("its permissions could not be set");
    ok = ok && copyAttributes(fd, out, skipped, failure);
    // On the disk before its name is: a power cut after the rename finds the
    // whole new file, and a late error of the file system keeps the old one.
    int error = 0;
    if (ok && !landOnDisk(out, error, true)) {
        errno = error;
        ok = failed("the new file could not be written");
    }
    if (ok && ::rename(tempPath.c_str(), target.c_str()) != 0) ok = failed("the new file could not take its place");
    if (!ok) {
        ::unlink(tempPath.c_str());
        ::close(out);
        return false;
    }
    ::close(fd);
    fd = out;
    return true;
}

}  // namespace qln
