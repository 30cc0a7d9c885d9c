// The web video device against loopback servers: what it reads is the
// file's bytes wherever the reader seeks, it holds bounded memory, it
// refuses what a server must not get away with, and a read on its own
// thread never waits long for a server that went quiet.
#include <QElapsedTimer>
#include <QtEndian>
#include <QSignalSpy>

#include <atomic>
#include <mutex>

#include "browser/HeldRuns.h"
#include "browser/WebVideoDevice.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

using qln::WebVideoDevice;
using qln::test::Fixtures;
using qln::test::LoopbackConnection;
using qln::test::LoopbackServer;
using qln::test::TestCertificates;
using qln::test::TestEnvironment;
using qln::test::waitForCount;

namespace {

// Starts the device and waits for it to be ready.
bool startsReady(WebVideoDevice& d) {
    QSignalSpy ready(&d, &WebVideoDevice::ready);
    d.start();
    return waitForCount(ready, 1, 10000);
}

// The first `size` bytes of a video file (9 MB of noise, its index first):
// the device's rehearsal opens it as the media player would, reading its
// first 64 KiB whatever its length.
QByteArray videoBytes(qint64 size) {
    static const QByteArray file = [] {
        const QString path = TestEnvironment::makeDir("device-videos") + "/noise.mp4";
        Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=11", "-vf",
                             "noise=alls=100:allf=t+u", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                             "yuv420p", "-movflags", "+faststart", path});
        return Fixtures::readBytes(path);
    }();
    if (file.size() < size) qFatal("the video fixture has %lld bytes", qlonglong(file.size()));
    return file.left(size);
}

// A video file (2.8 MB of noise) with its index after its pictures, as a
// camera or an editor writes it: opening it reads its last bytes.
QByteArray lateIndexVideo() {
    static const QByteArray file = [] {
        const QString path = TestEnvironment::makeDir("device-videos") + "/late.mp4";
        Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10:duration=8", "-vf",
                             "noise=alls=100:allf=t+u", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                             "yuv420p", "-g", "10", path});
        return Fixtures::readBytes(path);
    }();
    return file;
}

// Where the top-level box `type` of an MP4 file begins, and its length; -1 when it has none.
QPair<qint64, qint64> topBox(const QByteArray& file, const QByteArray& type) {
    for (qint64 at = 0; at + 8 <= file.size();) {
        qint64 size = qFromBigEndian<quint32>(file.constData() + at);
        if (size == 1) size = qFromBigEndian<quint64>(file.constData() + at + 8);
        if (file.mid(at + 4, 4) == type) return {at, size};
        if (size < 8) break;
        at += size;
    }
    return {-1, 0};
}

// Serves one file with range requests, records each request's Range, and
// behaves as told: each request past `answered` is taken and never answered;
// the first answer stops after `firstBytes` (then stays silent) when set;
// range requests can be answered with the whole file, as a server that does
// not seek does.
class RangeServer {
public:
    RangeServer(const QByteArray& file, const TestCertificates::Identity* tls = nullptr)
        : file_(file),
          server_(tls ? LoopbackServer([this](LoopbackConnection& c) { serve(c); }, *tls)
                      : LoopbackServer([this](LoopbackConnection& c) { serve(c); })) {
        server_.setConcurrent(true);
    }
    QUrl url() const { return QUrl(server_.url("/clip.mp4")); }
    void answerOnly(int count) { answered_ = count; }
    void cutFirstAfter(qint64 bytes) { firstBytes_ = bytes; }
    void ignoreRanges() { ranges_ = false; }
    // Range requests get another file: this one with `bytes` more at its end.
    void growForRanges(qint64 bytes) { grow_ = bytes; }
    QList<qint64> rangeStarts() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }

