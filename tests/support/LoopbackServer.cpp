#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDeadlineTimer>

namespace qln::test {

namespace {
bool waitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}
}  // namespace

QByteArray LoopbackConnection::readHead(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const int end = pending_.indexOf("\r\n\r\n");
        if (end >= 0) {
            QByteArray head = pending_.left(end + 4);
            pending_.remove(0, end + 4);
            return head;
        }
        if (!waitReadable(fd_, int(deadline.remainingTime()))) return {};
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return {};
        pending_.append(buf, int(n));
    }
}

QByteArray LoopbackConnection::read(qint64 n, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (pending_.size() < n) {
        if (!waitReadable(fd_, int(deadline.remainingTime()))) break;
        char buf[4096];
        const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
        if (got <= 0) break;
        pending_.append(buf, int(got));
    }
    QByteArray out = pending_.left(int(n));
    pending_.remove(0, out.size());
    return out;
}

bool LoopbackConnection::write(const QByteArray& bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

void LoopbackConnection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return;
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe(wakeFd_) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
    stopping_ = true;
    if (wakeFd_[1] >= 0) (void)!::write(wakeFd_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {listenFd_, wakeFd_[0], wakeFd_[1]})
        if (fd >= 0) ::close(fd);
}

QString LoopbackServer::url(const QString& path) const {
    return QString("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

void LoopbackServer::run() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) continue;
        if (fds[1].revents) break;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        LoopbackConnection conn(fd);
        if (handler_) handler_(conn);
        conn.close();
    }
}

LoopbackServer::Handler LoopbackServer::httpResponse(int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                                                     const QByteArray& body) {
    return [=](LoopbackConnection& c) {
        c.readHead();
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Status\r\n";
        for (const auto& h : headers) out += h.first + ": " + h.second + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        c.write(out);
    };
}

}  // namespace qln::test
