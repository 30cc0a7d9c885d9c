#include "support/FileFaults.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <thread>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qln::test {

FileSizeLimit::FileSizeLimit(qint64 bytes) {
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    rlimit small = saved_;
    small.rlim_cur = rlim_t(bytes);
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    active_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
}

FileSizeLimit::~FileSizeLimit() {
    if (active_) setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
}

namespace {

// The calling thread's own mount namespace, whose mounts do not reach the
// namespace it came from; made once per thread.
bool privateMounts(QString* why) {
    thread_local int state = 0;  // 0 not tried, 1 made, -1 refused
    thread_local QString reason;
    if (state == 0) {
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
    const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0700";
    if (mount("quillon-test", QFile::encodeName(dir).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) !=
        0) {
        why_ = QString("cannot mount a small file system on %1: %2").arg(dir, std::strerror(errno));
        return;
    }
    mounted_ = true;
}

FullDisk::~FullDisk() {
    if (mounted_) umount2(QFile::encodeName(dir_).constData(), MNT_DETACH);
}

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
    const bool full = errno == ENOSPC;
    const bool ok = full && ::ftruncate(fd, written > room ? written - room : 0) == 0;
    ::close(fd);
    return ok;
}

void FullDisk::release() {
    QFile::remove(dir_ + "/" + kFiller);
}

namespace {

bool failFlushes(int error, QString& why) {
#if defined(__x86_64__)
    constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
    why = "no seccomp filter for this architecture";
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fdatasync, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Both for this thread alone (no TSYNC).
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        why = QString("no seccomp filter: %1").arg(std::strerror(errno));
        return false;
    }
    return true;
}

bool dropSystemAdmin(QString& why) {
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
    std::thread thread([&] {
        if (faults.failFlushesWith != 0 && !failFlushes(faults.failFlushesWith, reason)) return;
        if (faults.withoutSystemAdmin && !dropSystemAdmin(reason)) return;
        ran = true;
        work();
    });
    thread.join();
    if (why) *why = reason;
    return ran;
}

}  // namespace qln::test
