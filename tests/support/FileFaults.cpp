/*
 * Makes file operations fail for tests by asking the kernel for real faults instead of faking the
 * calls. The guard classes change something in their constructor (a resource limit, a mount, a
 * file's mode and flags) and put it back in their destructor. A seccomp filter stays on its thread
 * for good, so runWithThreadFaults() applies its faults to a thread made for the work and ended
 * with it. Where the kernel refuses, the mount, file and thread helpers keep the text of errno as
 * the reason.
 */
#include "support/FileFaults.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <thread>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace qln::test {

FileSizeLimit::FileSizeLimit(qint64 bytes) {
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    rlimit small = saved_;
    // Only the soft limit goes down. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    small.rlim_cur = rlim_t(bytes);
    // Ignored before the limit takes hold: by default SIGXFSZ ends the process at the first write
    // past the limit, and ignored, that write fails with EFBIG.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    active_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    // The limit is lifted before the handler returns, so no write can meet the small limit with
    // the old handler in place.
    if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
}

namespace {

// The calling thread's own mount namespace, whose mounts do not reach the
// namespace it came from; made once per thread.
bool privateMounts(QString* why) {
    // Per thread, because unshare() moves only the calling thread. Later calls on the thread reuse
    // the outcome, and a refusal is not tried again.
    thread_local int state = 0;  // 0 not tried, 1 made, -1 refused
    thread_local QString reason;
    if (state == 0) {
        // A new namespace starts as a copy whose shared mounts still pass changes on to the old
        // one. Without the second step, marking everything from "/" down private, the tmpfs could
        // show up outside.
        if (unshare(CLONE_NEWNS) != 0) {
            reason = QString("no mount namespace of its own: %1").arg(std::strerror(errno));
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = QString("mounts cannot be made private: %1").arg(std::strerror(errno));
        }
        state = reason.isEmpty() ? 1 : -1;
    }
    if (why) *why = reason;
    return state == 1;
}

}  // namespace

FullDisk::FullDisk(const QString& dir, qint64 size) : dir_(dir) {
    if (!privateMounts(&why_)) return;
    // The default size gives "size=1048576,mode=0700".
    const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0700";
    if (mount("quillon-test", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) !=
        0) {
        why_ = QString("cannot mount a small file system on %1: %2").arg(dir, std::strerror(errno));
        return;
    }
    mounted_ = true;
}

FullDisk::~FullDisk() {
    // MNT_DETACH lets the unmount succeed while files on it are still open. The mount exists only
    // in the namespace of the constructing thread, so the object must be destroyed there.
    if (mounted_) umount2(QFile::encodeName(dir_).constData(), MNT_DETACH);
}

// Writes zeros until the disk is full, then cuts `room` bytes off the end. If 1048576 bytes fitted
// and room is 4096, the file shrinks to 1044480; a room larger than what was written empties it.
bool FullDisk::fill(qint64 room) {
    const QByteArray path = QFile::encodeName(dir_ + "/" + kFiller);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Large blocks first, then small ones for the last free pages.
    qint64 written = 0;
    for (const size_t block : {size_t(1) << 16, size_t(512)}) {
        const std::vector<char> zeros(block, 0);
        ssize_t n;
        while ((n = ::write(fd, zeros.data(), zeros.size())) > 0) written += n;
    }
    // The loop ends on a failed write, whose errno must be read before another call changes it. An
    // error other than a full disk makes fill() fail.
    const bool full = errno == ENOSPC;
    const bool ok = full && ::ftruncate(fd, written > room ? written - room : 0) == 0;
    ::close(fd);
    return ok;
}

void FullDisk::release() {
    QFile::remove(dir_ + "/" + kFiller);
}

