#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

namespace qln::test {

// One accepted connection, handed to the server's handler on the server thread.
class LoopbackConnection {
public:
    explicit LoopbackConnection(int fd) : fd_(fd) {}
    // Reads until the blank line that ends an HTTP request or response head;
    // empty on timeout or close.
    QByteArray readHead(int timeoutMs = 3000);
    // Reads exactly n bytes (fewer on timeout or close).
    QByteArray read(qint64 n, int timeoutMs = 3000);
    bool write(const QByteArray& bytes);
    // Closes the connection at once (a reset if unread data remains).
    void close();
    int fd() const { return fd_; }

private:
    int fd_;
    QByteArray pending_;
};

// A TCP server on 127.0.0.1 with an ephemeral port and a blocking accept loop
// on its own thread. Each connection runs the handler to completion, one at a
// time, so a test scripts exactly what the peer says, when, and where it breaks.
class LoopbackServer {
public:
    using Handler = std::function<void(LoopbackConnection&)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    bool isListening() const { return listenFd_ >= 0; }
    quint16 port() const { return port_; }
    QString url(const QString& path = "/") const;
    int connectionCount() const { return connections_.load(); }

    // A handler that reads the request head and answers with one HTTP response.
    static Handler httpResponse(int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                                const QByteArray& body);

private:
    void run();

    Handler handler_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    quint16 port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace qln::test
