#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>

#include <mutex>

#include "browser/RtmpIoDevice.h"
#include "platform/AppPaths.h"
#include "platform/ProgramSearch.h"
#include "support/ChildProcessSupport.h"
#include "support/FakePrograms.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"

using qln::RtmpIoDevice;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::Fixtures;
using qln::test::LoopbackConnection;
using qln::test::LoopbackServer;
using qln::test::StderrCapture;
using qln::test::TestCertificates;
using qln::test::TestEnvironment;
using qln::test::waitUntil;

Q_DECLARE_METATYPE(FakeBehaviour)

namespace {

const QString kEmDash = QString::fromUtf8("\u2014");
constexpr int kPacket = 188;

// `count` transport packets: sync byte, then the packet's index (4 bytes, big endian).
QByteArray packets(int count) {
    QByteArray out(count * kPacket, '\x55');
    for (int i = 0; i < count; ++i) {
        char* p = out.data() + i * kPacket;
        p[0] = 0x47;
        for (int b = 0; b < 4; ++b) p[1 + b] = char((i >> (24 - 8 * b)) & 0xff);
    }
    return out;
}

int packetIndex(const QByteArray& bytes, qsizetype at) {
    int v = 0;
    for (int b = 0; b < 4; ++b) v = (v << 8) | quint8(bytes[at + 1 + b]);
    return v;
}

// True when every packet of `bytes` starts with the sync byte.
bool synced(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() % kPacket != 0) return false;
    for (qsizetype i = 0; i < bytes.size(); i += kPacket)
        if (bytes[i] != 0x47) return false;
    return true;
}

// Reads what the device hands out until `done` holds (or the time is up).
QByteArray drain(RtmpIoDevice& d, const std::function<bool(const QByteArray&)>& done, int timeoutMs = 20000) {
    QByteArray all;
    waitUntil(
        [&] {
            all += d.read(64 * 1024);
            return done(all);
        },
        timeoutMs);
    return all;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString makeWebm(const QString& dir) {
    const QString out = dir + "/clip.webm";
    if (!Fixtures::runFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
                              "sine=frequency=440:duration=3", "-c:v", "libvpx", "-b:v", "200k", "-c:a", "libopus",
                              out}))
        return {};
    return out;
}

}  // namespace

class RtmpIoDeviceTest : public QObject {
    Q_OBJECT
private slots:
    void dropsWholeOldPackets_data();
    void dropsWholeOldPackets();
    void argumentsReadOnlyAndSignalOrder();
    void readsWhatIsBuffered();
    void readsFromThePipeWithoutTheEventLoop();
    void capKeepsTheNewestPacketsInStep();
    void exits_data();
    void exits();
    void startFailures();
    void logLeavesTheKeyOut();
    void realFfmpegTurnsWebmIntoTransportStream();
    void realFfmpegPullsRtmp();
    void realFfmpegVerifiesTlsServers_data();
    void realFfmpegVerifiesTlsServers();
    void rtmpsLoginIsRefused_data();
    void rtmpsLoginIsRefused();
};

void RtmpIoDeviceTest::dropsWholeOldPackets_data() {
    QTest::addColumn<qint64>("buffered");
    QTest::addColumn<qint64>("incoming");
    QTest::addColumn<qint64>("dropped");
    const qint64 MiB = 1024 * 1024;
    QTest::newRow("fits") << 5 * MiB << 3 * MiB << qint64(0);
    QTest::newRow("exactly the cap") << 6 * MiB << 2 * MiB << qint64(0);
    // Half of 6 MiB is 16,732.6 packets: 16,732 whole ones go.
    QTest::newRow("6 MiB + 3 MiB") << 6 * MiB << 3 * MiB << qint64(16732 * kPacket);
    QTest::newRow("odd size") << qint64(8 * MiB - 5) << qint64(10) << qint64((8 * MiB - 5) / 2 / kPacket * kPacket);
    // Half of 1 MiB is 2,788 whole packets; 8,368 more (some of the chunk's own) bring it under the cap.
    QTest::newRow("chunk larger than the room") << MiB << 9 * MiB << qint64((2788 + 8368) * kPacket);
    QTest::newRow("chunk alone over the cap")
        << qint64(0) << 9 * MiB << qint64((MiB + kPacket - 1) / kPacket * kPacket);
}

