/*
 * Wraps a Linux pipe whose two descriptors are each -1 when closed, which makes closing
 * repeatable. Reads never wait; poll() serves both to wait for data and to notice that the writers
 * have gone.
 */
#include "browser/ChildOutputPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace qln {

ChildOutputPipe::~ChildOutputPipe() {
    close();
}

bool ChildOutputPipe::create(int pipeBytes) {
    close();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    // Only our end is non-blocking: the child's end is a description of its own.
    ::fcntl(readFd_, F_SETFL, ::fcntl(readFd_, F_GETFL) | O_NONBLOCK);
    ::fcntl(readFd_, F_SETPIPE_SZ, pipeBytes);
    return true;
}

void ChildOutputPipe::closeChildEnd() {
    // Marking the end as closed keeps a later close() from closing a number the system may have
    // reused.
    if (writeFd_ >= 0) ::close(writeFd_);
    writeFd_ = -1;
}

qint64 ChildOutputPipe::readSome(char* data, qint64 maxlen) {
    if (readFd_ < 0) return 0;
    for (;;) {
        const ssize_t n = ::read(readFd_, data, static_cast<size_t>(maxlen));
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? -1 : 0;
    }
}

qint64 ChildOutputPipe::pending() const {
    int n = 0;
    if (readFd_ < 0 || ::ioctl(readFd_, FIONREAD, &n) < 0) return 0;
    return n;
}

bool ChildOutputPipe::drainedAndEnded() const {
    if (readFd_ < 0) return true;
    // The hang-up first: once it is seen, nothing more can be written.
    pollfd p{readFd_, POLLIN, 0};
    // A timeout of 0 only looks. The hang-up is reported even while unread bytes remain, hence the
    // count below.
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
    return pending() == 0;
}

bool ChildOutputPipe::waitReadable(int waitMs) const {
    if (readFd_ < 0) return true;
    pollfd p{readFd_, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, waitMs);
    while (r < 0 && errno == EINTR);
    // A poll error also counts as readable, so the caller goes on to read instead of waiting
    // again.
    return r != 0;
}

void ChildOutputPipe::close() {
    closeChildEnd();
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = -1;
}

}  // namespace qln
