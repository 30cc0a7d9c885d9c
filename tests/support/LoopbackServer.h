#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "support/TestCertificates.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace qln::test {

// One accepted connection, handed to the server's handler on the server thread.
class LoopbackConnection {
public:
    explicit LoopbackConnection(int fd, SSL* ssl = nullptr) : fd_(fd), ssl_(ssl) {}
    // Reads until the blank line that ends an HTTP request or response head;
    // empty on timeout or close.
    QByteArray readHead(int timeoutMs = 3000);
    // Reads exactly n bytes (fewer on timeout or close).
    QByteArray read(qint64 n, int timeoutMs = 3000);
    bool write(const QByteArray& bytes);
    // Waits until the peer closes its end (true) or timeoutMs passes (false);
    // whatever it still sends meanwhile is dropped.
    bool waitForPeerClose(int timeoutMs = 10000);
    // Closes the connection at once (a reset if unread data remains).
    void close();
    int fd() const { return fd_; }
    bool isTls() const { return ssl_ != nullptr; }

private:
    long receive(char* buffer, int size, int timeoutMs);

    int fd_;
    SSL* ssl_;
    QByteArray pending_;
};

// A TCP server on 127.0.0.1 with an ephemeral port and a blocking accept loop
// on its own thread. Each connection runs the handler to completion, one at a
// time, so a test scripts exactly what the peer says, when, and where it breaks.
// Where a client holds one connection open while it makes another (a player
// streaming while it asks the same server for its status page), the server is
// switched to concurrent mode: each connection then gets a thread of its own,
// and the handler must be safe to run on several at once.
// In TLS mode every connection first completes a TLS handshake with the given
// identity (see TestCertificates); the handler then reads and writes in clear
// through the connection as before, and a failed handshake never reaches it.
class LoopbackServer {
public:
    using Handler = std::function<void(LoopbackConnection&)>;

    explicit LoopbackServer(Handler handler);
    LoopbackServer(Handler handler, const TestCertificates::Identity& tls);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Connections accepted from now on are served on threads of their own;
    // the destructor waits for them.
    void setConcurrent(bool concurrent) { concurrent_ = concurrent; }

    bool isListening() const { return listenFd_ >= 0; }
    quint16 port() const { return port_; }
    QString url(const QString& path = "/") const;
    int connectionCount() const { return connections_.load(); }
    bool isTls() const { return tlsContext_ != nullptr; }
    // TLS mode: handshakes that failed, and the SNI name each successful one
    // carried ("" when the client sent none), in order.
    int tlsFailures() const { return tlsFailures_.load(); }
    QStringList serverNames() const;

    // A handler that reads the request head and answers with one HTTP response.
    static Handler httpResponse(int status, const QList<QPair<QByteArray, QByteArray>>& headers,
                                const QByteArray& body);

private:
    void start();
    void run();
    void serve(int fd);

    Handler handler_;
    SSL_CTX* tlsContext_ = nullptr;
    std::atomic<int> tlsFailures_{0};
    mutable std::mutex namesMutex_;
    QStringList serverNames_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    quint16 port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> concurrent_{false};
    std::thread thread_;
    // Concurrent mode's connection threads; only the accept thread adds.
    std::vector<std::thread> workers_;
};

}  // namespace qln::test