void RtmpIoDeviceTest::dropsWholeOldPackets() {
    QFETCH(qint64, buffered);
    QFETCH(qint64, incoming);
    QFETCH(qint64, dropped);
    QCOMPARE(RtmpIoDevice::bytesToDrop(buffered, incoming, RtmpIoDevice::kMaxBufferBytes), dropped);
}

void RtmpIoDeviceTest::argumentsReadOnlyAndSignalOrder() {
    // More than ffmpeg's pipe holds: every byte still comes before the exit.
    const QByteArray data = packets(20000);
    FakePrograms fakes;
    FakeBehaviour b;
    b.outFile = Fixtures::writeBytes(fakes.dir(), "stream.ts", data);
    const QString ffmpeg = fakes.add("ffmpeg", b);
    RtmpIoDevice d("rtmp://host/live/key", ffmpeg);
    QStringList order;
    connect(&d, &RtmpIoDevice::ffmpegStarted, [&] { order << "started"; });
    connect(&d, &QIODevice::readyRead, [&] {
        if (order.isEmpty() || order.last() != "data") order << "data";
    });
    connect(&d, &RtmpIoDevice::ffmpegExited, [&](int code) { order << QString("exited %1").arg(code); });
    QSignalSpy errors(&d, &RtmpIoDevice::ffmpegError);

    QVERIFY(d.open(QIODevice::ReadWrite));
    QVERIFY(d.isReadable());
    QVERIFY(!d.isWritable());
    QVERIFY(d.isSequential());
    QCOMPARE(d.write("x"), qint64(-1));
    QVERIFY(waitUntil([&] { return order.contains("exited 0"); }));
    QCOMPARE(order, (QStringList{"started", "data", "exited 0"}));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(d.bytesAvailable(), qint64(data.size()));
    QCOMPARE(d.readAll(), data);
    QCOMPARE(d.read(10), QByteArray());  // drained: 0, not an error
    QCOMPARE(fakes.calls("ffmpeg").value(0),
             (QStringList{"-loglevel", "error", "-protocol_whitelist",
                          "file,http,https,tcp,tls,crypto,httpproxy,rtmp,rtmps,rtmpe,rtmpt,rtmpte,ffrtmpcrypt,"
                          "ffrtmphttp",
                          "-i", "rtmp://host/live/key", "-c:v", "libx264", "-preset", "ultrafast", "-tune",
                          "zerolatency", "-c:a", "aac", "-f", "mpegts", "pipe:1"}));
}

void RtmpIoDeviceTest::readsWhatIsBuffered() {
    FakePrograms fakes;
    RtmpIoDevice quiet("rtmp://host/live/key", fakes.add("ffmpeg-quiet", FakeBehaviour::hanging()));
    QVERIFY(quiet.open(QIODevice::ReadOnly));
    char c;
    QCOMPARE(quiet.read(&c, 1), qint64(0));  // nothing yet is not the end
    QCOMPARE(quiet.bytesAvailable(), qint64(0));

    FakeBehaviour ten;
    ten.out = "0123456789";
    ten.ending = FakeBehaviour::Hang;
    RtmpIoDevice d("rtmp://host/live/key", fakes.add("ffmpeg-ten", ten));
    QVERIFY(d.open(QIODevice::ReadOnly));
    QVERIFY(waitUntil([&] { return d.bytesAvailable() == 10; }));
    QCOMPARE(d.read(4), QByteArray("0123"));
    QCOMPARE(d.bytesAvailable(), qint64(6));
    QCOMPARE(d.read(100), QByteArray("456789"));
    QCOMPARE(d.read(100), QByteArray());
    QVERIFY(waitUntil([&] { return fakes.running() == 2; }));
    QElapsedTimer t;
    t.start();
    d.close();
    quiet.close();
    QVERIFY(t.elapsed() < 2 * RtmpIoDevice::kStopWaitMs);
    QCOMPARE(fakes.running(), 0);
    QVERIFY(!d.isOpen());
}

