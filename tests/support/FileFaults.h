#pragma once

#include <QString>

#include <sys/resource.h>

#include <csignal>
#include <functional>

namespace qln::test {

// While alive, no file of this process can grow past `bytes` (RLIMIT_FSIZE):
// a write that would is cut there and the next one fails with "File too
// large", as on a disk that fills up. SIGXFSZ is ignored meanwhile, so the
// process is not ended by it. Note that the limit binds every file the
// process writes, the captured standard error too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(qint64 bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return active_; }

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = SIG_DFL;
    bool active_ = false;
};

// Makes a folder a small file system of its own that a test can fill: a
// tmpfs mounted over it in a private mount namespace of the calling thread,
// so that neither other processes nor this process's other threads see it.
// Mounting needs the right to (root, as in CI); where it is refused
// mounted() is false and why() says why, for the test to skip. Unmounted at
// destruction, which brings the folder's own content back.
class FullDisk {
public:
    explicit FullDisk(const QString& dir, qint64 size = 1 << 20);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString why() const { return why_; }

    // Fills the file system with a file of its own (kFiller) until no more
    // than `room` bytes are left free. False when that failed.
    bool fill(qint64 room = 0);
    // Removes that file again.
    void release();

    static constexpr const char* kFiller = ".filler";

private:
    QString dir_;
    QString why_;
    bool mounted_ = false;
};

// Makes a file one this process cannot open for writing, as a read-only
// file is for its user: its mode loses the write bits and, for root (who
// may write any file whatever its mode), it is made immutable too. Where
// that is refused active() is false and why() says why, for the test to
// skip. Writable again with release() or at destruction.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString& path);
    ~ReadOnlyFile();
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool active() const { return active_; }
    QString why() const { return why_; }
    // What opening the file for writing meets ("Permission denied",
    // "Operation not permitted").
    QString openError() const { return openError_; }
    void release();

private:
    QByteArray path_;
    QString why_;
    QString openError_;
    unsigned mode_ = 0;
    bool immutable_ = false;
    bool active_ = false;
};

// Faults the kernel applies to one thread and the threads it starts, never
// to the rest of the process (a seccomp filter and a capability set, which
// a thread cannot take back: the thread ends with its work).
struct ThreadFaults {
    // fsync and fdatasync fail with this error number (0: they work), as on
    // a network or copy-on-write file system that reports a lost write only
    // when it is flushed.
    int failFlushesWith = 0;
    // Without the right to administer the system (CAP_SYS_ADMIN), which
    // setting "security." and "trusted." attributes needs, as for a user.
    bool withoutSystemAdmin = false;
    // fsetxattr fails with this error number (0: it works), as on a file
    // system that refuses an attribute or an access list.
    int failAttributeWritesWith = 0;
};

// Runs `work` on a new thread with `faults` and waits for it. False (work
// not run) when the kernel refused a fault; `why` then says why, for the
// test to skip.
bool runWithThreadFaults(const ThreadFaults& faults, const std::function<void()>& work, QString* why = nullptr);

}  // namespace qln::test
