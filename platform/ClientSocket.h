#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

typedef struct ssl_st SSL;

namespace qln {

// One outgoing TCP connection, optionally in TLS, for the program's own
// network clients (encoder link, callouts, stream reader). Every step has a
// time limit: name resolution, connecting (each resolved address in turn,
// within one limit for all of them), the TLS handshake and each read and write.
// A connection can also be given an overall deadline that no step goes past.
//
// TLS always verifies the peer's chain against the system's trust store (or
// the file named by SSL_CERT_FILE, read once per process on the first TLS
// connection) and its name: a host name is sent as SNI and must match the
// certificate; an IP literal is sent without SNI and must match one of the
// certificate's IP addresses. Turning verification off is an explicit option.
//
// Threads: one thread at a time calls connectTo, write, read and close (the
// owner); abort() may be called from any thread at any time while the object
// lives, and makes the blocked or next call fail at once with Aborted. A peer
// that closes the connection never raises SIGPIPE.
class ClientSocket {
public:
    enum class Status {
        Ok,
        ResolveFailed,  // the name does not resolve (or not within the limit: TimedOut)
        ConnectFailed,  // no address accepted the connection
        TlsFailed,      // the handshake failed, ran out of time, or the peer failed verification
        TimedOut,       // a step ran out of time
        Aborted,        // abort() was called
        Failed,         // any other socket error, or the connection is closed
    };

    struct Options {
        bool tls = false;
        bool verifyPeer = true;  // only with tls; false accepts any certificate
        int resolveTimeoutMs = 10000;
        int connectTimeoutMs = 5000;  // all addresses together
        int ioTimeoutMs = 5000;       // handshake steps, and each read and write by default
        // Replaces the system resolver: numeric addresses for the host, in the
        // order to try them (tests use it to script several addresses).
        std::function<std::vector<std::string>(const std::string& host)> resolver;
    };

    using Clock = std::chrono::steady_clock;

    ClientSocket();
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // No step of this connection goes past the deadline (TimedOut).
    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    // Resolves host ("name", "1.2.3.4", "::1" or "[::1]"), connects to port
    // and, with tls, completes the handshake. False with status() and
    // errorText() saying why; may be called once.
    bool connectTo(const std::string& host, int port, const Options& options);

    // Writes all bytes; false on error, time-out or abort. A timeoutMs of -1
    // takes the options' ioTimeoutMs.
    bool writeAll(const void* data, size_t size, int timeoutMs = -1);
    // Reads what is there, up to size bytes, waiting up to timeoutMs for the
    // first byte: the count read, 0 when the peer has closed the connection,
    // -1 on error, time-out or abort.
    long read(void* buffer, size_t size, int timeoutMs = -1);

    // Any thread: wakes whatever call is blocked and fails every later one.
    void abort();
    bool isAborted() const { return aborted_.load(); }

    // Ends the connection (TLS close notify, then the socket). Idempotent; the
    // destructor calls it.
    void close();

    bool isConnected() const { return fd_ >= 0; }
    bool isTls() const { return ssl_ != nullptr; }
    Status status() const { return status_; }
    const std::string& errorText() const { return errorText_; }
    // The numeric address connected to, e.g. "127.0.0.1" or "::1".
    const std::string& peerAddress() const { return peerAddress_; }

    static const char* statusName(Status status);
    // True for "1.2.3.4", "::1" and "[::1]": addresses that get no SNI.
    static bool isIpLiteral(const std::string& host);

private:
    enum class Wait { Ready, TimedOut, Aborted, Failed };
    Wait waitFor(int fd, short events, Clock::time_point until);
    Clock::time_point limit(int timeoutMs) const;
    bool fail(Status status, std::string text);
    long failRead(Status status, std::string text);
    bool connectAddresses(const std::vector<std::string>& addresses, int port, Clock::time_point until);
    bool handshake(const std::string& host, bool verifyPeer);

    int fd_ = -1;
    int wakeFd_ = -1;
    SSL* ssl_ = nullptr;
    std::atomic<bool> aborted_{false};
    Options options_;
    Clock::time_point deadline_ = Clock::time_point::max();
    Status status_ = Status::Ok;
    std::string errorText_;
    std::string peerAddress_;
};

}  // namespace qln
