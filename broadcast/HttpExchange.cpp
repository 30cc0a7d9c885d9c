/*
 * Sends one prepared HTTP request over a client socket and collects the raw reply, head and body
 * together, in a single string. The exchange runs in a fixed order: deadline and options are set,
 * the socket connects, the request is written whole, then reads repeat until an end condition is
 * met. The reply's head is parsed only for its body length, which lets the loop stop without
 * waiting for the stream to end. Socket failures come back as an outcome plus the socket's error
 * text, and the socket is closed on every return path.
 */
#include "broadcast/HttpExchange.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/ClientSocket.h"

namespace qln {

namespace {

HttpExchange::Outcome outcomeOf(ClientSocket::Status status) {
    switch (status) {
        case ClientSocket::Status::Ok:
            return HttpExchange::Outcome::Complete;
        case ClientSocket::Status::ResolveFailed:
            return HttpExchange::Outcome::ResolveFailed;
        case ClientSocket::Status::ConnectFailed:
            return HttpExchange::Outcome::ConnectFailed;
        case ClientSocket::Status::TlsFailed:
            return HttpExchange::Outcome::TlsFailed;
        case ClientSocket::Status::TimedOut:
            return HttpExchange::Outcome::TimedOut;
        case ClientSocket::Status::Aborted:
            return HttpExchange::Outcome::Aborted;
        case ClientSocket::Status::Failed:
            return HttpExchange::Outcome::Failed;
    }
    // Reached only by a value outside the cases above; with no default label, compilers can warn
    // when a new status is left unmapped.
    return HttpExchange::Outcome::Failed;
}

}  // namespace

// Scans line by line, ignoring the case of the name; the first matching line decides. Returns -1
// when no usable length is found.
long long HttpExchange::contentLength(const std::string& head) {
    static const std::string kName = "content-length:";
    size_t lineStart = 0;
    while (lineStart < head.size()) {
        size_t lineEnd = head.find("\r\n", lineStart);
        if (lineEnd == std::string::npos) lineEnd = head.size();
        const size_t n = lineEnd - lineStart;
        bool match = n > kName.size();
        for (size_t i = 0; match && i < kName.size(); ++i)
            match = std::tolower(static_cast<unsigned char>(head[lineStart + i])) == kName[i];
        if (match) {
            size_t i = lineStart + kName.size();
            while (i < lineEnd && (head[i] == ' ' || head[i] == '\t')) ++i;
            size_t end = lineEnd;
            while (end > i && (head[end - 1] == ' ' || head[end - 1] == '\t')) --end;
            // Fifteen digits stay below 10^15, so the sum below cannot overflow a long long.
            if (i == end || end - i > 15) return -1;
            long long value = 0;
            for (size_t k = i; k < end; ++k) {
                if (!std::isdigit(static_cast<unsigned char>(head[k]))) return -1;
                value = value * 10 + (head[k] - '0');
            }
            return value;
        }
        lineStart = lineEnd + 2;
    }
    return -1;
}

HttpExchange::Result HttpExchange::run(ClientSocket& socket, const Target& target, const std::string& request,
                                       const Limits& limits, size_t chunkSize, size_t cap) {
    Result result;
    socket.setDeadline(ClientSocket::Clock::now() + std::chrono::milliseconds(limits.exchangeMs));
    ClientSocket::Options options;
    options.tls = target.tls;
    options.verifyPeer = target.verifyPeer;
    options.connectTimeoutMs = limits.connectMs;
    options.ioTimeoutMs = limits.readMs;
    options.resolveTimeoutMs = limits.exchangeMs;
    if (!socket.connectTo(target.host, target.port, options) || !socket.writeAll(request.data(), request.size())) {
        result.outcome = outcomeOf(socket.status());
        result.error = socket.errorText();
        socket.close();
        return result;
    }
    result.sent = true;

    // At least one byte, since a zero-sized read could return 0 and pass for the end of the reply.
    std::vector<char> chunk(std::max<size_t>(chunkSize, 1));
    long long bodyLength = -1;
    size_t bodyStart = std::string::npos;
    for (;;) {
        const long n = socket.read(chunk.data(), chunk.size());
        if (n == 0) break;
        if (n < 0) {
            result.outcome = outcomeOf(socket.status());
            result.error = socket.errorText();
            socket.close();
            return result;
        }
        result.reply.append(chunk.data(), size_t(n));
        // Checked after appending, so the reply can exceed the cap by up to one chunk; the outcome
        // is still Complete, with truncated set.
        if (result.reply.size() > cap) {
            result.truncated = true;
            break;
        }
        if (bodyStart == std::string::npos) {
            const size_t blank = result.reply.find("\r\n\r\n");
            if (blank != std::string::npos) {
                bodyStart = blank + 4;
                bodyLength = contentLength(result.reply.substr(0, blank));
            }
        }
        // With the blank line found at 40 and a length of 10, the body starts at 44 and reading
        // stops once 54 bytes are held. Without a length, only a read of 0, the cap or an error
        // ends the loop.
        if (bodyStart != std::string::npos && bodyLength >= 0 &&
            result.reply.size() - bodyStart >= static_cast<unsigned long long>(bodyLength))
            break;
    }
    socket.close();
    result.outcome = Outcome::Complete;
    return result;
}

}  // namespace qln