void RtmpIoDeviceTest::readsFromThePipeWithoutTheEventLoop() {
    FakePrograms fakes;
    FakeBehaviour ten;
    ten.out = "0123456789";
    ten.ending = FakeBehaviour::Hang;
    const QString ffmpeg = fakes.add("ffmpeg", ten);
    const auto openFds = [] { return QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(); };
    const qsizetype fdsBefore = openFds();
    RtmpIoDevice d("rtmp://host/live/key", ffmpeg);
    QVERIFY(d.open(QIODevice::ReadOnly));
    // No event loop runs: what ffmpeg wrote is counted and read where it lies.
    QVERIFY(qln::test::pollUntil([&] { return d.bytesAvailable() == 10; }, 10000, 5));
    QCOMPARE(d.read(4), QByteArray("0123"));
    QCOMPARE(d.bytesAvailable(), qint64(6));
    QCOMPARE(d.read(100), QByteArray("456789"));
    QCOMPARE(d.read(100), QByteArray());
    d.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(fakes.running(), 0);
    QCOMPARE(openFds(), fdsBefore);  // the closed device holds no end of the pipe
}

void RtmpIoDeviceTest::capKeepsTheNewestPacketsInStep() {
    const int count = 4000;
    FakePrograms fakes;
    FakeBehaviour b;
    b.outFile = Fixtures::writeBytes(fakes.dir(), "stream.ts", packets(count));
    RtmpIoDevice d("rtmp://host/live/key", fakes.add("ffmpeg", b));
    const qint64 cap = 64 * kPacket;
    d.setBufferLimits(1024, cap);
    QSignalSpy exited(&d, &RtmpIoDevice::ffmpegExited);
    QVERIFY(d.open(QIODevice::ReadOnly));
    // A reader that is one partial packet in, then falls behind.
    QVERIFY(waitUntil([&] { return d.bytesAvailable() >= 100; }));
    const QByteArray first = d.read(100);
    QCOMPARE(first.at(0), char(0x47));
    QVERIFY(qln::test::waitForCount(exited, 1, 10000));  // it may have ended already
    const QByteArray rest = d.readAll();
    QVERIFY2(rest.size() < count * kPacket - 100, "old data was dropped");
    // The reader finishes its packet, then every packet is whole, in order,
    // ending with the newest.
    QCOMPARE((rest.size() + 100) % kPacket, 0);
    const QByteArray whole = rest.mid(kPacket - 100);
    QVERIFY(synced(whole));
    QCOMPARE(packetIndex(whole, whole.size() - kPacket), count - 1);
    const int firstKept = packetIndex(whole, 0);
    for (qsizetype at = 0; at < whole.size(); at += kPacket)
        QCOMPARE(packetIndex(whole, at), firstKept + int(at / kPacket));
}

void RtmpIoDeviceTest::exits_data() {
    QTest::addColumn<FakeBehaviour>("fake");
    QTest::addColumn<QStringList>("errors");  // prefixes, in order
    QTest::addColumn<int>("exitCode");        // -1: any

    FakeBehaviour ok;
    FakeBehaviour ended;
    ended.exitCode = 1;
    FakeBehaviour refused;
    refused.err = "rtmp://user:pw@127.0.0.1:1935/live/secretkey: Connection refused\n";
    refused.exitCode = 2;
    const FakeBehaviour crash = FakeBehaviour::crashing();
    QTest::newRow("exit 0") << ok << QStringList{} << 0;
    QTest::newRow("exit 1, empty stderr") << ended << QStringList{"ffmpeg exited with code 1: stream ended"} << 1;
    QTest::newRow("exit 2, stderr with the address")
        << refused << QStringList{"ffmpeg exited with code 2: rtmp://127.0.0.1:1935/live/***: Connection refused"} << 2;
    QTest::newRow("crash") << crash << QStringList{"ffmpeg process crashed", "ffmpeg exited with code "} << -1;
}

