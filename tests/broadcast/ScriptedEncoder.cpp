/*
 * Answers HTTP requests on loopback with whatever a test scripts, and keeps a copy of each request
 * for later checks. The handler runs on the server's thread: it reads the head, then the body if a
 * length is given, stores the request and only then calls the script. The stored list is shared
 * with the test's thread, so both sides take the mutex.
 */
#include "ScriptedEncoder.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include "broadcast/BroadcasterLink.h"
#include "support/SignalWait.h"

namespace qln::test {

bool checkAndWait(BroadcasterLink& link) {
    // The spy must exist before the check starts, or an answer given at once would be missed.
    QSignalSpy done(&link, &BroadcasterLink::statusChecked);
    link.checkStatus();
    return waitForCount(done, 1, 20000) && done.last().at(0).toBool();
}

bool hasLinkLine(const QString& text, const QString& line) {
    return line.isEmpty() ? !text.contains("[BroadcasterLink]") : text.contains(line);
}

ScriptedEncoder::ScriptedEncoder(Script script, const TestCertificates::Identity* tls) {
    auto handler = [this, script](LoopbackConnection& c) {
        QByteArray request = c.readHead();
        static const QRegularExpression lengthLine("\\r\\nContent-Length: *(\\d+)\\r\\n",
                                                   QRegularExpression::CaseInsensitiveOption);
        const auto m = lengthLine.match(QString::fromLatin1(request));
        if (m.hasMatch()) request += c.read(m.captured(1).toLongLong());
        {
            // The lock covers only the append. A script may wait for a long time, and requests()
            // must still get through meanwhile.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_ << request;
        }
        if (script) script(c, request);
    };
    // The server is created last, when the handler it may call at once is complete.
    server_ = tls ? std::make_unique<LoopbackServer>(handler, *tls) : std::make_unique<LoopbackServer>(handler);
}

// The caller owns the returned object.
ScriptedEncoder* ScriptedEncoder::replying(const QByteArray& reply, const TestCertificates::Identity* tls) {
    return new ScriptedEncoder([reply](LoopbackConnection& c, const QByteArray&) { c.write(reply); }, tls);
}

QByteArray ScriptedEncoder::ok(const QByteArray& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

QList<QByteArray> ScriptedEncoder::requests() const {
    // A deep copy: a list shared with the server thread would be detached
    // there with relaxed reference counts, which ThreadSanitizer reports.
    std::lock_guard<std::mutex> lock(mutex_);
    QList<QByteArray> copy;
    copy.reserve(requests_.size());
    for (const QByteArray& r : requests_) copy.append(QByteArray(r.constData(), r.size()));
    return copy;
}

}  // namespace qln::test
