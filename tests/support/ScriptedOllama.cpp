/*
 * Gives each loopback connection one scripted HTTP reply and logs the head it sent. The test
 * thread sets the reply and reads the log while serve() runs on the server's thread, so reply_,
 * heads_ and streamed_ are touched only under mutex_.
 */
#include "support/ScriptedOllama.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qln::test {

ScriptedOllama::ScriptedOllama() {
    server_ = std::make_unique<LoopbackServer>([this](LoopbackConnection& c) { serve(c); });
}

ScriptedOllama::~ScriptedOllama() {
    server_.reset();  // joins the server thread before the members go
}

void ScriptedOllama::setReply(const Reply& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = reply;
}

QString ScriptedOllama::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(server_->port());
}

int ScriptedOllama::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(heads_.size());
}

QList<QByteArray> ScriptedOllama::requestHeads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
}

qint64 ScriptedOllama::streamedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streamed_;
}

QByteArray ScriptedOllama::modelList(const QStringList& names) {
    QJsonArray models;
    for (const QString& name : names) models.append(QJsonObject{{"name", name}, {"size", 4661224676.0}});
    return QJsonDocument(QJsonObject{{"models", models}}).toJson(QJsonDocument::Compact);
}

void ScriptedOllama::serve(LoopbackConnection& c) {
    const QByteArray head = c.readHead();
    Reply reply;
    {
        // The reply is copied so that the slow writes below run without the lock; a setReply()
        // made meanwhile reaches later connections only.
        std::lock_guard<std::mutex> lock(mutex_);
        heads_ << head;
        reply = reply_;
    }
    if (head.isEmpty()) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\nContent-Type: application/json\r\n";
    if (reply.stall) {
        c.write(out);  // head unfinished: the client waits for the rest
        c.waitForPeerClose(30000);
        return;
    }
    if (reply.streamBytes > 0) {
        // With no Content-Length, closing the connection is what ends the body.
        c.write(out + "Connection: close\r\n\r\n");
        const QByteArray piece(64 * 1024, ' ');
        qint64 sent = 0;
        // Only whole pieces are written, so the total rounds up: streamBytes = 100000 sends two
        // pieces, 131072 bytes. A failed write ends the loop and is not counted.
        while (sent < reply.streamBytes && c.write(piece)) {
            sent += piece.size();
            std::lock_guard<std::mutex> lock(mutex_);
            streamed_ = sent;
        }
        return;
    }
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    c.write(out);
    c.waitForPeerClose(3000);
}

}  // namespace qln::test
