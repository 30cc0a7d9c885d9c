// The output's render callback driven directly: underruns, volume, levels,
// tap, and the conversion to a device that opened at another rate or with
// fewer channels. One case goes through the real (test) ALSA device.
#include <QtTest>

#include <cmath>
#include <vector>

#include "audio/AudioSink.h"
#include "audio/RingBuffer.h"
#include "support/AlsaCapture.h"
#include "support/TestMain.h"

using namespace qln::test;

namespace {

// Interleaved sine with the same value in every channel of a frame. startFrame moves the phase:
// with 0 the first frame is silent, with 7 it already is at about 0.84 of amp.
std::vector<float> tone(size_t frames, int channels, double freq, int rate, float amp, size_t startFrame = 0) {
    std::vector<float> v(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * size_t(channels) + size_t(c)] =
                amp * float(std::sin(2 * M_PI * freq * double(i + startFrame) / rate));
    return v;
}

// Filled by the tap callback through a reference and read once render has returned, so it must
// outlive the sink's use of the tap.
struct TapRecord {
    int calls = 0;
    size_t frames = 0;
    int channels = 0;
};

}  // namespace

// Each case that needs a sink builds its own ring and sink, so no case depends on another having
// run. The ring is declared first because the sink keeps a pointer to it and has to be destroyed
// before it. Most cases call render on a sink that was never opened; the device cases go through
// open and start.
class AudioSinkTest : public QObject {
    Q_OBJECT
private slots:
    void emptyRingPlaysSilenceWithoutLevelsOrTap();
    void shortRingPlaysWhatItHasThenSilence();
    void shortBlockIsAnUnderrunOnlyWhileFed();
    void volumeHalvesSamplesAndLevels();
    void peakToDb_data();
    void peakToDb();
    void conversionKeepsPitchAndLength_data();
    void conversionKeepsPitchAndLength();
    void mixesStereoDownForMonoDevice();
    void unknownDeviceFallsBackToOneWithOutputs();
    void playsThroughTheDevice();
    void overFullScaleIsClippedNeverWrapped_data();
    void overFullScaleIsClippedNeverWrapped();
};

void AudioSinkTest::emptyRingPlaysSilenceWithoutLevelsOrTap() {
    RingBuffer ring(2);
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    TapRecord rec;
    sink.setTap([&rec](const float*, size_t, int) { ++rec.calls; });
    // The 9.0 filling shows whether render really wrote the silence or just left the buffer alone.
    std::vector<float> out(2048, 9.0f);
    sink.render(out.data(), 1024);
    for (float v : out) QCOMPARE(v, 0.0f);
    uint64_t seq = 0;
    float l, r;
    // l and r have no value yet, so they may be read only after takeLevels has returned true.
    QVERIFY(!sink.takeLevels(seq, l, r));
    QCOMPARE(rec.calls, 0);
}

void AudioSinkTest::shortRingPlaysWhatItHasThenSilence() {
    RingBuffer ring(2);
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    TapRecord rec;
    sink.setTap([&rec](const float*, size_t frames, int channels) {
        ++rec.calls;
        rec.frames = frames;
        rec.channels = channels;
    });
    // 300 frames are 600 samples: out[0] to out[599] must match the input and the remaining 1448
    // must be zero.
    const auto in = tone(300, 2, 1000, 44100, 0.5f, 7);
    ring.write(in.data(), in.size());
    std::vector<float> out(2048, 9.0f);
    sink.render(out.data(), 1024);
    for (size_t i = 0; i < in.size(); ++i) QCOMPARE(out[i], in[i]);
    for (size_t i = in.size(); i < out.size(); ++i) QCOMPARE(out[i], 0.0f);
    QCOMPARE(rec.calls, 1);
    // The tap gets the 300 frames that came from the ring, not the 1024 the device asked for.
    QCOMPARE(rec.frames, size_t(300));
    QCOMPARE(rec.channels, 2);
    uint64_t seq = 0;
    float l, r;
    // seq goes in and out by reference; calling again with the value left by the first call must
    // report nothing new.
    QVERIFY(sink.takeLevels(seq, l, r));
    // Half scale is 20 * log10(0.5) = -6.02 dB. The tolerance covers samples that fall just beside
    // the crest of the sine.
    QVERIFY(std::fabs(l - 20 * std::log10(0.5f)) < 0.1f);
    QVERIFY(!sink.takeLevels(seq, l, r));  // nothing new until the next block with audio
}

