// Checks that the test harness itself tells the truth: the ALSA device hands
// back exactly what was played, fixtures come out as asked, the loopback
// server answers.
#include <portaudio.h>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/LoopbackServer.h"
#include "support/SignalWait.h"
#include "support/TestMain.h"

using namespace qln::test;

// Each slot holds one part of the harness against values known beforehand: paths under the root, a
// computed tone, a requested file format, a fixed reply.
class SupportTest : public QObject {
    Q_OBJECT
private slots:
    void environmentIsPrivate();
    void alsaDeviceRecordsWhatWasPlayed();
    void fixtureHasRequestedFormat();
    void loopbackServerAnswersHttp();
};

// QLN_TEST_MAIN calls setUp() before this object is made, so the variables already point below the
// root.
void SupportTest::environmentIsPrivate() {
    QVERIFY(qEnvironmentVariable("QUILLON_HOME").startsWith(TestEnvironment::root()));
    QVERIFY(qEnvironmentVariable("XDG_CONFIG_HOME").startsWith(TestEnvironment::root()));
    QVERIFY(AlsaCapture::path().startsWith(TestEnvironment::root()));
}

void SupportTest::alsaDeviceRecordsWhatWasPlayed() {
    constexpr int kFrames = 2048, kRate = 44100;
    std::vector<float> tone(kFrames * 2);
    for (int i = 0; i < kFrames; ++i)
        tone[2 * i] = tone[2 * i + 1] = 0.5f * float(std::sin(2 * M_PI * 1000.0 * i / kRate));

    // The device keeps a frame once its clock has played it (what a stop
    // drops was never heard): the callback plays the tone, then silence
    // long enough for the device's clock to play the tone through.
    struct Feed {
        // The next sample to play and the frames still to come. The callback moves both on, so
        // feed has to outlive the stream, which is closed before this function returns.
        const float* samples;
        int left;
    } feed{tone.data(), kFrames};
    const auto callback = [](const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                             PaStreamCallbackFlags, void* data) -> int {
        auto* f = static_cast<Feed*>(data);
        auto* o = static_cast<float*>(out);
        // Never more than the tone has left: with blocks of 256 frames, 2048 frames last eight
        // calls, and from the ninth n is 0 and the whole block is silence.
        const int n = std::min<int>(f->left, int(frames));
        std::copy(f->samples, f->samples + 2 * n, o);
        std::fill(o + 2 * n, o + 2 * frames, 0.0f);
        // Two interleaved samples make one frame, so the pointer moves by 2 * n while left drops
        // by n.
        f->samples += 2 * n;
        f->left -= n;
        // Going on after the tone keeps the silence coming until Pa_StopStream().
        return paContinue;
    };
    // Taken before the stream opens, so that samplesSince() covers the playback from its first
    // frame.
    const qint64 before = AlsaCapture::mark();
    QCOMPARE(Pa_Initialize(), paNoError);
    PaStream* stream = nullptr;
    QCOMPARE(Pa_OpenDefaultStream(&stream, 0, 2, paFloat32, kRate, 256, callback, &feed), paNoError);
    QCOMPARE(Pa_StartStream(stream), paNoError);
    QTest::qWait(300);
    QCOMPARE(Pa_StopStream(stream), paNoError);
    QCOMPARE(Pa_CloseStream(stream), paNoError);
    Pa_Terminate();

    const QVector<float> got = AlsaCapture::samplesSince(before);
    // Guards the indexing below: the tone alone is 2048 * 2 = 4096 samples.
    QVERIFY2(got.size() >= kFrames * 2, qPrintable(QString("captured %1 samples").arg(got.size())));
    // The last block is padded with silence, never altered.
    for (int i = 0; i < kFrames * 2; ++i) QCOMPARE(got[i], tone[size_t(i)]);
    for (int i = kFrames * 2; i < got.size(); ++i) QCOMPARE(got[i], 0.0f);
}

void SupportTest::fixtureHasRequestedFormat() {
    const QString dir = TestEnvironment::makeDir("fixture");
    AudioSpec spec;
    spec.fileName = "tone.wav";
    spec.frequency = 440;
    spec.sampleRate = 22050;
    spec.channels = 1;
    spec.seconds = 0.5;
    spec.codecArgs = {"-c:a", "pcm_f32le"};
    const QString path = Fixtures::generate(dir, spec);
    QVERIFY(!path.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray data = f.readAll();
    const int at = data.indexOf("data");
    QVERIFY(at > 0);
    // Skips the four letters of the chunk's tag and its four-byte size, to land on the first
    // sample.
    data = data.mid(at + 8);
    QVector<float> samples(data.size() / 4);
    // Copied rather than cast, since the bytes at this offset need not be aligned for float.
    memcpy(samples.data(), data.constData(), size_t(samples.size()) * 4);
    const ToneStats st = analyseTone(samples, 1, 22050);
    // Half a second at 22050 frames per second; with one channel, a frame is one sample.
    QCOMPARE(st.frames, qint64(11025));
    QVERIFY(std::abs(st.frequency - 440) < 2);
    QVERIFY(std::abs(st.peak - 0.5) < 0.01);
}

void SupportTest::loopbackServerAnswersHttp() {
    LoopbackServer server(LoopbackServer::httpResponse(200, {{"Content-Type", "text/plain"}}, "hello"));
    QVERIFY(server.isListening());
    QNetworkAccessManager nam;
    QNetworkReply* reply = nam.get(QNetworkRequest(QUrl(server.url("/x"))));
    // finished comes through the event loop, never from inside get(), so the spy is connected in
    // time.
    QVERIFY(waitForSignal(reply, &QNetworkReply::finished, 5000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("hello"));
    QCOMPARE(server.connectionCount(), 1);
    reply->deleteLater();
}

QLN_TEST_MAIN(SupportTest)
#include "SupportTest.moc"