void RtmpIoDeviceTest::exits() {
    QFETCH(FakeBehaviour, fake);
    QFETCH(QStringList, errors);
    QFETCH(int, exitCode);
    FakePrograms fakes;
    RtmpIoDevice d("rtmp://user:pw@127.0.0.1:1935/live/secretkey", fakes.add("ffmpeg", fake));
    QSignalSpy errorSpy(&d, &RtmpIoDevice::ffmpegError);
    QSignalSpy exited(&d, &RtmpIoDevice::ffmpegExited);
    StderrCapture capture;
    QVERIFY(d.open(QIODevice::ReadOnly));
    QVERIFY(qln::test::waitForCount(exited, 1, 10000));  // it may have ended already
    QTest::qWait(50);
    const QString log = capture.text();
    QVERIFY2(log.contains("[RtmpIoDevice] ffmpeg exited code="), qPrintable(log));
    QVERIFY(!log.contains("secretkey") && !log.contains("pw@"));
    if (exitCode >= 0) QCOMPARE(exited.at(0).at(0).toInt(), exitCode);
    QCOMPARE(errorSpy.count(), errors.size());
    for (int i = 0; i < errors.size(); ++i)
        QVERIFY2(errorSpy.at(i).at(0).toString().startsWith(errors[i]), qPrintable(errorSpy.at(i).at(0).toString()));
    QVERIFY(d.isOpen());  // stays open after the end; reads return 0
    QCOMPARE(d.read(10), QByteArray());
}

void RtmpIoDeviceTest::startFailures() {
    FakePrograms fakes;
    const QString notRunnable = fakes.addNotExecutable("ffmpeg");
    const QString cwd = TestEnvironment::makeDir("cwd-ffmpeg");
    QFile::copy(fakes.add("planted", FakeBehaviour()), cwd + "/ffmpeg");
    const QString saved = QDir::currentPath();
    QDir::setCurrent(cwd);
    struct Case {
        QString path;
        QStringList errors;
    };
    const QList<Case> cases{
        {fakes.dir() + "/missing", {"ffmpeg not found at: " + fakes.dir() + "/missing"}},
        // A bare name is never looked up in the working directory.
        {"ffmpeg", {"ffmpeg not found at: ffmpeg"}},
        {notRunnable,
         {"ffmpeg failed to start " + kEmDash + " check path: " + notRunnable,
          "ffmpeg failed to start within 5 seconds"}},
    };
    for (const Case& c : cases) {
        RtmpIoDevice d("rtmp://host/live/key", c.path);
        QSignalSpy errors(&d, &RtmpIoDevice::ffmpegError);
        StderrCapture capture;
        QVERIFY2(!d.open(QIODevice::ReadOnly), qPrintable(c.path));
        const QString err = capture.text();
        QVERIFY(!d.isOpen());
        QStringList got;
        for (const auto& e : errors) got << e.at(0).toString();
        QCOMPARE(got, c.errors);
        if (c.errors.size() == 1) QVERIFY(err.contains("[RtmpIoDevice] ERROR: ffmpeg not found at: " + c.path));
    }
    QDir::setCurrent(saved);
    QVERIFY(fakes.calls("planted").isEmpty());
    QCOMPARE(fakes.running(), 0);
}

void RtmpIoDeviceTest::logLeavesTheKeyOut() {
    const QString logPath = qln::AppPaths::file("video_debug.log");
    const QString lines =
        "[RtmpIoDevice] ffmpeg path: /nowhere/ffmpeg\n"
        "[RtmpIoDevice] stream URL: rtmp://host:1935/live/***\n"
        "[RtmpIoDevice] ffmpeg exists: NO\n";
    QFile::remove(logPath);
    QFile::remove(logPath + ".1");
    RtmpIoDevice d("rtmp://user:pw@host:1935/live/secretkey?token=abc", "/nowhere/ffmpeg");
    QVERIFY(!d.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(readFile(logPath)), lines);

    // A log that reached a megabyte is kept as the one older copy and started again.
    const QByteArray old = readFile(logPath) + QByteArray(1024 * 1024, 'o');
    Fixtures::writeBytes(QFileInfo(logPath).absolutePath(), "video_debug.log", old);
    RtmpIoDevice again("rtmp://user:pw@host:1935/live/secretkey?token=abc", "/nowhere/ffmpeg");
    QVERIFY(!again.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(readFile(logPath)), lines);
    QCOMPARE(readFile(logPath + ".1"), old);
}