// A block the ring cannot fill counts while a producer still feeds it; the
// tail of a track that ended, or a stopped player, is no underrun.
void AudioSinkTest::shortBlockIsAnUnderrunOnlyWhileFed() {
    RingBuffer ring(2);
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    const auto in = tone(1024, 2, 1000, 44100, 0.5f);
    std::vector<float> out(2048);
    // The ring is empty but feeding has not been switched on, so this block does not count.
    sink.render(out.data(), 1024);
    QCOMPARE(sink.underruns(), uint64_t(0));
    sink.setFeeding(true);
    ring.write(in.data(), in.size());
    sink.render(out.data(), 1024);
    QCOMPARE(sink.underruns(), uint64_t(0));  // a full block
    // 600 samples are 300 of the 1024 frames. The first render comes up short and the second finds
    // nothing, and each counts once.
    ring.write(in.data(), 600);
    sink.render(out.data(), 1024);
    sink.render(out.data(), 1024);
    QCOMPARE(sink.underruns(), uint64_t(2));
    sink.setFeeding(false);
    // The ring is as empty as before; only the feeding flag keeps the count at 2.
    sink.render(out.data(), 1024);
    QCOMPARE(sink.underruns(), uint64_t(2));
}

void AudioSinkTest::volumeHalvesSamplesAndLevels() {
    RingBuffer ring(2);
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    const auto in = tone(1024, 2, 1000, 44100, 0.8f);
    std::vector<float> out(2048);
    uint64_t seq = 0;
    float fullL, fullR, halfL, halfR;

    ring.write(in.data(), in.size());
    sink.render(out.data(), 1024);
    QVERIFY(sink.takeLevels(seq, fullL, fullR));

    // The same tone is played again at half volume with seq carried over, so the second takeLevels
    // can succeed only on levels from the new block.
    sink.setVolume(0.5f);
    QCOMPARE(sink.volume(), 0.5f);
    ring.write(in.data(), in.size());
    sink.render(out.data(), 1024);
    for (size_t i = 0; i < in.size(); ++i) QCOMPARE(out[i], in[i] * 0.5f);
    QVERIFY(sink.takeLevels(seq, halfL, halfR));
    // Halving is 20 * log10(2) = 6.02 dB whatever the tone's peak, which shows that levels are
    // measured after the volume is applied.
    QVERIFY(std::fabs((fullL - halfL) - 6.02f) < 0.05f);
    QVERIFY(std::fabs((fullR - halfR) - 6.02f) < 0.05f);
}

void AudioSinkTest::peakToDb_data() {
    QTest::addColumn<float>("peak");
    QTest::addColumn<float>("db");
    QTest::newRow("zero is the floor") << 0.0f << -60.0f;
    QTest::newRow("below 1e-10 is the floor") << 1e-11f << -60.0f;
    // Here the logarithm itself gives -60, the same value as the floor.
    QTest::newRow("0.001") << 0.001f << -60.0f;
    // The floor replaces the logarithm for vanishing peaks only and is no lower clamp: 20 *
    // log10(1e-5) = -100 passes through.
    QTest::newRow("1e-5 reads below the floor") << 1e-5f << -100.0f;
    QTest::newRow("half scale") << 0.5f << -6.0206f;
    QTest::newRow("full scale") << 1.0f << 0.0f;
}

void AudioSinkTest::peakToDb() {
    QFETCH(float, peak);
    QFETCH(float, db);
    QVERIFY2(std::fabs(AudioSink::peakToDb(peak) - db) < 1e-3f, qPrintable(QString::number(AudioSink::peakToDb(peak))));
}

void AudioSinkTest::conversionKeepsPitchAndLength_data() {
    QTest::addColumn<int>("deviceRate");
    QTest::addColumn<int>("deviceChannels");
    QTest::newRow("48 kHz stereo") << 48000 << 2;
    // Rate conversion and downmix together; the other rows change the rate alone.
    QTest::newRow("48 kHz mono") << 48000 << 1;
    QTest::newRow("22.05 kHz stereo") << 22050 << 2;
    QTest::newRow("96 kHz stereo") << 96000 << 2;
}

