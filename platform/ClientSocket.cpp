/*
 * Gives blocking calls with timeouts over a non-blocking socket, plain or TLS. connectTo()
 * resolves the name, tries the addresses in turn and runs the TLS handshake if asked; writeAll()
 * and read() then work on that connection until close(). Each transfer tries its call first and
 * goes to waitFor() only when the call cannot proceed. waitFor() polls the socket together with an
 * event descriptor that abort() signals. A failure leaves its kind in status_ and its text in
 * errorText_.
 */
#include "platform/ClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/NameResolver.h"
#include "platform/TlsClientContext.h"

namespace qln {

namespace {

// "[::1]" becomes "::1", the form inet_pton takes; a host without both brackets comes back
// unchanged.
std::string stripBrackets(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// Accepts numeric addresses only and returns false for anything else. The storage type has room
// for both families, and len tells connect() which size was filled in.
bool toSockaddr(const std::string& address, int port, sockaddr_storage* out, socklen_t* len) {
    std::memset(out, 0, sizeof *out);
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        *len = sizeof *v4;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        *len = sizeof *v6;
        return true;
    }
    return false;
}

// Empties the calling thread's OpenSSL error queue, oldest entry first, so a second call right
// after gives an empty text.
std::string opensslErrors() {
    std::string text;
    while (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

}  // namespace

ClientSocket::ClientSocket() {
    // Non-blocking, so the write in abort() cannot hang. A failed creation is reported later, by
    // connectTo().
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ClientSocket::~ClientSocket() {
    close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

const char* ClientSocket::statusName(Status status) {
    switch (status) {
        case Status::Ok:
            return "ok";
        case Status::ResolveFailed:
            return "name resolution failed";
        case Status::ConnectFailed:
            return "connection failed";
        case Status::TlsFailed:
            return "TLS handshake failed";
        case Status::TimedOut:
            return "timed out";
        case Status::Aborted:
            return "aborted";
        case Status::Failed:
            return "socket error";
    }
    return "?";
}

bool ClientSocket::isIpLiteral(const std::string& host) {
    const std::string bare = stripBrackets(host);
    // Sized for the 16 bytes of an IPv6 address, which also holds the 4 of an IPv4 one.
    unsigned char buf[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, bare.c_str(), buf) == 1 || ::inet_pton(AF_INET6, bare.c_str(), buf) == 1;
}

// Both signals are needed: the flag stops a call that has not begun to wait, and the descriptor
// wakes one already inside poll().
void ClientSocket::abort() {
    aborted_ = true;
    const uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

// Returns false so that a caller can record the failure and leave in one statement.
bool ClientSocket::fail(Status status, std::string text) {
    status_ = status;
    errorText_ = std::move(text);
    return false;
}

long ClientSocket::failRead(Status status, std::string text) {
    fail(status, std::move(text));
    return -1;
}

// The earlier of the step's own timeout and the overall deadline: 5000 ms asked with 2 s left to
// deadline_ gives 2 s. A negative timeout counts as zero.
ClientSocket::Clock::time_point ClientSocket::limit(int timeoutMs) const {
    const auto step = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    return std::min(step, deadline_);
}

ClientSocket::Wait ClientSocket::waitFor(int fd, short events, Clock::time_point until) {
    for (;;) {
        if (aborted_) return Wait::Aborted;
        const auto now = Clock::now();
        if (now >= until) return Wait::TimedOut;
        // The cast rounds down, so one is added: with 0.4 ms left, poll() waits 1 ms instead of
        // spinning with a timeout of 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
        pollfd fds[2] = {{fd, events, 0}, {wakeFd_, POLLIN, 0}};
        // A wait longer than a minute is split into rounds, which keeps the value within an int;
        // the loop checks the time again after each.
        const int n = ::poll(fds, 2, int(std::min<long long>(left, 60000)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        // The wake descriptor is tested first, so an abort wins over a ready socket. It is not
        // read back here, so it stays signalled and later waits end at once too.
        if (fds[1].revents || aborted_) return Wait::Aborted;
        // Errors and hang-ups count as ready as well; the caller's next socket call then brings
        // out the actual error.
        if (n > 0 && fds[0].revents) return Wait::Ready;
    }
}

bool ClientSocket::connectTo(const std::string& host, int port, const Options& options) {
    options_ = options;
    status_ = Status::Ok;
    errorText_.clear();
    if (fd_ >= 0) return fail(Status::Failed, "already connected");
    if (wakeFd_ < 0) return fail(Status::Failed, "cannot create an event descriptor");
    if (aborted_) return fail(Status::Aborted, "aborted");
    // Checked here because toSockaddr() narrows the port to 16 bits, where 65536 would become 0.
    if (port <= 0 || port > 65535) return fail(Status::ConnectFailed, "invalid port " + std::to_string(port));

    const std::string bare = stripBrackets(host);
    std::vector<std::string> addresses;
    std::string why;
    // The resolver gets the wake descriptor too, so that abort() can also end a name lookup.
    switch (NameResolver::resolve(bare, limit(options.resolveTimeoutMs), wakeFd_, &addresses, &why, options.resolver)) {
        case NameResolver::Result::Ok:
            break;
        case NameResolver::Result::Failed:
            return fail(Status::ResolveFailed, why);
        case NameResolver::Result::TimedOut:
            return fail(Status::TimedOut, why);
        case NameResolver::Result::Aborted:
            return fail(Status::Aborted, why);
    }
    // The connect timeout starts after the lookup and is shared by all the addresses.
    if (!connectAddresses(addresses, port, limit(options.connectTimeoutMs))) return false;
    // A failed handshake leaves the socket and the TLS object in place for close() to release.
    // close() does not touch the status, so the handshake's error survives.
    if (options.tls && !handshake(bare, options.verifyPeer)) {
        close();
        return false;
    }
    return true;
}

bool ClientSocket::connectAddresses(const std::vector<std::string>& addresses, int port, Clock::time_point until) {
    std::string lastError = "no address";
    Status lastStatus = Status::ConnectFailed;
    for (size_t i = 0; i < addresses.size(); ++i) {
        sockaddr_storage sa;
        socklen_t len = 0;
        // An entry that is no numeric address is skipped; if all are, the error stays "no
        // address".
        if (!toSockaddr(addresses[i], port, &sa, &len)) continue;
        // An address that neither answers nor refuses gets its share of what
        // is left, so the ones after it still get their turn.
        const auto now = Clock::now();
        if (now >= until) return fail(Status::TimedOut, "connect timed out");
        // With three addresses and 9 s left, the first gets 3 s. If it refuses at once, the second
        // gets half of the 9 s, and the last may use all that remains.
        const auto attemptUntil = now + (until - now) / long(addresses.size() - i);

        const int fd = ::socket(sa.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), len);
        if (rc != 0 && errno == EINPROGRESS) {
            const Wait w = waitFor(fd, POLLOUT, attemptUntil);
            if (w == Wait::Aborted) {
                ::close(fd);
                return fail(Status::Aborted, "aborted");
            }
            // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for connected,
            // otherwise the error code.
            if (w == Wait::Ready) {
                int err = 0;
                socklen_t errLen = sizeof err;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
                rc = err == 0 ? 0 : -1;
                errno = err;
                if (err) lastError = addresses[i] + ": " + std::strerror(err);
            } else {
                rc = -1;
                lastError = addresses[i] + ": connect timed out";
                lastStatus = Status::TimedOut;
            }
        } else if (rc != 0) {
            lastError = addresses[i] + ": " + std::strerror(errno);
        }
        if (rc == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Set only on success, so failed attempts leave the object unconnected.
            fd_ = fd;
            peerAddress_ = addresses[i];
            return true;
        }
        ::close(fd);
    }
    return fail(lastStatus, lastError);
}

bool ClientSocket::handshake(const std::string& host, bool verifyPeer) {
    SSL_CTX* ctx = TlsClientContext::shared();
    if (!ctx) return fail(Status::TlsFailed, "no TLS context: " + opensslErrors());
    // SSL_get_error() also looks at the thread's error queue, so an old entry left there could
    // make a mere need to wait look like a failure.
    ERR_clear_error();
    ssl_ = SSL_new(ctx);
    BIO* bio = ssl_ ? TlsClientContext::newSocketBio(fd_) : nullptr;
    if (!bio) return fail(Status::TlsFailed, "cannot create a TLS connection: " + opensslErrors());
    // One BIO serves both directions. The TLS object now owns it, and SSL_free() releases it.
    SSL_set_bio(ssl_, bio, bio);

    const bool literal = isIpLiteral(host);
    // The server name extension carries DNS names only, so a literal address is not sent.
    if (!literal) SSL_set_tlsext_host_name(ssl_, host.c_str());
    if (verifyPeer) {
        SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
        // "*.example.com" still matches a host, but "w*.example.com" does not.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // A literal address is matched against the certificate's IP entries, a name against its
        // DNS names.
        const int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                               : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
        if (ok != 1) return fail(Status::TlsFailed, "cannot verify the name " + host);
    } else {
        SSL_set_verify(ssl_, SSL_VERIFY_NONE, nullptr);
    }

    for (;;) {
        const int rc = SSL_connect(ssl_);
        if (rc == 1) return true;
        const int err = SSL_get_error(ssl_, rc);
        short events = 0;
        if (err == SSL_ERROR_WANT_READ) {
            events = POLLIN;
        } else if (err == SSL_ERROR_WANT_WRITE) {
            events = POLLOUT;
        } else {
            std::string text = opensslErrors();
            const long verify = SSL_get_verify_result(ssl_);
            // The verification result replaces the queue's text because it names the actual
            // reason, such as an expired certificate.
            if (verify != X509_V_OK) text = X509_verify_cert_error_string(verify);
            if (text.empty()) text = err == SSL_ERROR_SYSCALL ? "connection closed during the handshake" : "failed";
            return fail(Status::TlsFailed, text);
        }
        // The limit is taken anew each round, so the I/O timeout bounds each wait and not the
        // whole handshake, which only deadline_ bounds.
        switch (waitFor(fd_, events, limit(options_.ioTimeoutMs))) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                return fail(Status::TlsFailed, "TLS handshake timed out");
            case Wait::Aborted:
                return fail(Status::Aborted, "aborted");
            case Wait::Failed:
                return fail(Status::Failed, "poll failed");
        }
    }
}

bool ClientSocket::writeAll(const void* data, size_t size, int timeoutMs) {
    if (fd_ < 0) return fail(Status::Failed, "not connected");
    if (aborted_) return fail(Status::Aborted, "aborted");
    // Fixed once for the whole buffer, so progress does not extend the time. On failure a part may
    // already have been sent.
    const auto until = limit(timeoutMs < 0 ? options_.ioTimeoutMs : timeoutMs);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        short events = POLLOUT;
        ssize_t n;
        if (ssl_) {
            size_t written = 0;
            ERR_clear_error();
            // OpenSSL wants a held-up write repeated with the same arguments; p and size change
            // only after bytes were taken.
            const int rc = SSL_write_ex(ssl_, p, size, &written);
            n = rc == 1 ? ssize_t(written) : -1;
            if (rc != 1) {
                const int err = SSL_get_error(ssl_, rc);
                if (err == SSL_ERROR_WANT_READ)
                    events = POLLIN;
                else if (err != SSL_ERROR_WANT_WRITE)
                    return fail(Status::Failed, "TLS write failed");
            }
        } else {
            // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a
            // SIGPIPE, which would by default end the process.
            n = ::send(fd_, p, size, MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return fail(Status::Failed, std::strerror(errno));
        }
        // Partial writes are normal: if 4000 of 10000 bytes are taken, the loop goes on with the
        // other 6000.
        if (n > 0) {
            p += n;
            size -= size_t(n);
            continue;
        }
        switch (waitFor(fd_, events, until)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                return fail(Status::TimedOut, "write timed out");
            case Wait::Aborted:
                return fail(Status::Aborted, "aborted");
            case Wait::Failed:
                return fail(Status::Failed, "poll failed");
        }
    }
    return true;
}

// Returns as soon as some bytes are there, perhaps fewer than size; 0 is the end of the stream and
// -1 a failure. A size of 0 also gives 0, which then says nothing about the stream.
long ClientSocket::read(void* buffer, size_t size, int timeoutMs) {
    if (fd_ < 0) return failRead(Status::Failed, "not connected");
    if (aborted_) return failRead(Status::Aborted, "aborted");
    if (size == 0) return 0;
    const auto until = limit(timeoutMs < 0 ? options_.ioTimeoutMs : timeoutMs);
    for (;;) {
        short events = POLLIN;
        if (ssl_) {
            size_t got = 0;
            ERR_clear_error();
            // Reading has to come before waiting: OpenSSL may hold decrypted bytes already taken
            // from the socket, and poll() would not report those.
            const int rc = SSL_read_ex(ssl_, buffer, size, &got);
            if (rc == 1) return long(got);
            const int err = SSL_get_error(ssl_, rc);
            // The peer's close notify is an orderly end. A TLS connection cut without one goes to
            // the failure below.
            if (err == SSL_ERROR_ZERO_RETURN) return 0;
            if (err == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else if (err != SSL_ERROR_WANT_READ)
                return failRead(Status::Failed, "TLS read failed: " + opensslErrors());
        } else {
            const ssize_t n = ::recv(fd_, buffer, size, 0);
            if (n >= 0) return long(n);
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return failRead(Status::Failed, std::strerror(errno));
        }
        switch (waitFor(fd_, events, until)) {
            case Wait::Ready:
                break;
            case Wait::TimedOut:
                return failRead(Status::TimedOut, "read timed out");
            case Wait::Aborted:
                return failRead(Status::Aborted, "aborted");
            case Wait::Failed:
                return failRead(Status::Failed, "poll failed");
        }
    }
}

// Can be called repeatedly, as the destructor does after an earlier close: both handles are reset
// once released. The TLS part goes first because its close notify still needs the open socket.
void ClientSocket::close() {
    if (ssl_) {
        // One attempt at close notify: the socket is non-blocking, so a peer
        // that is not reading cannot hold us here.
        if (fd_ >= 0 && !aborted_) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace qln
