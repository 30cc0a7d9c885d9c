/*
 * Handles one request per connection: serve() parses the head into a Request, logs it, picks a
 * reply and writes it. A reply set for the path wins over the responder, and the 404 remains when
 * there is neither. Handlers run concurrently, so mutex_ guards the script and the log, while the
 * atomic stopping_ lets the destructor cut their waits short.
 */
#include "support/ScriptedWebServer.h"

#include <QUrl>

#include <chrono>
#include <thread>

namespace qln::test {

namespace {

// As a web server reads a query part: "+" is a blank, then %XX is a byte.
QString formDecoded(QByteArray part) {
    // This must come before the percent decoding, or a plus sent as %2B would become a blank too:
    // "a%2Bb+c" gives "a+b c".
    part.replace('+', ' ');
    return QUrl::fromPercentEncoding(part);
}

}  // namespace

QList<QPair<QString, QString>> ScriptedWebServer::Request::items() const {
    QList<QPair<QString, QString>> out;
    for (const QByteArray& pair : rawQuery.split('&')) {
        if (pair.isEmpty()) continue;
        const qsizetype eq = pair.indexOf('=');
        // Only the first '=' splits, so "x=1=2" has the value "1=2". A part without one becomes a
        // key with a null value.
        out.append(
            {formDecoded(pair.left(eq < 0 ? pair.size() : eq)), eq < 0 ? QString() : formDecoded(pair.mid(eq + 1))});
    }
    return out;
}

QString ScriptedWebServer::Request::item(const QString& key) const {
    // The first match wins when a key repeats. An absent key reads the same as one sent without
    // '='.
    for (const auto& item : items())
        if (item.first == key) return item.second;
    return QString();
}

ScriptedWebServer::ScriptedWebServer() {
    server_ = std::make_unique<LoopbackServer>([this](LoopbackConnection& c) { serve(c); });
    server_->setConcurrent(true);
}

ScriptedWebServer::~ScriptedWebServer() {
    // Raised first, so that handlers in a delay or a silent hold leave their loops while the
    // server is being torn down.
    stopping_ = true;
    server_.reset();
}

QString ScriptedWebServer::url(const QString& prefix) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_->port()).arg(prefix);
}

void ScriptedWebServer::setReply(const QByteArray& path, const Reply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[path] = reply;
}

void ScriptedWebServer::setResponder(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

QList<ScriptedWebServer::Request> ScriptedWebServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

QList<ScriptedWebServer::Request> ScriptedWebServer::requestsUnder(const QByteArray& prefix) const {
    QList<Request> out;
    // requests() locks and returns a copy, so mutex_ must not be held here: it is not recursive.
    for (const Request& r : requests())
        if (r.path.startsWith(prefix)) out << r;
    return out;
}

int ScriptedWebServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(requests_.size());
}

ScriptedWebServer::Reply ScriptedWebServer::json(const QByteArray& body, int status) {
    Reply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

ScriptedWebServer::Reply ScriptedWebServer::redirect(const QString& location, int status) {
    Reply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.headers << qMakePair(QByteArray("Location"), location.toUtf8());
    return reply;
}

ScriptedWebServer::Reply ScriptedWebServer::bytes(const QByteArray& body, const QByteArray& contentType) {
    Reply reply;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

void ScriptedWebServer::serve(LoopbackConnection& connection) {
    const QByteArray head = connection.readHead();
    if (head.isEmpty()) return;
    Request request;
    request.arrivalNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const QList<QByteArray> lines = head.split('\n');
    // value() yields an empty array for a missing index, so a malformed request line gives empty
    // fields. "GET /a?b=1 HTTP/1.1" gives the path "/a" and the query "b=1".
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    const QByteArray target = first.value(1);
    const int question = int(target.indexOf('?'));
    request.path = question < 0 ? target : target.left(question);
    request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
    for (const QByteArray& line : lines) {
        const int colon = int(line.indexOf(':'));
        if (colon > 0 && line.left(colon).trimmed().toLower() == "user-agent")
            request.userAgent = line.mid(colon + 1).trimmed();
    }

    Reply reply = json(R"({"error":"not found"})", 404);
    Responder responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_ << request;
        if (replies_.contains(request.path))
            reply = replies_.value(request.path);
        else
            responder = responder_;
    }
    // Called with mutex_ released, so a responder may itself use requests() or setReply(). Calls
    // can overlap, so state it shares needs its own guard.
    if (responder) reply = responder(request);
    // Sleeps in 10 ms steps to notice stopping_ early; a delay of 25 takes three steps, about 30
    // ms.
    for (int waited = 0; waited < reply.delayMs && !stopping_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (reply.silent) {
        // Short waits let stopping_ be checked between them.
        while (!stopping_ && !connection.waitForPeerClose(50)) {
        }
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    out += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& header : reply.headers) out += header.first + ": " + header.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    connection.write(out + reply.body);
}

}  // namespace qln::test
