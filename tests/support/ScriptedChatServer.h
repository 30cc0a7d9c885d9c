#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

#include "support/LoopbackServer.h"
#include "support/TestCertificates.h"

namespace qln::test {

// The three chat wire formats the AI service speaks.
enum class ChatWire {
    Ollama,     // POST /api/chat, newline-delimited JSON; GET /api/tags
    Anthropic,  // POST /v1/messages, server-sent events with event lines
    OpenAI,     // POST /v1/chat/completions, server-sent events ending in [DONE]
};

// How a scripted answer is written.
struct TranscriptOptions {
    bool crlf = false;      // lines end in CR LF
    bool endMarker = true;  // false: the answer stops before its end marker
};

// A chat back-end on loopback for the AI features' tests (the service, the
// intel panel, the ticker, the dialogs, the music web services): one server
// speaks one wire format, records every request whole, and answers each path
// with a scripted reply: a transcript written in pieces (cut inside a line or
// inside a UTF-8 sequence, with pauses so the client reads them apart), then a
// clean close, a held connection, a reset, or tokens for ever.
//
//   ScriptedChatServer server(ChatWire::OpenAI);
//   server.setChatReply(ScriptedChatServer::streamed(ChatWire::OpenAI, {"Hel", "lo"}));
//   service.setServiceBaseUrls(..., server.baseUrl());
//
// Without a script the chat path answers "Hello", ", world" in the server's
// format, "/api/tags" (Ollama) one model, other paths 404. Servers switched to
// concurrent mode serve a held stream and further requests at once.
//
// Threads: configure and read from the test's thread; the replies run on the
// server's threads.
class ScriptedChatServer {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QByteArray head;  // request line and headers as received
        QByteArray body;
        // The value of a header (name case-insensitive); empty when absent.
        QByteArray header(const QByteArray& name) const;
        bool hasHeader(const QByteArray& name) const;
        QJsonObject json() const;
    };

    struct Reply {
        enum class End {
            Close,  // close cleanly after the body (its end is the end of the reply)
            Hold,   // keep the connection open until the client goes
            Reset,  // reset the connection after the body
        };
        int status = 200;
        QByteArray body;
        QByteArray contentType;  // empty: the format's own stream type
        QList<QPair<QByteArray, QByteArray>> headers;
        QList<int> cuts;    // offsets at which the body is cut into separate writes
        int chunkSize = 0;  // > 0: the body is also cut every chunkSize bytes
        int pauseMs = 15;   // between writes, so that the client reads them apart
        End end = End::Close;
        bool silent = false;         // read the request, then say nothing until the client goes
        QByteArray endless;          // after the body: written again and again until the client goes
        bool contentLength = false;  // declare the body's length
        // Chunked transfer coding, each write one chunk; the last chunk is
        // left out when the connection is reset.
        bool chunked = false;
    };

    explicit ScriptedChatServer(ChatWire wire);
    ScriptedChatServer(ChatWire wire, const TestCertificates::Identity& tls);
    ~ScriptedChatServer();
    ScriptedChatServer(const ScriptedChatServer&) = delete;
    ScriptedChatServer& operator=(const ScriptedChatServer&) = delete;

    ChatWire wire() const { return wire_; }
    // "/api/chat", "/v1/messages" or "/v1/chat/completions".
    QByteArray chatPath() const;
    // "http://127.0.0.1:<port>" ("https" in TLS mode), no trailing slash.
    QString baseUrl() const;
    bool isListening() const { return server_->isListening(); }
    void setConcurrent(bool concurrent) { server_->setConcurrent(concurrent); }
    LoopbackServer& loopback() { return *server_; }

    void setReply(const QByteArray& path, const Reply& reply);
    void setChatReply(const Reply& reply) { setReply(chatPath(), reply); }
    QList<Request> requests() const;
    int requestCount() const;
    // Bytes written for `endless` replies so far.
    qint64 endlessBytes() const { return endlessBytes_.load(); }

    // A whole answer in the wire format: the pieces, then the end marker.
    static QByteArray transcript(ChatWire wire, const QStringList& pieces, const TranscriptOptions& options = {});
    // One event or line carrying one piece of text.
    static QByteArray tokenEvent(ChatWire wire, const QString& piece);
    // A 200 reply streaming the transcript.
    static Reply streamed(ChatWire wire, const QStringList& pieces, const TranscriptOptions& options = {});
    // A 200 reply sending these pieces' events, then holding the connection
    // open without an end marker (an answer still being written).
    static Reply heldOpen(ChatWire wire, const QStringList& pieces);
    // A reply with a status and a body as it is (no transcript).
    static Reply plain(int status, const QByteArray& body, const QByteArray& contentType = "application/json");

private:
    void serve(LoopbackConnection& connection);
    void writeBody(LoopbackConnection& connection, const Reply& reply);
    static bool send(LoopbackConnection& connection, const Reply& reply, const QByteArray& bytes);
    void waitForClient(LoopbackConnection& connection);

    ChatWire wire_;
    mutable std::mutex mutex_;
    QMap<QByteArray, Reply> replies_;
    QList<Request> requests_;
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> endlessBytes_{0};
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace qln::test

Q_DECLARE_METATYPE(qln::test::ScriptedChatServer::Reply)
