/*
 * Carries a caught signal from its handler into the event loop. The constructor opens a socket
 * pair, publishes the write end in a file-wide variable and installs the handler; the byte sent
 * there wakes the notifier on the read end, and onReadable() emits it. The same variable shows
 * which instance the handlers serve.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace qln {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The write end for the handler; -1 while no instance listens.
volatile sig_atomic_t gWriteFd = -1;

void onSignal(int number) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const int fd = gWriteFd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full socket means a signal is already waiting to be read.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) {
        std::fprintf(stderr, "[TerminationSignals] Cannot create the socket pair: %s\n", std::strerror(errno));
        fds_[0] = fds_[1] = -1;
        return;
    }
    // Non-blocking at both ends: a full socket cannot hang the handler, and the loop in
    // onReadable() ends once the socket is drained.
    for (int fd : fds_) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Set before the handlers go in, so that the first signal already finds a descriptor.
    gWriteFd = fds_[1];
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        if (::sigaction(number, &action, nullptr) != 0)
            std::fprintf(stderr, "[TerminationSignals] Cannot handle signal %d: %s\n", number, std::strerror(errno));
    }
    notifier_ = new QSocketNotifier(fds_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
}

TerminationSignals::~TerminationSignals() {
    // An instance whose signals were taken over by a later one leaves that one's handlers alone.
    if (fds_[1] >= 0 && gWriteFd == fds_[1]) {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (int number : kSignals) ::sigaction(number, &action, nullptr);
        gWriteFd = -1;
    }
    // Deleted before its descriptor is closed, so that it never watches a closed one.
    delete notifier_;
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void TerminationSignals::onReadable() {
    unsigned char bytes[16];
    ssize_t n;
    // SIGTERM followed by SIGINT arrives as bytes 15 and 2, emitted in that order.
    while ((n = ::read(fds_[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < n; ++i) emit received(int(bytes[i]));
}

}  // namespace qln
