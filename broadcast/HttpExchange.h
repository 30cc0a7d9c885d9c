#pragma once

#include <cstddef>
#include <string>

namespace qln {

class ClientSocket;

// One HTTP/1.0 request on a new connection, plain or TLS, and its reply: the
// blocking exchange under the encoder link and its callout. It runs on a
// worker lane; the caller owns the socket so that another thread can abort it.
//
// Limits: connecting tries each resolved address within connectMs; every
// read and write waits at most readMs; the whole exchange ends at exchangeMs.
// The reply is read until the peer closes, until the body has the length its
// Content-Length names, or until it passes the size cap.
//
// Threads: run() on any one thread per socket.
class HttpExchange {
public:
    struct Target {
        std::string host;
        int port = 0;
        bool tls = false;
        bool verifyPeer = true;
    };

    struct Limits {
        int connectMs = 5000;
        int readMs = 5000;
        int exchangeMs = 15000;
    };

    enum class Outcome { Complete, ResolveFailed, ConnectFailed, TlsFailed, TimedOut, Aborted, Failed };

    struct Result {
        Outcome outcome = Outcome::Failed;
        std::string reply;       // what was read, complete or not
        bool truncated = false;  // reading stopped at the size cap
        bool sent = false;       // the whole request went out
        std::string error;       // why it failed, for diagnostics
    };

    static constexpr size_t kReplyCap = 1048576;

    // chunkSize is the read size; reading stops once more than cap bytes are in.
    static Result run(ClientSocket& socket, const Target& target, const std::string& request, const Limits& limits,
                      size_t chunkSize = 2048, size_t cap = kReplyCap);

    // The Content-Length of a reply head (the text before the blank line), or
    // -1 when it has none or it is not a plain decimal number.
    static long long contentLength(const std::string& head);
};

}  // namespace qln
