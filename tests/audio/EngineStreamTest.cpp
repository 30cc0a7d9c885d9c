// Internet streams through the whole engine onto the file-backed test device:
// the tone arrives whole and without a splice after the prebuffer, the stream
// signals reach the GUI thread with the title split, a stream error stops the
// engine, and reconnect() loads the last stream again. A title is announced
// when the audio it came with reaches the output, not seconds ahead of it.
#include <QtTest>

#include <cmath>

#include "EngineTestSupport.h"
#include "audio/PlayerEngine.h"
#include "support/AlsaCapture.h"
#include "support/CapturedSound.h"
#include "support/Fixtures.h"
#include "support/IcyStreamScript.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln;
using namespace qln::test;

class EngineStreamTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playsStreamWholeWithSignals();
    void streamErrorStopsEngine();
    void rejectedUrlAndReconnect();
    void titleComesWithItsAudio();

private:
    QByteArray mp3_;
};

void EngineStreamTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    mp3_ = IcyStreamScript::mp3Tone(4);
    QVERIFY(!mp3_.isEmpty());
}

void EngineStreamTest::playsStreamWholeWithSignals() {
    IcyStreamScript::Stream s;
    s.audio = mp3_;
    s.metaint = 16000;
    s.metaBlocks = {IcyStreamScript::metaBlock("StreamTitle='Artist - Song - Live';StreamUrl='http://x/';")};
    // One stream, then the server is gone: the engine must have played it all.
    LoopbackServer server(
        IcyStreamScript::sequence({IcyStreamScript::serve(s), IcyStreamScript::raw("HTTP/1.0 503 Busy\r\n\r\n")}));
    PlayerEngine engine;
    QSignalSpy headers(&engine, &PlayerEngine::streamHeadersReceived);
    QSignalSpy metas(&engine, &PlayerEngine::streamMetadataChanged);
    QSignalSpy tracks(&engine, &PlayerEngine::trackChanged);
    QSignalSpy streamStates(&engine, &PlayerEngine::streamStateChanged);
    QSignalSpy progress(&engine, &PlayerEngine::bufferingProgress);
    QSignalSpy errors(&engine, &PlayerEngine::streamError);
    const qint64 mark = AlsaCapture::mark();
    QVERIFY(engine.loadStream(server.url("/live")));
    QCOMPARE(engine.state(), PlayerState::Loading);
    QVERIFY(engine.isStream());
    QVERIFY(waitUntil([&] { return engine.state() == PlayerState::Playing; }, 10000));
    QVERIFY(waitForCount(errors, 1, 10000));  // the second connection is refused
    QCOMPARE(errors.at(0).at(0).toString(), QString("Server returned non-200 response"));
    // MP3 is decoded as it arrives, so all of it is in the ring by now; it
    // has been played once the ring is empty.
    QVERIFY(waitUntil([&] { return engine.queuedFrames() == 0; }, 10000));
    QTest::qWait(100);  // the device's last block
    engine.stop();
    QCOMPARE(engine.currentStreamHeaders(), nullptr);
    // A stop tells listeners once that the stream is gone.
    QCOMPARE(streamStates.last().at(0).value<StreamState>(), StreamState::Idle);
    const qsizetype statesAtStop = streamStates.count();
    engine.stop();
    QCoreApplication::processEvents();
    QCOMPARE(streamStates.count(), statesAtStop);

    QCOMPARE(headers.count(), 1);
    QCOMPARE(headers.at(0).at(1).toBool(), false);
    QCOMPARE(headers.at(0).at(0).value<IcyHeaders>().name, std::string("Loopback FM"));
    QCOMPARE(metas.count(), 1);
    QCOMPARE(metas.at(0).at(0).toString(), QString("Artist - Song - Live"));
    QCOMPARE(metas.at(0).at(1).toString(), QString("http://x/"));
    // The station name, then the title split at its first separator.
    QVERIFY(tracks.count() >= 2);
    QCOMPARE(tracks.at(0).at(0).toString(), QString("Loopback FM"));
    QCOMPARE(tracks.last().at(0).toString(), QString("Song - Live"));
    QCOMPARE(tracks.last().at(1).toString(), QString("Artist"));
    QCOMPARE(progress.last().at(0).toFloat(), 1.0f);
    QCOMPARE(streamStates.at(0).at(0).value<StreamState>(), StreamState::Connecting);

    // The whole tone, continuous: a lost or repeated block would show as a jump.
    const QVector<float> played = audiblePart(withoutPadding(AlsaCapture::samplesSince(mark), 2), 2);
    const ToneStats st = analyseTone(played, 2, 44100);
    QVERIFY2(std::fabs(st.frequency - 1000) < 3, qPrintable(QString::number(st.frequency)));
    QVERIFY2(st.frames > 44100 * 3.8, qPrintable(QString::number(st.frames)));
    float maxStep = 0;
    for (int i = 2; i < played.size(); i += 2) maxStep = std::max(maxStep, std::fabs(played[i] - played[i - 2]));
    QVERIFY2(maxStep < 0.12f, qPrintable(QString::number(maxStep)));
}

