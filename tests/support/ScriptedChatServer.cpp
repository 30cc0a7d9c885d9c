/*
 * Plays the server side of three chat protocols over a loopback connection, with replies that a
 * test sets in advance. serve() handles a connection: it reads one request, records it, picks the
 * reply for its path and sends it, cut up, delayed, held or reset as the Reply says. The static
 * builders make the bodies, all from tokenEvent(), so a reply has the same framing whether it is
 * whole or held open. serve() runs on the server's threads while the test calls the rest, so
 * replies_ and requests_ are touched only under mutex_.
 */
#include "support/ScriptedChatServer.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <algorithm>

#include "support/ScriptedOllama.h"

namespace qln::test {

namespace {

QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An empty event name leaves out the event line, as the OpenAI stream has none. The JSON has to be
// compact, because a line break inside it would end the data line early; the blank line ends the
// event.
QByteArray sse(const QByteArray& event, const QJsonObject& data) {
    QByteArray out;
    if (!event.isEmpty()) out += "event: " + event + "\n";
    return out + "data: " + compact(data) + "\n\n";
}

QJsonObject ollamaLine(const QString& piece, bool done) {
    QJsonObject line{{"model", "llama3.1:8b"},
                     {"created_at", "2026-01-01T00:00:00.000000Z"},
                     {"message", QJsonObject{{"role", "assistant"}, {"content", piece}}},
                     {"done", done}};
    // Only the closing line carries the reason and the totals.
    if (done) {
        line.insert("done_reason", "stop");
        line.insert("total_duration", 1234567);
        line.insert("eval_count", 42);
    }
    return line;
}

// A null `finish` is written as "finish_reason": null, which marks a chunk that is not the last.
QJsonObject openAiChunk(const QJsonObject& delta, const QJsonValue& finish) {
    return QJsonObject{{"id", "chatcmpl-1"},
                       {"object", "chat.completion.chunk"},
                       {"created", 1767225600},
                       {"model", "gpt-4.1-nano"},
                       {"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}}}};
}

}  // namespace

// Names match in any case and the first match wins; trimming also removes the '\r' that splitting
// at '\n' leaves. An absent header and an empty one both give an empty result, and hasHeader()
// tells them apart.
QByteArray ScriptedChatServer::Request::header(const QByteArray& name) const {
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

bool ScriptedChatServer::Request::hasHeader(const QByteArray& name) const {
    for (const QByteArray& line : head.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// A body that is not a JSON object gives an empty object.
QJsonObject ScriptedChatServer::Request::json() const {
    return QJsonDocument::fromJson(body).object();
}

ScriptedChatServer::ScriptedChatServer(ChatWire wire) : wire_(wire) {
    // Made in the body, when the other members are already constructed, because serve() uses them
    // from the server's threads.
    server_ = std::make_unique<LoopbackServer>([this](LoopbackConnection& c) { serve(c); });
}

ScriptedChatServer::ScriptedChatServer(ChatWire wire, const TestCertificates::Identity& tls) : wire_(wire) {
    server_ = std::make_unique<LoopbackServer>([this](LoopbackConnection& c) { serve(c); }, tls);
}

ScriptedChatServer::~ScriptedChatServer() {
    stopping_ = true;  // held and endless replies give up
    server_.reset();   // joins the server's threads before the members go
}

QByteArray ScriptedChatServer::chatPath() const {
    switch (wire_) {
        case ChatWire::Ollama:
            return "/api/chat";
        case ChatWire::Anthropic:
            return "/v1/messages";
        case ChatWire::OpenAI:
            break;
    }
    return "/v1/chat/completions";
}

QString ScriptedChatServer::baseUrl() const {
    return server_->url(QString());
}

// Replaces an earlier reply for the same path. The path has to equal the request's exactly, query
// string included. A request already being answered keeps the copy it took.
void ScriptedChatServer::setReply(const QByteArray& path, const Reply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.insert(path, reply);
}

// Returns a copy, so the caller can walk it while further requests arrive.
QList<ScriptedChatServer::Request> ScriptedChatServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int ScriptedChatServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(requests_.size());
}

// Without the end marker a stream looks cut off just before its last event: Ollama loses its
// "done" line, Anthropic message_stop and OpenAI [DONE], while the latter two still send their
// stop reason.
QByteArray ScriptedChatServer::transcript(ChatWire wire, const QStringList& pieces, const TranscriptOptions& options) {
    QByteArray out;
    switch (wire) {
        case ChatWire::Ollama:
            for (const QString& piece : pieces) out += tokenEvent(wire, piece);
            if (options.endMarker) out += compact(ollamaLine(QString(), true)) + "\n";
            break;
        case ChatWire::Anthropic: {
            const QJsonObject message{{"id", "msg_1"},
                                      {"type", "message"},
                                      {"role", "assistant"},
                                      {"content", QJsonArray()},
                                      {"model", "claude-haiku-4-5-20251001"},
                                      {"stop_reason", QJsonValue()},
                                      {"usage", QJsonObject{{"input_tokens", 12}, {"output_tokens", 1}}}};
            out += sse("message_start", {{"type", "message_start"}, {"message", message}});
            out += sse("content_block_start", {{"type", "content_block_start"},
                                               {"index", 0},
                                               {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}});
            out += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
            for (int i = 0; i < pieces.size(); ++i) {
                out += tokenEvent(wire, pieces.at(i));
                // A second ping lands among the tokens, so a client has to skip it in mid-stream:
                // with four pieces it follows the third, with one piece it follows that one.
                if (i == pieces.size() / 2) out += "event: ping\ndata: {\"type\": \"ping\"}\n\n";
            }
            out += sse("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
            out += sse("message_delta",
                       {{"type", "message_delta"},
                        {"delta", QJsonObject{{"stop_reason", "end_turn"}, {"stop_sequence", QJsonValue()}}},
                        {"usage", QJsonObject{{"output_tokens", int(pieces.size())}}}});
            if (options.endMarker) out += sse("message_stop", {{"type", "message_stop"}});
            break;
        }
        case ChatWire::OpenAI:
            out += sse({}, openAiChunk({{"role", "assistant"}, {"content", ""}}, QJsonValue()));
            for (const QString& piece : pieces) out += tokenEvent(wire, piece);
            out += sse({}, openAiChunk({}, "stop"));
            if (options.endMarker) out += "data: [DONE]\n\n";
            break;
    }
    // Changes line ends only: a line break inside a piece is escaped in the JSON and is no raw
    // '\n' here.
    if (options.crlf) out.replace("\n", "\r\n");
    return out;
}

QByteArray ScriptedChatServer::tokenEvent(ChatWire wire, const QString& piece) {
    switch (wire) {
        case ChatWire::Ollama:
            return compact(ollamaLine(piece, false)) + "\n";
        case ChatWire::Anthropic:
            return sse("content_block_delta", {{"type", "content_block_delta"},
                                               {"index", 0},
                                               {"delta", QJsonObject{{"type", "text_delta"}, {"text", piece}}}});
        case ChatWire::OpenAI:
            break;
    }
    return sse({}, openAiChunk({{"content", piece}}, QJsonValue()));
}

ScriptedChatServer::Reply ScriptedChatServer::streamed(ChatWire wire, const QStringList& pieces,
                                                       const TranscriptOptions& options) {
    Reply reply;
    reply.body = transcript(wire, pieces, options);
    return reply;
}

// Sends the token events alone, without the opening or closing events of transcript(), and then
// keeps the connection open until the client leaves or the server is destroyed.
ScriptedChatServer::Reply ScriptedChatServer::heldOpen(ChatWire wire, const QStringList& pieces) {
    Reply reply;
    for (const QString& piece : pieces) reply.body += tokenEvent(wire, piece);
    reply.end = Reply::End::Hold;
    return reply;
}

ScriptedChatServer::Reply ScriptedChatServer::plain(int status, const QByteArray& body, const QByteArray& contentType) {
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    reply.contentLength = true;
    return reply;
}

void ScriptedChatServer::serve(LoopbackConnection& c) {
    // A client that stops reading must not hold the server for ever.
    timeval limit{3, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    Request request;
    request.head = c.readHead();
    // A connection that brings no request head is neither recorded nor answered.
    if (request.head.isEmpty()) return;
    // "POST /api/chat HTTP/1.1" gives the method and the path as its first two words; value()
    // gives an empty one where a word is missing.
    const QList<QByteArray> words = request.head.left(request.head.indexOf("\r\n")).split(' ');
    request.method = words.value(0);
    request.path = words.value(1);
    // A missing or malformed length reads as 0, and the body then stays empty.
    const qint64 length = request.header("Content-Length").toLongLong();
    if (length > 0) request.body = c.read(length);

    Reply reply;
    {
        // The request is recorded before any byte of the answer goes out, so a client that has its
        // answer also finds its request in requests(). The reply is copied and the lock released
        // before sending, so a held reply does not block the test's calls.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_ << request;
        // A reply set by the test comes first, even for the chat path; the others are defaults
        // that let a simple test run without any setup.
        if (replies_.contains(request.path)) {
            reply = replies_.value(request.path);
        } else if (request.path == chatPath()) {
            reply = streamed(wire_, {"Hello", ", world"});
        } else if (wire_ == ChatWire::Ollama && request.path == "/api/tags") {
            reply = plain(200, ScriptedOllama::modelList({"llama3.1:8b"}));
        } else {
            reply = plain(404, R"({"error":{"message":"no such path"}})");
        }
    }
    // Not even a status line is sent, so the client sees an open connection that says nothing.
    if (reply.silent) {
        waitForClient(c);
        return;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    QByteArray type = reply.contentType;
    if (type.isEmpty()) type = wire_ == ChatWire::Ollama ? "application/x-ndjson" : "text/event-stream";
    head += "Content-Type: " + type + "\r\n";
    for (const auto& h : reply.headers) head += h.first + ": " + h.second + "\r\n";
    if (reply.contentLength) head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (reply.chunked) head += "Transfer-Encoding: chunked\r\n";
    // Without a length or chunks, the closing of the connection is what tells the client that the
    // body has ended.
    head += "Connection: close\r\n\r\n";
    if (!c.write(head)) return;
    writeBody(c, reply);
    // The empty chunk ends a chunked body properly. A reset leaves it out, so the client can tell
    // that the body was cut.
    if (reply.chunked && reply.end != Reply::End::Reset) c.write("0\r\n\r\n");

    switch (reply.end) {
        case Reply::End::Close:
            break;
        case Reply::End::Hold:
            waitForClient(c);
            break;
        case Reply::End::Reset: {
            // Lingering for zero seconds makes the later close send a reset instead of an orderly
            // end, and drops what is still unsent.
            const linger reset{1, 0};
            ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            break;
        }
    }
}

void ScriptedChatServer::writeBody(LoopbackConnection& c, const Reply& reply) {
    QList<int> cuts = reply.cuts;
    if (reply.chunkSize > 0)
        for (int at = reply.chunkSize; at < reply.body.size(); at += reply.chunkSize) cuts << at;
    // The loop below only moves forward, so the explicit cuts and those from chunkSize have to be
    // in one order. A body of 10 bytes with chunkSize 4 and a cut at 6 goes out as 4, 2, 2 and 2
    // bytes.
    std::sort(cuts.begin(), cuts.end());
    int from = 0;
    for (int cut : cuts) {
        // Skips duplicates and cuts at or beyond either end. They would give empty pieces, and an
        // empty piece sent chunked would end the body early.
        if (cut <= from || cut >= reply.body.size()) continue;
        if (!send(c, reply, reply.body.mid(from, cut - from))) return;
        from = cut;
        if (reply.pauseMs > 0) QThread::msleep(reply.pauseMs);
    }
    if (from < reply.body.size() && !send(c, reply, reply.body.mid(from))) return;
    // Repeats until a write fails, as when the client has gone, or the destructor sets stopping_.
    // Only blocks that were written whole are counted.
    while (!reply.endless.isEmpty() && !stopping_ && send(c, reply, reply.endless))
        endlessBytes_ += reply.endless.size();
}

// The chunk size is written in hexadecimal, so 26 bytes go out after "1a". `bytes` must not be
// empty in chunked mode, since size 0 marks the end of the body.
bool ScriptedChatServer::send(LoopbackConnection& c, const Reply& reply, const QByteArray& bytes) {
    if (!reply.chunked) return c.write(bytes);
    return c.write(QByteArray::number(bytes.size(), 16) + "\r\n" + bytes + "\r\n");
}

void ScriptedChatServer::waitForClient(LoopbackConnection& c) {
    // Waits in short steps so that stopping_ is looked at in between; otherwise the destructor
    // could not join this thread while a client stays connected.
    while (!stopping_ && !c.waitForPeerClose(100)) {
    }
}

}  // namespace qln::test
