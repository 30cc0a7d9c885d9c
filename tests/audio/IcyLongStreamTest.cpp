// Several minutes of a stream at full loopback speed through the stream
// reader: what it holds does not grow with what it has played. The process's
// live heap is measured once the stream runs and again at its end; a queue
// or buffer that keeps what went through would hold megabytes by then.
#include <QDir>
#include <QFile>
#include <QtTest>

#include <atomic>

#include "audio/IcyStreamReader.h"
#include "support/AllocationCounter.h"
#include "support/Fixtures.h"
#include "support/IcyStreamScript.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

namespace {
constexpr int kMinutes = 4;
constexpr qint64 kStreamFrames = qint64(kMinutes) * 60 * 44100;
// Generous against allocator noise; far below what the stream itself is
// (about 4 MB of bytes, 80 MB as PCM).
constexpr long long kAllowedGrowth = 2 * 1024 * 1024;
}  // namespace

class IcyLongStreamTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void memoryStaysFlat_data();
    void memoryStaysFlat();

private:
    QMap<QString, QByteArray> files_;
};

void IcyLongStreamTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    const QString dir = TestEnvironment::makeDir("long");
    const QString source = QString("aevalsrc=0.5*sin(2*PI*1000*t):s=44100:d=%1").arg(kMinutes * 60);
    QVERIFY(Fixtures::runFfmpeg({"-f",
                                 "lavfi",
                                 "-i",
                                 source,
                                 "-ac",
                                 "2",
                                 "-c:a",
                                 "libmp3lame",
                                 "-b:a",
                                 "128k",
                                 "-f",
                                 "mp3",
                                 QDir(dir).filePath("long.mp3"),
                                 "-ac",
                                 "2",
                                 "-c:a",
                                 "libvorbis",
                                 "-b:a",
                                 "128k",
                                 "-f",
                                 "ogg",
                                 QDir(dir).filePath("long.ogg")}));
    for (const QString ext : {"mp3", "ogg"}) {
        QFile f(QDir(dir).filePath("long." + ext));
        QVERIFY(f.open(QIODevice::ReadOnly));
        files_[ext] = f.readAll();
    }
}

void IcyLongStreamTest::memoryStaysFlat_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QByteArray>("contentType");
    QTest::newRow("mp3") << "mp3" << QByteArray("audio/mpeg");
    QTest::newRow("ogg vorbis") << "ogg" << QByteArray("application/ogg");
}

void IcyLongStreamTest::memoryStaysFlat() {
    QFETCH(QString, ext);
    QFETCH(QByteArray, contentType);
    IcyStreamScript::Stream s;
    s.contentType = contentType;
    s.audio = files_[ext];
    s.metaint = 16000;
    for (int i = 0; i <= s.audio.size() / s.metaint; ++i)
        s.metaBlocks << IcyStreamScript::metaBlock("StreamTitle='Artist - Title " + QByteArray::number(i) + "';");
    s.stallAtEnd = true;  // the reader stays on the connection, nothing reconnects
    LoopbackServer server(IcyStreamScript::serve(s));
    std::atomic<qint64> frames{0};
    IcyStreamReader reader;
    QSignalSpy metas(&reader, &IcyStreamReader::metadataChanged);
    QVERIFY(reader.open(server.url("/long").toStdString()));
    QVERIFY(reader.start([&](const float*, size_t n, int, int) { frames += qint64(n); }));

    QVERIFY(waitUntil([&] { return frames.load() > 44100 * 20; }, 30000));
    const long long settled = liveHeapBytes();
    long long peak = settled;
    const bool done = waitUntil(
        [&] {
            peak = std::max(peak, liveHeapBytes());
            return frames.load() >= kStreamFrames - 44100;
        },
        90000);
    const long long end = liveHeapBytes();
    reader.stop();
    QVERIFY2(done, qPrintable(QString("%1 of %2 frames").arg(frames.load()).arg(kStreamFrames)));
    // The titles kept arriving (the last second's may still be on their way).
    QVERIFY2(metas.count() >= int(s.audio.size() / s.metaint) * 9 / 10, qPrintable(QString::number(metas.count())));
    qInfo("live heap: %lld at 20 s, %lld at the end, peak %lld", settled, end, peak);
    QVERIFY2(end - settled < kAllowedGrowth, qPrintable(QString::number(end - settled)));
    QVERIFY2(peak - settled < kAllowedGrowth, qPrintable(QString::number(peak - settled)));
}

QLN_TEST_MAIN(IcyLongStreamTest)
#include "IcyLongStreamTest.moc"