void EngineStreamTest::streamErrorStopsEngine() {
    LoopbackServer server(LoopbackServer::httpResponse(404, {}, "no"));
    PlayerEngine engine;
    QSignalSpy errors(&engine, &PlayerEngine::streamError);
    QSignalSpy streamStates(&engine, &PlayerEngine::streamStateChanged);
    QVERIFY(engine.loadStream(server.url("/list.pls")));
    QVERIFY(waitForCount(errors, 1));
    QCOMPARE(errors.at(0).at(0).toString(), QString("Failed to resolve playlist URL"));
    QVERIFY(waitUntil([&] { return engine.state() == PlayerState::Stopped && !engine.isStream(); }));
    QCOMPARE(engine.currentStreamHeaders(), nullptr);
    // The Error is the last word: the stop it causes adds no Idle.
    QCoreApplication::processEvents();
    QCOMPARE(streamStates.last().at(0).value<StreamState>(), StreamState::Error);
}

void EngineStreamTest::rejectedUrlAndReconnect() {
    PlayerEngine engine;
    QVERIFY(!engine.reconnect());  // nothing loaded yet
    QVERIFY(!engine.loadStream("http://"));
    QCOMPARE(engine.state(), PlayerState::Stopped);
    QVERIFY(!engine.isStream());

    IcyStreamScript::Stream s;
    s.audio = mp3_;
    s.extraHeaders = "icy-genre: Test\r\n";
    LoopbackServer server(IcyStreamScript::serve(s));
    QVERIFY(engine.loadStream(server.url("/a")));
    QVERIFY(waitUntil([&] { return engine.state() == PlayerState::Playing; }, 10000));
    QVERIFY(engine.currentStreamHeaders() != nullptr);
    QCOMPARE(engine.currentStreamHeaders()->genre, std::string("Test"));
    QCOMPARE(engine.durationMs(), 0);
    engine.seek(1000);  // ignored for a stream
    engine.stop();
    QCOMPARE(engine.state(), PlayerState::Stopped);
    QCOMPARE(engine.streamUrl(), server.url("/a"));
    QVERIFY(engine.reconnect());
    QVERIFY(waitUntil([&] { return server.connectionCount() == 2; }, 10000));
    QVERIFY(engine.isStream());
}

// 440 Hz for three seconds, then 1 kHz: the second title is sent where the
// tone changes (128 kbit/s: 16,000 bytes a second, a block every second),
// past the prebuffer.
void EngineStreamTest::titleComesWithItsAudio() {
    const QString path = QDir(TestEnvironment::makeDir("stream_titles")).filePath("two-tones.mp3");
    QVERIFY(Fixtures::runFfmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*if(lt(t\\,3)\\,440\\,1000)*t):s=44100:d=5",
                                 "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k", path}));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    IcyStreamScript::Stream s;
    s.audio = file.readAll();
    s.metaint = 16000;
    s.metaBlocks = {IcyStreamScript::metaBlock("StreamTitle='Band - Low';"), QByteArray(),
                    IcyStreamScript::metaBlock("StreamTitle='Band - High';")};
    LoopbackServer server(IcyStreamScript::serve(s));
    PlayerEngine engine;
    CapturedSound sound;
    qint64 heardAtTitle = -1;
    connect(&engine, &PlayerEngine::streamMetadataChanged, this, [&](const QString& title) {
        if (title == "Band - High") heardAtTitle = sound.poll();
    });
    QVERIFY(engine.loadStream(server.url("/live")));
    QVERIFY(waitUntil([&] { return sound.poll() >= 44100 * 4.9; }, 15000));
    engine.stop();
    QVERIFY(heardAtTitle >= 0);
    // Where the sound turns to 1 kHz: ten-millisecond windows, counting the
    // left channel's zero crossings (about 9 at 440 Hz, 20 at 1 kHz).
    const QVector<float>& played = sound.samples();
    qint64 change = -1;
    for (qint64 start = 0; change < 0 && (start + 441) * 2 <= played.size(); start += 441) {
        int crossings = 0;
        for (qint64 i = start + 1; i < start + 441; ++i)
            crossings += (played[2 * i] >= 0) != (played[2 * (i - 1)] >= 0);
        if (crossings > 15) change = start;
    }
    QVERIFY(change > 44100 * 2.9 && change < 44100 * 3.2);
    // Not before its audio (the device's own buffer lies between the ring and
    // what it has written). How soon after is a matter of real time, which
    // this device, far faster than real time, cannot show.
    QVERIFY2(heardAtTitle > change - 44100 / 5,
             qPrintable(QString("title at frame %1, tone change at %2").arg(heardAtTitle).arg(change)));
}

QLN_TEST_MAIN(EngineStreamTest)
#include "EngineStreamTest.moc"