void AudioSinkTest::conversionKeepsPitchAndLength() {
    QFETCH(int, deviceRate);
    QFETCH(int, deviceChannels);
    RingBuffer ring(2);
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    // Sets up the conversion for a given device format without opening a device, so render can be
    // driven by hand.
    QVERIFY(sink.prepareOutput(deviceRate, deviceChannels));
    QCOMPARE(sink.sampleRate(), deviceRate);
    QCOMPARE(sink.channels(), deviceChannels);

    constexpr size_t kInFrames = 44100;  // one second
    const auto in = tone(kInFrames, 2, 1000, 44100, 0.5f);
    ring.write(in.data(), in.size());

    // Guard values after each block catch a callback that writes past n x channels.
    const size_t n = 1024;
    std::vector<float> block(n * size_t(deviceChannels) + 64, 7.0f);
    QVector<float> played;
    int blocks = 0;
    // The cap ends the loop should render stop draining the ring. At 96 kHz one second needs only
    // about 94 blocks.
    while (ring.available() > 0 && blocks < 1000) {
        sink.render(block.data(), n);
        for (size_t i = n * size_t(deviceChannels); i < block.size(); ++i) QCOMPARE(block[i], 7.0f);
        for (size_t i = 0; i < n * size_t(deviceChannels); ++i) played.push_back(block[i]);
        ++blocks;
    }
    for (int i = 0; i < 4; ++i) {  // the converter's last frames
        sink.render(block.data(), n);
        for (size_t k = 0; k < n * size_t(deviceChannels); ++k) played.push_back(block[k]);
    }
    // Measured at the device rate: unconverted samples at 48 kHz would read as about 1088 Hz
    // instead of 1000.
    const ToneStats st = analyseTone(played, deviceChannels, deviceRate);
    QVERIFY2(std::fabs(st.frequency - 1000) < 2, qPrintable(QString::number(st.frequency)));
    // The peak holds for mono too, since both sides carry the same tone and their average is still
    // 0.5.
    QVERIFY2(std::fabs(st.peak - 0.5) < 0.02, qPrintable(QString::number(st.peak)));
    const qint64 audible = audibleFrames(played, deviceChannels);
    // One second in must be one second out, so the audible length equals the device rate, 48000
    // frames at 48 kHz, give or take 4.
    QVERIFY2(std::llabs(audible - deviceRate) <= 4, qPrintable(QString::number(audible)));
}

void AudioSinkTest::mixesStereoDownForMonoDevice() {
    RingBuffer ring(2);
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    QVERIFY(sink.prepareOutput(44100, 1));
    std::vector<float> in(2048);
    for (size_t i = 0; i < 1024; ++i) {
        // Unequal sides tell an average from other mixes: (0.6 - 0.2) / 2 = 0.2, whereas a plain
        // sum gives 0.4 and the left side alone 0.6.
        in[2 * i] = 0.6f;
        in[2 * i + 1] = -0.2f;
    }
    ring.write(in.data(), in.size());
    std::vector<float> out(1024 + 64, 7.0f);
    sink.render(out.data(), 1024);
    for (size_t i = 1024; i < out.size(); ++i) QCOMPARE(out[i], 7.0f);  // n x 1 samples, no more
    for (size_t i = 0; i < 1024; ++i) QVERIFY2(std::fabs(out[i] - 0.2f) < 1e-6f, qPrintable(QString::number(i)));
}

void AudioSinkTest::unknownDeviceFallsBackToOneWithOutputs() {
    RingBuffer ring(2);
    // No device is expected at index 9999, so open has to choose another one and still succeed.
    AudioSink sink(&ring, 9999, 44100, 2, 1024);
    QVERIFY(sink.open());
    QVERIFY(!sink.deviceName().empty());
    QVERIFY(sink.channels() >= 1);
    sink.close();
    const auto devices = AudioSink::listOutputDevices();
    QVERIFY(!devices.empty());
    for (const auto& d : devices) QVERIFY(d.maxOutputChannels >= 1);
}

