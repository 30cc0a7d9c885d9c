#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

#include "support/LoopbackServer.h"

namespace qln::test {

// An Ollama server on loopback that answers GET /api/tags as scripted, one
// connection at a time, and records what each request looked like.
class ScriptedOllama {
public:
    struct Reply {
        int status = 200;
        QByteArray body;
        // Sends the head and then nothing, until the client gives up.
        bool stall = false;
        // > 0: instead of `body`, this many bytes of filler without a
        // Content-Length, in 64 KiB pieces, stopping when the client closes.
        qint64 streamBytes = 0;
    };

    ScriptedOllama();
    ~ScriptedOllama();

    void setReply(const Reply& reply);
    // "http://127.0.0.1:<port>" (no trailing slash).
    QString url() const;
    int requestCount() const;
    // The head (request line and headers) of every request, in order.
    QList<QByteArray> requestHeads() const;
    // Streamed replies: bytes of filler written before the client closed.
    qint64 streamedBytes() const;

    // {"models":[{"name":...},...]}
    static QByteArray modelList(const QStringList& names);

private:
    void serve(LoopbackConnection& connection);

    mutable std::mutex mutex_;
    Reply reply_;
    QList<QByteArray> heads_;
    qint64 streamed_ = 0;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace qln::test
