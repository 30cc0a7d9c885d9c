/*
 * Turns a Stream into the exact bytes a radio server would send and wraps them in handlers for
 * LoopbackServer. serve() and send() share one path: head() and preparedBody() build the bytes,
 * then sendPrepared() writes them in chunks. The server closes a connection when its handler
 * returns, so a drop is simply a shortened body.
 */
#include "support/IcyStreamScript.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <memory>

#include "support/Fixtures.h"
#include "support/TestEnvironment.h"

namespace qln::test {

QByteArray IcyStreamScript::mp3Tone(double seconds) {
    const QString path =
        QDir(TestEnvironment::makeDir("icy_stream_script")).filePath(QString("tone-%1s.mp3").arg(seconds, 0, 'f', 2));
    const QString tone = QString("aevalsrc=0.5*sin(2*PI*1000*t):s=44100:d=%1").arg(seconds, 0, 'f', 2);
    if (!Fixtures::runFfmpeg({"-f", "lavfi", "-i", tone, "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", path}))
        return {};
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray IcyStreamScript::head(const Stream& s) {
    QByteArray h = s.statusLine + "\r\n";
    h += "Content-Type: " + s.contentType + "\r\n";
    h += "icy-name: " + s.name + "\r\nicy-br: 128\r\n";
    if (s.metaint > 0) h += "icy-metaint: " + QByteArray::number(s.metaint) + "\r\n";
    h += s.extraHeaders;
    h += "\r\n";
    return h;
}

// Adds no length byte; body() puts that in front. 16 bytes stay 16, 17 become 32, and empty text
// stays empty.
QByteArray IcyStreamScript::metaBlock(const QByteArray& text) {
    QByteArray b = text;
    if (b.size() % 16) b.append(16 - b.size() % 16, '\0');
    return b;
}

QByteArray IcyStreamScript::body(const Stream& s) {
    if (s.metaint <= 0) return s.audio;
    QByteArray out;
    out.reserve(s.audio.size() + s.audio.size() / s.metaint * 32);
    int block = 0;
    for (qint64 pos = 0; pos < s.audio.size(); pos += s.metaint) {
        out += s.audio.mid(pos, s.metaint);
        // A partial last interval gets no block: 10 audio bytes with metaint 4 go out as 4, block,
        // 4, block, 2.
        if (pos + s.metaint > s.audio.size()) break;
        const QByteArray meta = block < s.metaBlocks.size() ? s.metaBlocks[block] : QByteArray();
        ++block;
        // The length byte counts units of 16, so 32 bytes are announced as 2. A block must be a
        // multiple of 16 and at most 255 * 16 = 4080 bytes.
        out += char(meta.size() / 16);
        out += meta;
    }
    return out;
}

namespace {
void sendPrepared(LoopbackConnection& c, const QByteArray& h, const QByteArray& b, const IcyStreamScript::Stream& s) {
    if (!c.write(h)) return;
    // chunk must be above 0, or pos would not advance.
    for (qint64 pos = 0; pos < b.size(); pos += s.chunk)
        if (!c.write(b.mid(pos, s.chunk))) return;
    if (s.stallAtEnd) c.waitForPeerClose(30000);
}

QByteArray preparedBody(const IcyStreamScript::Stream& s) {
    QByteArray b = IcyStreamScript::body(s);
    // The count includes metadata bytes but not the head; 0 sends the head alone.
    if (s.dropAfter >= 0) b.truncate(int(s.dropAfter));
    return b;
}
}  // namespace

LoopbackServer::Handler IcyStreamScript::serve(const Stream& s) {
    const QByteArray h = head(s);
    const QByteArray b = preparedBody(s);
    return [h, b, s](LoopbackConnection& c) {
        if (c.readHead().isEmpty()) return;
        sendPrepared(c, h, b, s);
    };
}

void IcyStreamScript::send(LoopbackConnection& connection, const Stream& s) {
    sendPrepared(connection, head(s), preparedBody(s), s);
}

LoopbackServer::Handler IcyStreamScript::sequence(const QList<LoopbackServer::Handler>& handlers) {
    // Shared so that copies of the handler count together, atomic for concurrent connections. Two
    // handlers serve connections 0, 1, 2 as 0, 1, 1; the list must not be empty.
    auto next = std::make_shared<std::atomic<int>>(0);
    return [handlers, next](LoopbackConnection& c) {
        const int i = std::min(next->fetch_add(1), int(handlers.size()) - 1);
        handlers[i](c);
    };
}

LoopbackServer::Handler IcyStreamScript::raw(const QByteArray& bytes) {
    return [bytes](LoopbackConnection& c) {
        if (c.readHead().isEmpty()) return;
        c.write(bytes);
    };
}

}  // namespace qln::test