void AudioSinkTest::playsThroughTheDevice() {
    RingBuffer ring(2);
    AudioSink sink(&ring, -1, 44100, 2, 1024);
    QVERIFY(sink.open());
    const auto in = tone(22050, 2, 1000, 44100, 0.5f);
    // The ring is filled before start, so the first callback already finds audio.
    ring.write(in.data(), in.size());
    // Marked before start, so that samplesSince returns everything this stream plays and nothing
    // from before it.
    const qint64 mark = AlsaCapture::mark();
    QVERIFY(sink.start());
    // An empty ring is not enough: the last block may still be on its way through the device,
    // which hasPlayedOut covers. The tone lasts half a second, far below the timeout.
    QTRY_VERIFY_WITH_TIMEOUT(ring.available() == 0 && sink.hasPlayedOut(), 5000);
    sink.stop();
    QVERIFY(!sink.isRunning());
    sink.close();
    const QVector<float> got = AlsaCapture::samplesSince(mark);
    // The device was given the ring's samples unchanged, padded by silence.
    int first = 0;
    while (first < got.size() && got[first] == 0.0f) ++first;
    // first counts interleaved samples, not frames. The length is checked before the loop below
    // indexes got by it.
    QVERIFY2(got.size() - first >= int(in.size()), qPrintable(QString("%1 %2").arg(got.size()).arg(first)));
    // The tone starts at sin(0) = 0, so the first non-zero sample is sample 2.
    for (size_t i = 2; i < in.size(); ++i) QCOMPARE(got[first - 2 + int(i)], in[i]);
}

void AudioSinkTest::overFullScaleIsClippedNeverWrapped_data() {
    QTest::addColumn<float>("amplitude");
    QTest::addColumn<float>("volume");
    QTest::newRow("loud master") << 1.17f << 1.0f;
    QTest::newRow("full scale, volume up") << 1.0f << 1.5f;
    // Even this row can wrap: 1.0 scaled by 32768 is one more than a 16-bit sample can hold.
    QTest::newRow("exactly full scale") << 1.0f << 1.0f;
}

// A square wave at and above full scale through a device that takes integer
// samples only: every sample arrives at the full scale of its own sign.
void AudioSinkTest::overFullScaleIsClippedNeverWrapped() {
    QFETCH(float, amplitude);
    QFETCH(float, volume);
    int device = -1;
    for (const auto& d : AudioSink::listOutputDevices())
        if (d.name == AlsaCapture::kS16Device) device = d.index;
    // -1 is also the index other cases open successfully, so a name that was not found has to stop
    // the test here.
    QVERIFY2(device >= 0, "the test ALSA configuration has no 16-bit device");

    constexpr int kPeriod = 100;  // frames: 441 Hz, half a period each sign
    constexpr int kFrames = 22050;
    std::vector<float> square(size_t(kFrames) * 2);
    for (int i = 0; i < kFrames; ++i)
        square[2 * size_t(i)] = square[2 * size_t(i) + 1] = (i % kPeriod) < kPeriod / 2 ? amplitude : -amplitude;
    RingBuffer ring(2);
    AudioSink sink(&ring, device, 44100, 2, 1024);
    QVERIFY(sink.open());
    // open may fall back to another device, and the checks below mean nothing unless the 16-bit
    // one was really opened.
    QCOMPARE(sink.deviceName(), std::string(AlsaCapture::kS16Device));
    sink.setVolume(volume);
    ring.write(square.data(), square.size());
    const qint64 mark = AlsaCapture::s16Mark();
    QVERIFY(sink.start());
    QTRY_VERIFY_WITH_TIMEOUT(ring.available() == 0 && sink.hasPlayedOut(), 5000);
    sink.stop();
    sink.close();

    const QVector<qint16> got = AlsaCapture::s16SamplesSince(mark);
    int first = 0;
    while (first < got.size() && got[first] == 0) ++first;
    // The square starts at full scale, so the first non-zero sample is sample 0 and needs no
    // offset, unlike the sine in playsThroughTheDevice.
    QVERIFY2(got.size() - first >= kFrames * 2, qPrintable(QString("%1 %2").arg(got.size()).arg(first)));
    for (int i = 0; i < kFrames * 2; ++i) {
        // i / 2 turns a sample index into a frame: samples 0 to 99 are frames 0 to 49 and
        // positive, sample 100 is frame 50 and negative.
        const bool positive = ((i / 2) % kPeriod) < kPeriod / 2;
        const qint16 v = got[first + i];
        // One step below full scale is allowed for rounding. A wrapped sample would have the
        // opposite sign and miss by far.
        QVERIFY2(positive ? v >= 32766 : v <= -32767, qPrintable(QString("sample %1 is %2").arg(i).arg(v)));
    }
}

QLN_TEST_MAIN(AudioSinkTest)
#include "AudioSinkTest.moc"
