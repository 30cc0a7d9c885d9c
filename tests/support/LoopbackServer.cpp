/*
 * Runs a scripted TCP or TLS peer on a thread of its own. start() binds the socket and launches
 * run(), which accepts connections and passes each to serve(); that completes any handshake, lends
 * the handler a LoopbackConnection and closes it afterwards. A pipe wakes the accept loop for
 * shutdown. Counters and flags shared between threads are atomic, and the list of SNI names has a
 * mutex.
 */
#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>

#include "platform/TlsClientContext.h"

namespace qln::test {

namespace {
bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    // Also true on a hangup or socket error, which the read that follows then reports.
    return ::poll(&p, 1, timeoutMs) > 0;
}
}  // namespace

QByteArray LoopbackConnection::readHead(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int end = pending_.indexOf("\r\n\r\n");
        if (end >= 0) {
            QByteArray head = pending_.left(end + 4);
            // Bytes received beyond the blank line stay in pending_ for the next readHead() or
            // read().
            pending_.remove(0, end + 4);
            return head;
        }
        char buf[4096];
        // Passing on the remaining time makes timeoutMs a limit for the whole head, however slowly
        // the peer trickles it.
        const long n = receive(buf, sizeof buf, int(deadline.remainingTime()));
        if (n <= 0) return {};
        pending_.append(buf, int(n));
    }
}

QByteArray LoopbackConnection::read(qint64 n, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (pending_.size() < n) {
        char buf[4096];
        const long got = receive(buf, sizeof buf, int(deadline.remainingTime()));
        if (got <= 0) break;
        pending_.append(buf, int(got));
    }
    QByteArray out = pending_.left(int(n));
    pending_.remove(0, out.size());
    return out;
}

long LoopbackConnection::receive(char* buffer, int size, int timeoutMs) {
    if (fd_ < 0) return -1;
    if (ssl_) {
        // OpenSSL may hold decrypted bytes from an earlier record; poll() would not see those and
        // could wait for nothing.
        if (SSL_pending(ssl_) == 0 && !waitReadable(fd_, timeoutMs)) return -1;
        size_t got = 0;
        return SSL_read_ex(ssl_, buffer, size_t(size), &got) == 1 ? long(got) : -1;
    }
    if (!waitReadable(fd_, timeoutMs)) return -1;
    return long(::recv(fd_, buffer, size_t(size), 0));
}

bool LoopbackConnection::write(const QByteArray& bytes) {
    if (fd_ < 0) return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const char* p = bytes.constData() + done;
        const size_t left = size_t(bytes.size() - done);
        ssize_t n;
        if (ssl_) {
            size_t written = 0;
            n = SSL_write_ex(ssl_, p, left, &written) == 1 ? ssize_t(written) : -1;
        } else {
            // One call may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, a
            // peer that has gone would raise SIGPIPE and end the test process.
            n = ::send(fd_, p, left, MSG_NOSIGNAL);
        }
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

bool LoopbackConnection::waitForPeerClose(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (fd_ >= 0 && !deadline.hasExpired()) {
        if (!waitReadable(fd_, int(std::min<qint64>(deadline.remainingTime(), 50)))) continue;
        char buf[4096];
        long n;
        if (ssl_) {
            size_t got = 0;
            n = SSL_read_ex(ssl_, buf, sizeof buf, &got) == 1 ? long(got) : 0;
        } else {
            n = long(::recv(fd_, buf, sizeof buf, 0));
        }
        // An orderly close and a read error such as a reset both count as closed.
        if (n <= 0) return true;
    }
    return false;
}

void LoopbackConnection::close() {
    if (ssl_) {
        // The TLS closing alert needs the socket still open. Clearing ssl_ and fd_ makes a second
        // close() harmless, as happens when a handler closes the connection before serve() does.
        if (fd_ >= 0) SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    start();
}

LoopbackServer::LoopbackServer(Handler handler, const TestCertificates::Identity& tls) : handler_(std::move(handler)) {
    tlsContext_ = SSL_CTX_new(TLS_server_method());
    if (!tlsContext_ ||
        SSL_CTX_use_certificate_file(tlsContext_, QFile::encodeName(tls.certFile).constData(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tlsContext_, QFile::encodeName(tls.keyFile).constData(), SSL_FILETYPE_PEM) != 1) {
        std::fprintf(stderr, "[test] LoopbackServer: cannot load the TLS identity %s\n", qPrintable(tls.certFile));
        // Without start() there is no thread and port() stays 0; isListening() tells the test.
        return;  // not listening
    }
    start();
}

void LoopbackServer::start() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return;
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free one, which getsockname() reads back below.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe(wakeFd_) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    // Started last, so the thread finds the socket, the pipe and any TLS context ready.
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    if (wakeFd_[1] >= 0) (void)!::write(wakeFd_[1], "x", 1);
    // The accept thread is joined before the workers because it alone adds to workers_.
    // Descriptors and TLS context go last, when no thread can use them. A handler still running is
    // waited for.
    if (thread_.joinable()) thread_.join();
    for (std::thread& worker : workers_) worker.join();
    for (int fd : {listenFd_, wakeFd_[0], wakeFd_[1]})
        if (fd >= 0) ::close(fd);
    if (tlsContext_) SSL_CTX_free(tlsContext_);
}

QString LoopbackServer::url(const QString& path) const {
    // The path brings its own leading slash. It is filled in last, so percent escapes in it are
    // not taken for placeholders.
    return QString("%1://127.0.0.1:%2%3").arg(isTls() ? "https" : "http").arg(port_).arg(path);
}

QStringList LoopbackServer::serverNames() const {
    std::lock_guard<std::mutex> lock(namesMutex_);
    return serverNames_;
}

void LoopbackServer::run() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) continue;
        // Checked before accepting, so clients still queued at shutdown are not served.
        if (fds[1].revents) break;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before the handshake, so connections that fail it are included.
        ++connections_;
        if (concurrent_)
            workers_.emplace_back([this, fd] { serve(fd); });
        else
            serve(fd);
    }
}

void LoopbackServer::serve(int fd) {
    SSL* ssl = nullptr;
    if (tlsContext_) {
        // A client that never finishes its handshake must not hold the loop.
        timeval limit{3, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Both limits stay on the socket, so they bound the handler's later socket calls too.
        ssl = SSL_new(tlsContext_);
        BIO* bio = ssl ? qln::TlsClientContext::newSocketBio(fd) : nullptr;
        // The SSL object now owns the BIO, and SSL_free() releases both.
        if (bio) SSL_set_bio(ssl, bio, bio);
        if (!bio || SSL_accept(ssl) != 1) {
            ++tlsFailures_;
            SSL_free(ssl);
            ::close(fd);
            return;
        }
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        // Released at the end of this block, before the handler runs, so a handler may call
        // serverNames() itself.
        std::lock_guard<std::mutex> lock(namesMutex_);
        serverNames_ << QString::fromUtf8(name ? name : "");
    }
    LoopbackConnection conn(fd, ssl);
    if (handler_) handler_(conn);
    // LoopbackConnection has no destructor that closes, so this is what frees the socket and the
    // SSL object.
    conn.close();
}

LoopbackServer::Handler LoopbackServer::httpResponse(int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                                                     const QByteArray& body) {
    return [=](LoopbackConnection& c) {
        // The result is ignored: the response goes out even if no complete request head arrived.
        c.readHead();
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
        for (const auto& h : headers) out += h.first + ": " + h.second + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        c.write(out);
    };
}

}  // namespace qln::test
