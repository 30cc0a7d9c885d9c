#pragma once

#include <QByteArray>
#include <QList>

#include "support/LoopbackServer.h"

namespace qln::test {

// Scripts for LoopbackServer that play an ICY/HTTP radio server: the
// response head, audio with in-stream metadata blocks every metaint bytes,
// and the faults a real server rarely shows (a drop after N bytes, a stall).
class IcyStreamScript {
public:
    struct Stream {
        QByteArray statusLine = "ICY 200 OK";
        QByteArray contentType = "audio/mpeg";
        QByteArray name = "Loopback FM";  // icy-name
        QByteArray extraHeaders;          // whole lines, each ending "\r\n"
        QByteArray audio;
        int metaint = 0;
        // Metadata blocks (as they go on the wire, padding included), one
        // after each metaint audio bytes in turn; an empty block is sent as
        // the length byte 0. After the list runs out, every block is empty.
        QList<QByteArray> metaBlocks;
        qint64 dropAfter = -1;    // close after this many body bytes
        bool stallAtEnd = false;  // keep the connection open, silent, after the body
        int chunk = 4096;         // bytes per write
    };

    // An MP3 tone (1 kHz at half scale, stereo, 44.1 kHz, 128 kbit/s) of the
    // given length, made with the ffmpeg program, as a stream's audio; empty
    // when ffmpeg failed.
    static QByteArray mp3Tone(double seconds);
    // The response head of a stream.
    static QByteArray head(const Stream& stream);
    // The audio with the metadata blocks interleaved as a server sends it.
    static QByteArray body(const Stream& stream);
    // A metadata block: text padded with NULs to a multiple of 16 bytes.
    static QByteArray metaBlock(const QByteArray& text);
    // Reads the request and sends the stream.
    static LoopbackServer::Handler serve(const Stream& stream);
    // Sends the stream on a connection whose request was already read (by a
    // handler that answers several paths).
    static void send(LoopbackConnection& connection, const Stream& stream);
    // Each connection in turn gets the next handler; the last one repeats.
    static LoopbackServer::Handler sequence(const QList<LoopbackServer::Handler>& handlers);
    // Reads the request and sends raw bytes, then closes.
    static LoopbackServer::Handler raw(const QByteArray& bytes);
};

}  // namespace qln::test