private:
    void serve(LoopbackConnection& c) {
        const QByteArray head = c.readHead();
        if (head.isEmpty()) return;
        qint64 from = 0;
        int index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            index = count_++;
            const qsizetype at = head.toLower().indexOf("range: bytes=");
            if (at >= 0) from = head.mid(at + 13, head.indexOf('-', at + 13) - at - 13).toLongLong();
            starts_ << from;
        }
        if (answered_ >= 0 && index >= answered_) {
            c.waitForPeerClose(20000);
            return;
        }
        if (!ranges_) from = 0;
        const QByteArray file = from > 0 ? file_ + QByteArray(grow_, 'x') : file_;
        const QByteArray body = file.mid(from);
        QByteArray reply = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        reply += "Content-Type: video/mp4\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n";
        if (ranges_) reply += "Accept-Ranges: bytes\r\n";
        if (from > 0)
            reply += "Content-Range: bytes " + QByteArray::number(from) + "-" + QByteArray::number(file.size() - 1) +
                     "/" + QByteArray::number(file.size()) + "\r\n";
        reply += "Connection: close\r\n\r\n";
        c.write(reply);
        if (index == 0 && firstBytes_ >= 0) {
            c.write(body.left(firstBytes_));
            c.waitForPeerClose(20000);
            return;
        }
        // In pieces: a reader that stops reading stops the writer.
        for (qint64 at = 0; at < body.size(); at += 64 * 1024)
            if (!c.write(body.mid(at, 64 * 1024))) return;
        c.close();
    }

    QByteArray file_;
    int answered_ = -1;
    qint64 firstBytes_ = -1;
    bool ranges_ = true;
    std::atomic<qint64> grow_{0};
    mutable std::mutex mutex_;
    int count_ = 0;
    QList<qint64> starts_;
    LoopbackServer server_;
};

// Reads `n` bytes at the device's position on a thread of its own, as the
// media back-end's demuxer does.
QByteArray readOnWorker(WebVideoDevice& d, qint64 n) {
    QByteArray out;
    std::unique_ptr<QThread> t(QThread::create([&] {
        while (out.size() < n) {
            const QByteArray part = d.read(n - out.size());
            if (part.isEmpty()) break;
            out += part;
        }
    }));
    t->start();
    while (!t->wait(10)) QCoreApplication::processEvents();
    return out;
}

}  // namespace

class WebVideoDeviceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(TestCertificates::useTrustedCa()); }

    // An HLS playlist is told by its start and a tag only HLS playlists
    // have, never by the server's content type: a plain M3U list of
    // stations starts alike and comes with the same types.
    void tellsAnHlsPlaylist_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("whole");
        QTest::addColumn<int>("told");
        const QByteArray media = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\ns0.ts\n";
        const QByteArray live = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:2.0,\ns7.ts\n";
        const QByteArray stations = "#EXTM3U\n#EXTINF:-1,Radio\nhttp://radio.example/stream\n";
        QTest::addRow("media playlist") << media << false << 1;
        QTest::addRow("live playlist") << live << false << 1;
        QTest::addRow("master, BOM and CRLF")
            << QByteArray("\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=1\r\nv.m3u8\r\n") << false << 1;
        QTest::addRow("stations, whole") << stations << true << 0;
        QTest::addRow("stations, more to come") << stations << false << -1;
        QTest::addRow("stations past the look") << stations + QByteArray(64 * 1024, '#') << false << 0;
        QTest::addRow("only a version tag")
            << QByteArray("#EXTM3U\n#EXT-X-VERSION:3\nhttp://radio.example/s\n") << true << 0;
        QTest::addRow("not a playlist") << QByteArray("<html>") << true << 0;
        QTest::addRow("first bytes only") << QByteArray("#EXT") << false << -1;
        QTest::addRow("video") << QByteArray("\0\0\0\x20" "ftypisom", 12) << false << 0;
    }

    void tellsAnHlsPlaylist() {
        QFETCH(QByteArray, head);
        QFETCH(bool, whole);
        QFETCH(int, told);
        QCOMPARE(WebVideoDevice::isHlsPlaylist(head, whole), told);
    }

    // Held runs: bytes added twice are held once, runs that come to touch
    // become one, and a run is found from any of its bytes.
    void heldRunsJoinAndFind() {
        const QByteArray file = videoBytes(1000);
        qln::HeldRuns runs;
        runs.add(100, file.constData() + 100, 100);  // 100..200
        runs.add(300, file.constData() + 300, 100);  // 300..400
        runs.add(150, file.constData() + 150, 100);  // overlaps the first: 100..250
        QCOMPARE(runs.bytes(), qint64(250));
        qint64 n = 0;
        QVERIFY(!runs.find(99, &n));
        QVERIFY(!runs.find(250, &n));
        QCOMPARE(QByteArray(runs.find(120, &n), 130), file.mid(120, 130));
        QCOMPARE(n, qint64(130));
        runs.add(0, file.constData(), 500);  // fills every gap: one run
        QCOMPARE(runs.bytes(), qint64(500));
        QCOMPARE(QByteArray(runs.find(0, &n), 500), file.left(500));
        QCOMPARE(n, qint64(500));
        runs.clear();
        QVERIFY(!runs.find(0, &n));
    }

    // Reads from the start, a seek far ahead (a range request) and one back
    // into the held first part all give the file's own bytes, and the
    // memory held stays within the first part and the read-ahead window.
    void readsAndSeeksThroughRanges() {
        const QByteArray file = videoBytes(3 * 1024 * 1024);
        RangeServer server(file);
        WebVideoDevice d(server.url(), 5000);
        d.setLimits(64 * 1024, 256 * 1024, 100);
        QVERIFY(startsReady(d));
        QVERIFY(!d.isSequential());
        QCOMPARE(d.size(), file.size());
        QCOMPARE(d.contentType(), QString("video/mp4"));

        QCOMPARE(readOnWorker(d, 500 * 1024), file.left(500 * 1024));
        QVERIFY(d.seek(2 * 1024 * 1024 + 17));
        QCOMPARE(readOnWorker(d, 300 * 1024), file.mid(2 * 1024 * 1024 + 17, 300 * 1024));
        QVERIFY(server.rangeStarts().contains(2 * 1024 * 1024 + 17));
        QVERIFY(d.seek(1000));
        QCOMPARE(readOnWorker(d, 1000), file.mid(1000, 1000));
        QVERIFY(d.seek(file.size() - 10));
        QCOMPARE(readOnWorker(d, 100), file.right(10));
        QVERIFY(d.atEnd());
        // First part, window ahead and behind, and what one pump takes in.
        QVERIFY2(d.heldBytes() <= 64 * 1024 + 256 * 1024 + WebVideoDevice::kBehindBytes + 512 * 1024,
                 qPrintable(QString::number(d.heldBytes())));
    }

    // Opening a file whose index follows its pictures reads the file's end:
    // the device fetches that range before it is ready and holds it, so the
    // media player's open on this thread finds it even once the server
    // answers nothing more.
    void openingHoldsAFarIndex() {
        const QByteArray file = lateIndexVideo();
        const auto [moov, moovSize] = topBox(file, "moov");
        QVERIFY2(moov > WebVideoDevice::kHoldBytes, qPrintable(QString::number(moov)));
        RangeServer server(file);
        server.answerOnly(2);
        WebVideoDevice d(server.url(), 5000);
        const qint64 ahead = 512 * 1024;
        d.setLimits(WebVideoDevice::kHoldBytes, ahead, 1);
        QVERIFY(startsReady(d));
        QCOMPARE(server.rangeStarts(), (QList<qint64>{0, moov}));
        QVERIFY(d.seek(moov));
        QCOMPARE(d.read(moovSize), file.mid(moov, moovSize));
        QVERIFY(d.atEnd());
        // The first part, the index, and the window: the reader is at the
        // end now, so the fetch from the start runs on to it and keeps what
        // lies behind the reader, as for any reader. What is held stays
        // within that however far the fetch has come when it is looked at.
        // The window is cut in steps of up to 512 KiB.
        const qint64 bound = WebVideoDevice::kHoldBytes + moovSize + ahead + WebVideoDevice::kBehindBytes + 512 * 1024;
        QVERIFY2(d.heldBytes() <= bound, qPrintable(QString::number(d.heldBytes())));
        QTest::qWait(300);
        QVERIFY2(d.heldBytes() <= bound, qPrintable(QString::number(d.heldBytes())));
    }

    // What opening holds has a limit: a file that needs more fails, with
    // the reason.
    void openingHoldsNoMoreThanItsLimit() {
        RangeServer server(lateIndexVideo());
        WebVideoDevice d(server.url(), 5000);
        d.setLimits(16 * 1024, 512 * 1024, 100, 32 * 1024);
        QSignalSpy ready(&d, &WebVideoDevice::ready);
        QSignalSpy failed(&d, &WebVideoDevice::failed);
        d.start();
        QVERIFY(waitForCount(failed, 1, 10000));
        QCOMPARE(failed.first().at(0).toString(), QString("Opening the file needs more than 32 KiB of it held"));
        QCOMPARE(ready.count(), 0);
    }

    // Opening and a seek share one limit with the windows: given what
    // opening keeps and a little more, a seek that reads more than that
    // fails (each had a limit of its own, and together they held twice
    // it), and what the device holds never passes the limit.
    void openingAndASeekShareOneLimit() {
        const QByteArray file = lateIndexVideo();
        RangeServer server(file);
        const qint64 hold = 64 * 1024;
        const qint64 ahead = 256 * 1024;
        qint64 openKept = 0;
        qint64 bothKept = 0;
        {
            WebVideoDevice d(server.url(), 5000);
            d.setLimits(hold, ahead, 100);
            QSignalSpy ready(&d, &WebVideoDevice::ready);
            QSignalSpy prepared(&d, &WebVideoDevice::seekPrepared);
            d.start();
            QVERIFY(waitForCount(ready, 1, 10000));
            openKept = d.keptBytes();
            d.prepareSeek(5000);
            QVERIFY(waitForCount(prepared, 1, 10000));
            bothKept = d.keptBytes();
        }
        QVERIFY2(openKept > 0 && bothKept > openKept + 8 * 1024,
                 qPrintable(QString("%1 %2").arg(openKept).arg(bothKept)));
        const qint64 limit = WebVideoDevice::windowShare(hold, ahead) + openKept + 4 * 1024;
        WebVideoDevice d(server.url(), 5000);
        d.setLimits(hold, ahead, 100, limit);
        QSignalSpy ready(&d, &WebVideoDevice::ready);
        QSignalSpy prepared(&d, &WebVideoDevice::seekPrepared);
        d.start();
        QVERIFY(waitForCount(ready, 1, 10000));
        QCOMPARE(d.keptBytes(), openKept);
        d.prepareSeek(5000);
        QElapsedTimer clock;
        clock.start();
        qint64 most = 0;
        while (prepared.isEmpty() && clock.elapsed() < 10000) {
            most = qMax(most, d.heldBytes());
            QTest::qWait(1);
        }
        QCOMPARE(prepared.count(), 1);
        QVERIFY2(d.keptBytes() <= openKept + 4 * 1024, qPrintable(QString::number(d.keptBytes())));
        QVERIFY2(most <= limit && d.heldBytes() <= limit, qPrintable(QString("%1 of %2").arg(most).arg(limit)));
    }

    // A reader that stops reading: the fetch waits too, memory stays capped.
    void stoppedReaderCapsMemory() {
        const QByteArray file = videoBytes(8 * 1024 * 1024);
        RangeServer server(file);
        WebVideoDevice d(server.url(), 5000);
        d.setLimits(64 * 1024, 512 * 1024, 100);
        QVERIFY(startsReady(d));
        QTest::qWait(500);
        // The first part, and the window ahead of the 64 KiB opening read.
        QVERIFY2(d.heldBytes() <= 64 * 1024 + 64 * 1024 + 512 * 1024, qPrintable(QString::number(d.heldBytes())));
        QCOMPARE(readOnWorker(d, file.size()), file);
    }

    void failuresBeforeReady_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("prefix");
        QTest::addRow("silent") << "silent"
                                << "No answer from the server for 1 s";
        QTest::addRow("headers, then nothing") << "headers"
                                               << "No answer from the server for 1 s";
        QTest::addRow("error status") << "404"
                                      << "The server replied: 404 Not Found";
        QTest::addRow("short body") << "short"
                                    << "The server closed the connection after 1000 of 5000 bytes";
        QTest::addRow("300") << "300"
                             << "The server replied: 300 Multiple Choices";
        QTest::addRow("304") << "304"
                             << "The server replied: 304 Not Modified";
        QTest::addRow("301 with nowhere to go") << "301"
                                                << "The server replied: 301 Moved Permanently";
        QTest::addRow("untrusted certificate") << "untrusted"
                                               << "the server's TLS certificate was refused: ";
        QTest::addRow("certificate for another name") << "otherName"
                                                      << "the server's TLS certificate was refused: ";
    }

    void failuresBeforeReady() {
        QFETCH(QString, kind);
        QFETCH(QString, prefix);
        const TestCertificates& certs = TestCertificates::instance();
        LoopbackServer::Handler handler = [kind](LoopbackConnection& c) {
            c.readHead();
            if (kind == "headers") c.write("HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n");
            if (kind == "404") c.write("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno\n");
            if (kind == "300") c.write("HTTP/1.1 300 Multiple Choices\r\nContent-Length: 3\r\n\r\nab\n");
            if (kind == "304") c.write("HTTP/1.1 304 Not Modified\r\n\r\n");
            if (kind == "301") c.write("HTTP/1.1 301 Moved Permanently\r\nContent-Length: 0\r\n\r\n");
            if (kind == "short") {
                c.write("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + QByteArray(1000, 'x'));
                c.close();
                return;
            }
            c.waitForPeerClose(10000);
        };
        std::unique_ptr<LoopbackServer> server;
        if (kind == "untrusted")
            server = std::make_unique<LoopbackServer>(handler, certs.untrusted);
        else if (kind == "otherName")
            server = std::make_unique<LoopbackServer>(handler, certs.otherName);
        else
            server = std::make_unique<LoopbackServer>(handler);
        // Answers end the open at once; only silence waits for the limit.
        const bool answered = kind.startsWith("3");
        WebVideoDevice d{QUrl(server->url("/clip.mp4")), answered ? 20000 : 1000};
        QSignalSpy ready(&d, &WebVideoDevice::ready);
        QSignalSpy failed(&d, &WebVideoDevice::failed);
        d.start();
        QVERIFY(waitForCount(failed, 1, qln::test::scaledMs(answered ? 3000 : 10000)));
        const QString message = failed.first().at(0).toString();
        QVERIFY2(message.startsWith(prefix), qPrintable(message));
        QCOMPARE(ready.count(), 0);
        QVERIFY(!d.isOpen());
        // The server's side of a refused handshake may end after the device
        // has already said so.
        if (server->isTls())
            QVERIFY(qln::test::waitUntil([&] { return server->connectionCount() == 0 || server->tlsFailures() >= 1; },
                                         qln::test::scaledMs(5000)));
    }

    // A trusted server over https serves like any other.
    void trustedHttps() {
        const QByteArray file = videoBytes(200 * 1024);
        RangeServer server(file, &TestCertificates::instance().localhost);
        WebVideoDevice d(server.url(), 5000);
        QVERIFY(startsReady(d));
        QCOMPARE(readOnWorker(d, file.size()), file);
    }

    // On its own thread (the window's) a read for bytes a silent server
    // owes fails after a moment; a seek the server will not answer, too.
    void ownThreadReadsWaitOnlyAMoment() {
        const QByteArray file = videoBytes(1024 * 1024);
        RangeServer server(file);
        server.cutFirstAfter(100 * 1024);
        server.answerOnly(1);
        WebVideoDevice d(server.url(), 20000);
        d.setLimits(64 * 1024, 512 * 1024, 100);
        QVERIFY(startsReady(d));
        QCOMPARE(d.read(64 * 1024), file.left(64 * 1024));
        QVERIFY(qln::test::waitUntil([&] { return d.bytesAvailable() == 36 * 1024; }));
        QCOMPARE(d.read(36 * 1024), file.mid(64 * 1024, 36 * 1024));
        char byte;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(d.read(&byte, 1), qint64(-1));
        QVERIFY2(clock.elapsed() < qln::test::scaledMs(250), qPrintable(QString::number(clock.elapsed())));
        // Far ahead: the range request meets silence.
        QVERIFY(d.seek(900 * 1024));
        clock.restart();
        QCOMPARE(d.read(&byte, 1), qint64(-1));
        QVERIFY2(clock.elapsed() < qln::test::scaledMs(250), qPrintable(QString::number(clock.elapsed())));
        // What is held still reads.
        QVERIFY(d.seek(10));
        QCOMPARE(d.read(10), file.mid(10, 10));
    }

    // A server that ignores a range request sends the file from its start:
    // that is no answer for a seek.
    void rangeIgnoredFailsTheSeek() {
        const QByteArray file = videoBytes(2 * 1024 * 1024);
        RangeServer server(file);
        WebVideoDevice d(server.url(), 5000);
        d.setLimits(64 * 1024, 128 * 1024, 100);
        QVERIFY(startsReady(d));
        server.ignoreRanges();
        QVERIFY(d.seek(1500 * 1024));
        QCOMPARE(readOnWorker(d, 100), QByteArray());
    }

    // A range answer of another length than the first answer's is from
    // another file (replaced on the server meanwhile): opening fails when
    // the rehearsal needs it, a seek's read once the media player has the
    // device.
    void aRangeOfAnotherFileIsAnError() {
        const QByteArray file = lateIndexVideo();
        {
            RangeServer server(file);
            server.growForRanges(1000);
            WebVideoDevice d(server.url(), 5000);
            // The fetch from the start stops well before the index.
            d.setLimits(64 * 1024, 256 * 1024, 100);
            QSignalSpy failed(&d, &WebVideoDevice::failed);
            d.start();
            QVERIFY(waitForCount(failed, 1, 10000));
            QCOMPARE(failed.first().at(0).toString(),
                     QString("The file on the server changed while it was read (%1 bytes, then %2)")
                         .arg(file.size())
                         .arg(file.size() + 1000));
        }
        const QByteArray early = videoBytes(3 * 1024 * 1024);
        RangeServer server(early);
        WebVideoDevice d(server.url(), 5000);
        d.setLimits(64 * 1024, 256 * 1024, 100);
        QVERIFY(startsReady(d));
        server.growForRanges(1000);
        QVERIFY(d.seek(2 * 1024 * 1024));
        QCOMPARE(readOnWorker(d, 100), QByteArray());
    }

    // Closing with a reader waiting on another thread lets it go at once.
    void closeEndsAWaitingRead() {
        const QByteArray file = videoBytes(1024 * 1024);
        RangeServer server(file);
        server.cutFirstAfter(100 * 1024);
        WebVideoDevice d(server.url(), 20000);
        d.setLimits(64 * 1024, 512 * 1024, 100);
        QVERIFY(startsReady(d));
        QVERIFY(d.seek(100 * 1024));
        qint64 got = 0;
        std::unique_ptr<QThread> t(QThread::create([&] {
            char b;
            got = d.read(&b, 1);
        }));
        t->start();
        QTest::qWait(200);
        QElapsedTimer clock;
        clock.start();
        d.interruptReads();
        QVERIFY(t->wait(qln::test::scaledMs(2000)));
        QCOMPARE(got, qint64(-1));
        d.close();
        QVERIFY(clock.elapsed() < qln::test::scaledMs(2000));
    }
};

QLN_TEST_MAIN(WebVideoDeviceTest)
#include "WebVideoDeviceTest.moc"