void RtmpIoDeviceTest::realFfmpegTurnsWebmIntoTransportStream() {
    const QString webm = makeWebm(TestEnvironment::makeDir("webm"));
    QVERIFY(!webm.isEmpty());
    RtmpIoDevice d(webm, qln::ProgramSearch::inPath("ffmpeg"));
    QSignalSpy exited(&d, &RtmpIoDevice::ffmpegExited);
    QSignalSpy errors(&d, &RtmpIoDevice::ffmpegError);
    QVERIFY(d.open(QIODevice::ReadOnly));
    const QByteArray ts = drain(d, [&](const QByteArray&) { return exited.count() > 0 && d.bytesAvailable() == 0; });
    QCOMPARE(exited.count(), 1);
    QCOMPARE(exited.at(0).at(0).toInt(), 0);
    QCOMPARE(errors.count(), 0);
    QVERIFY2(ts.size() > 100 * kPacket, qPrintable(QString::number(ts.size())));
    QVERIFY(synced(ts));

    // A protocol outside the whitelist is refused by ffmpeg.
    RtmpIoDevice sneaky("subfile,,start,0,end,0,,:" + webm, qln::ProgramSearch::inPath("ffmpeg"));
    QSignalSpy sneakyErrors(&sneaky, &RtmpIoDevice::ffmpegError);
    QVERIFY(sneaky.open(QIODevice::ReadOnly));
    QVERIFY(sneakyErrors.wait(10000));
    QVERIFY2(sneakyErrors.at(0).at(0).toString().startsWith("ffmpeg exited with code"),
             qPrintable(sneakyErrors.at(0).at(0).toString()));
}

void RtmpIoDeviceTest::realFfmpegPullsRtmp() {
    const QString webm = makeWebm(TestEnvironment::makeDir("rtmp"));
    QVERIFY(!webm.isEmpty());
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    const QString url = QString("rtmp://127.0.0.1:%1/live/streamkey").arg(port);
    // ffmpeg as a one-client RTMP server, in real time, looping the clip.
    QProcess server;
    server.start(
        qln::ProgramSearch::inPath("ffmpeg"),
        {"-hide_banner", "-loglevel", "error",     "-nostdin", "-re", "-stream_loop", "-1",  "-i",      webm, "-c:v",
         "libx264",      "-preset",   "ultrafast", "-c:a",     "aac", "-f",           "flv", "-listen", "1",  url});
    QVERIFY(server.waitForStarted());

    QByteArray ts;
    // The server needs a moment to listen; a refused pull exits at once and is tried again.
    for (int attempt = 0; attempt < 40 && ts.size() < 50 * kPacket; ++attempt) {
        RtmpIoDevice d(url, qln::ProgramSearch::inPath("ffmpeg"));
        QSignalSpy exited(&d, &RtmpIoDevice::ffmpegExited);
        QVERIFY(d.open(QIODevice::ReadOnly));
        ts = drain(
            d, [&](const QByteArray& got) { return got.size() >= 50 * kPacket || exited.count() > 0; }, 15000);
        if (ts.size() < 50 * kPacket) QTest::qWait(250);
    }
    server.kill();
    server.waitForFinished(3000);
    QVERIFY2(ts.size() >= 50 * kPacket, qPrintable(QString::number(ts.size())));
    QVERIFY(synced(ts.left(ts.size() / kPacket * kPacket)));
}

void RtmpIoDeviceTest::realFfmpegVerifiesTlsServers_data() {
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("identity");  // of TestCertificates: 0 localhost, 1 otherName, 2 untrusted
    QTest::addColumn<bool>("accepted");
    for (const QString scheme : {"rtmps", "tls"}) {
        QTest::addRow("%s, trusted, for this host", qPrintable(scheme)) << scheme << 0 << true;
        QTest::addRow("%s, trusted CA, another host name", qPrintable(scheme)) << scheme << 1 << false;
        QTest::addRow("%s, a CA nobody trusts", qPrintable(scheme)) << scheme << 2 << false;
    }
}

