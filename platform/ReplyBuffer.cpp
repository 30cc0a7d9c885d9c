#include "platform/ReplyBuffer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "platform/QueuedCall.h"

namespace qln {

void ReplyBuffer::holdWindow(QNetworkReply* reply, qint64 windowBytes) {
    bound(reply, windowBytes);
}

ReplyBuffer* ReplyBuffer::holdWhole(QNetworkReply* reply, qint64 windowBytes) {
    bound(reply, windowBytes);
    return new ReplyBuffer(reply);
}

ReplyBuffer::ReplyBuffer(QNetworkReply* reply) : QObject(reply), reply_(reply) {
    reply->startTransaction();
    connect(reply, &QNetworkReply::readyRead, this, &ReplyBuffer::onReadyRead);
    // Before finished(), which the network manager's own finished() follows.
    connect(reply, &QNetworkReply::readChannelFinished, this, &ReplyBuffer::onEnded);
}

void ReplyBuffer::bound(QNetworkReply* reply, qint64 bytes) {
    reply->setReadBufferSize(bytes);
    // A request with a body (a POST) is started on the next turn of the event
    // loop, and only then is the network thread's side of the reply there to
    // hear of its buffer: what was set before is lost. The bound is told again
    // on that turn, queued right behind the start, before a byte can come.
    // Whatever the buffer is by then (a reader may have set its own) holds.
    if (reply->operation() == QNetworkAccessManager::GetOperation ||
        reply->operation() == QNetworkAccessManager::HeadOperation)
        return;
    QueuedCall::post(reply, [reply] { reply->setReadBufferSize(reply->readBufferSize()); });
}

void ReplyBuffer::onReadyRead() {
    // Reading frees the window, which is what lets the network layer go on;
    // the transaction keeps every byte for the reader.
    char scratch[16384];
    for (qint64 n; (n = reply_->read(scratch, sizeof scratch)) > 0;) received_ += n;
}

void ReplyBuffer::onEnded() {
    if (reply_->isTransactionStarted()) reply_->rollbackTransaction();
}

}  // namespace qln