namespace {

// From <linux/fs.h>, which cannot be included beside <sys/mount.h>.
const unsigned long kGetFlags = _IOR('f', 1, long);
const unsigned long kSetFlags = _IOW('f', 2, long);
constexpr int kImmutable = 0x00000010;

// Sets or clears the immutable flag of `path`.
bool setImmutable(const QByteArray& path, bool on) {
    // Reading is enough for these ioctls, and an immutable file could not be opened for writing to
    // clear its flag. O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // An int although the request numbers are built with long: the kernel transfers an int for
    // both.
    int flags = 0;
    bool ok = ::ioctl(fd, kGetFlags, &flags) == 0;
    if (ok) {
        flags = on ? flags | kImmutable : flags & ~kImmutable;
        ok = ::ioctl(fd, kSetFlags, &flags) == 0;
    }
    // The caller words its message from errno, which close() may overwrite.
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const QString& path) : path_(QFile::encodeName(path)) {
    struct stat st {};
    if (::stat(path_.constData(), &st) != 0) {
        why_ = QString("%1 cannot be found: %2").arg(path, std::strerror(errno));
        return;
    }
    // Kept for release(), where a nonzero value means there is a mode to restore. 0644 becomes
    // 0444 below.
    mode_ = st.st_mode & 07777;
    if (::chmod(path_.constData(), mode_ & ~0222u) != 0) {
        why_ = QString("%1 cannot be made read-only: %2").arg(path, std::strerror(errno));
        return;
    }
    if (::geteuid() == 0) {
        immutable_ = setImmutable(path_, true);
        if (!immutable_) why_ = QString("%1 cannot be made immutable: %2").arg(path, std::strerror(errno));
    }
    // The real open decides, not the steps before it: if it fails, the file counts as read-only
    // even when the immutable flag was refused, and that reason is cleared.
    const int probe = ::open(path_.constData(), O_RDWR | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        if (why_.isEmpty()) why_ = QString("%1 stays writable").arg(path);
        release();
        return;
    }
    openError_ = QString::fromLocal8Bit(std::strerror(errno));
    why_.clear();
    active_ = true;
}

ReadOnlyFile::~ReadOnlyFile() {
    release();
}

// The immutable flag goes first, since chmod() fails on an immutable file. Resetting the fields
// makes a second call, such as the destructor's after a test's own, do nothing.
void ReadOnlyFile::release() {
    if (immutable_) setImmutable(path_, false);
    immutable_ = false;
    if (mode_ != 0) ::chmod(path_.constData(), mode_);
    mode_ = 0;
    active_ = false;
}

namespace {

// Each listed system call of this thread fails with its error number.
bool failSystemCalls(const std::vector<std::pair<unsigned, int>>& calls, QString& why) {
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    why = "no seccomp filter for this architecture";
    return false;
#endif
    // System call numbers differ between architectures, so the filter first compares the
    // architecture: a match jumps over the ALLOW, and a call made for another one is let through.
    std::vector<sock_filter> filter{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    for (const auto& [nr, error] : calls) {
        // A matching number falls through to the return below, another skips it. With fsync and
        // error 5, the call is not carried out and returns with errno 5.
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // Two listed calls make 4 + 2 * 2 + 1 = 9 instructions. PR_SET_NO_NEW_PRIVS has to come first,
    // as it lets a thread without CAP_SYS_ADMIN install a filter.
    sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    // Both for this thread alone (no TSYNC).
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        why = QString("no seccomp filter: %1").arg(std::strerror(errno));
        return false;
    }
    return true;
}

bool dropSystemAdmin(QString& why) {
    // Version 3 spreads the capabilities over two 32-bit words, hence the array of two; pid 0
    // means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // For this thread alone: the raw calls, not a library's process-wide ones.
    if (syscall(SYS_capget, &header, data) != 0) {
        why = QString("capabilities cannot be read: %1").arg(std::strerror(errno));
        return false;
    }
    data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    if (syscall(SYS_capset, &header, data) != 0) {
        why = QString("capabilities cannot be set: %1").arg(std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool runWithThreadFaults(const ThreadFaults& faults, const std::function<void()>& work, QString* why) {
    bool ran = false;
    QString reason;
    std::vector<std::pair<unsigned, int>> calls;
    if (faults.failFlushesWith != 0)
        calls.insert(calls.end(), {{__NR_fsync, faults.failFlushesWith}, {__NR_fdatasync, faults.failFlushesWith}});
    if (faults.failAttributeWritesWith != 0) calls.push_back({__NR_fsetxattr, faults.failAttributeWritesWith});
    std::thread thread([&] {
        // With no calls listed no filter is installed, so dropping the capability alone also works
        // on an architecture failSystemCalls() does not know.
        if (!calls.empty() && !failSystemCalls(calls, reason)) return;
        if (faults.withoutSystemAdmin && !dropSystemAdmin(reason)) return;
        ran = true;
        work();
    });
    // `ran` and `reason` are read only after the join, so they need no lock.
    thread.join();
    if (why) *why = reason;
    return ran;
}

}  // namespace qln::test