void RtmpIoDeviceTest::realFfmpegVerifiesTlsServers() {
    QFETCH(QString, scheme);
    QFETCH(int, identity);
    QFETCH(bool, accepted);
    QVERIFY(TestCertificates::useTrustedCa());
    const TestCertificates& certs = TestCertificates::instance();
    const TestCertificates::Identity identities[] = {certs.localhost, certs.otherName, certs.untrusted};
    std::mutex mutex;
    QByteArray received;
    bool served = false;
    // rtmps: takes the RTMP handshake's first bytes (C0 and C1), then hangs
    // up. tls: ffmpeg only reads; the server's handshake may end before
    // ffmpeg has checked it, so what tells is ffmpeg's refusal.
    LoopbackServer server(
        [&](LoopbackConnection& c) {
            const QByteArray bytes = scheme == "rtmps" ? c.read(1537, 5000) : QByteArray();
            std::lock_guard<std::mutex> lock(mutex);
            received += bytes;
            served = true;
        },
        identities[identity]);
    const QString url = scheme == "rtmps" ? QString("rtmps://127.0.0.1:%1/live/streamkey").arg(server.port())
                                          : QString("tls://127.0.0.1:%1/streamkey.webm").arg(server.port());
    RtmpIoDevice d(url, qln::ProgramSearch::inPath("ffmpeg"));
    QSignalSpy exited(&d, &RtmpIoDevice::ffmpegExited);
    QSignalSpy errors(&d, &RtmpIoDevice::ffmpegError);
    QVERIFY(d.open(QIODevice::ReadOnly));
    QVERIFY(qln::test::waitForCount(exited, 1, 20000));
    std::lock_guard<std::mutex> lock(mutex);
    if (accepted) {
        QVERIFY(served);
        if (scheme == "rtmps") {
            QCOMPARE(received.size(), 1537);
            QCOMPARE(received.at(0), '\x03');  // RTMP version 3
        }
        return;
    }
    QVERIFY2(received.isEmpty(), "RTMP bytes reached a server whose certificate was refused");
    QVERIFY(!errors.isEmpty());
    const QString message = errors.last().at(0).toString();
    QVERIFY2(message.contains("the server's TLS certificate was refused: ") && !message.contains("streamkey"),
             qPrintable(message));
    QCOMPARE(d.bytesAvailable(), 0);
}

// ffmpeg's rtmp login connects a second time without the TLS options: an
// rtmps address with a user name and password never reaches ffmpeg. One
// without a password, or over plain rtmp, does.
void RtmpIoDeviceTest::rtmpsLoginIsRefused_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("refused");
    QTest::newRow("rtmps, user and password") << "rtmps://user:secret@127.0.0.1:9/live/key" << true;
    QTest::newRow("RTMPS, user and password") << "RTMPS://user:secret@127.0.0.1:9/live/key" << true;
    QTest::newRow("rtmps, no credentials") << "rtmps://127.0.0.1:9/live/key" << false;
    QTest::newRow("rtmps, user only") << "rtmps://user@127.0.0.1:9/live/key" << false;
    QTest::newRow("rtmp, user and password") << "rtmp://user:secret@127.0.0.1:9/live/key" << false;
}

void RtmpIoDeviceTest::rtmpsLoginIsRefused() {
    QFETCH(QString, url);
    QFETCH(bool, refused);
    FakePrograms fakes;
    RtmpIoDevice d(url, fakes.add("ffmpeg", FakeBehaviour::hanging()));
    QSignalSpy errors(&d, &RtmpIoDevice::ffmpegError);
    QCOMPARE(d.open(QIODevice::ReadOnly), !refused);
    if (!refused) {
        QVERIFY(waitUntil([&] { return fakes.calls("ffmpeg").size() == 1; }));
        d.close();
        return;
    }
    QCOMPARE(errors.size(), 1);
    const QString message = errors.first().at(0).toString();
    QCOMPARE(message, QString(RtmpIoDevice::kUncheckedLoginText));
    QVERIFY(!message.contains("secret"));
    QCOMPARE(fakes.calls("ffmpeg").size(), 0);
}

QLN_TEST_MAIN(RtmpIoDeviceTest)
#include "RtmpIoDeviceTest.moc"
