// The two decoder back-ends used directly, as a cart wall uses them: a whole
// file to 44.1 kHz stereo float in one call, and the content probe that keeps
// mpg123 to MPEG audio whatever a file is called.
#include <QDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/FfmpegDecoder.h"
#include "audio/Mpg123Decoder.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using namespace qln::test;

// Qt Test runs initTestCase before the other slots and calls each _data slot just before the test
// of the same name, which then runs once per row. Every fixture goes into dir_, so the directory
// must be set before the first _data slot generates a file.
class AudioDecoderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void decodesWholeFile_data();
    void decodesWholeFile();
    void probeNamesTheContent_data();
    void probeNamesTheContent();

private:
    QString dir_;
};

void AudioDecoderTest::initTestCase() {
    // A failure here ends the run: Qt Test skips the remaining slots when initTestCase fails.
    QVERIFY(Fixtures::ffmpegAvailable());
    dir_ = TestEnvironment::makeDir("decoders");
}

void AudioDecoderTest::decodesWholeFile_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("mpg123");
    // This row needs both conversions: 96000 mono source frames become 88200 stereo frames.
    QTest::newRow("mp3 48 kHz mono by mpg123") << "a.mp3" << 48000 << 1 << true;
    QTest::newRow("mp3 by FFmpeg") << "b.mp3" << 44100 << 2 << false;
    QTest::newRow("flac 48 kHz mono") << "c.flac" << 48000 << 1 << false;
    // Upsampling doubles the count, from 44100 source frames to 88200.
    QTest::newRow("ogg 22.05 kHz stereo") << "d.ogg" << 22050 << 2 << false;
}

void AudioDecoderTest::decodesWholeFile() {
    QFETCH(QString, fileName);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(bool, mpg123);
    AudioSpec spec;
    spec.fileName = fileName;
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.amplitude = 0.5;
    spec.seconds = 2;
    const QString path = Fixtures::generate(dir_, spec);
    QVERIFY(!path.isEmpty());

    std::unique_ptr<AudioDecoder> decoder;
    if (mpg123)
        decoder = std::make_unique<Mpg123Decoder>(44100, 2, "CartTest");
    else
        decoder = std::make_unique<FfmpegDecoder>(44100, 2, "CartTest");
    // info describes the source, so it must show the row's rate and channels, not the 44100 and 2
    // the decoder was built with.
    TrackInfo info;
    QVERIFY(decoder->open(path.toStdString(), info));
    QCOMPARE(info.sourceSampleRate, rate);
    QCOMPARE(info.sourceChannels, channels);
    std::vector<float> pcm;
    QVERIFY(decoder->decodeAll(pcm));
    // The samples are interleaved stereo, so an odd count would mean half a frame.
    QVERIFY(pcm.size() % 2 == 0);
    const qint64 frames = qint64(pcm.size() / 2);
    // Two seconds at 44.1 kHz, give or take the lossy coders' padding.
    QVERIFY2(std::llabs(frames - 88200) < 3000, qPrintable(QString::number(frames)));
    const QVector<float> samples(pcm.begin(), pcm.end());
    const ToneStats tone = analyseTone(samples, 2, 44100);
    // Pitch proves the resampling: 48 kHz samples passed on unconverted would read as 1000 * 44100
    // / 48000 = 918.75 Hz.
    QVERIFY2(std::fabs(tone.frequency - 1000) < 5, qPrintable(QString::number(tone.frequency)));
    // The generator's stereo files carry the tone 3 dB down on each side.
    const double expectedPeak = channels == 1 ? 0.5 : 0.5 / std::sqrt(2.0);
    // The stereo peak is about 0.354, and the tolerance is narrow enough to tell it from the mono
    // 0.5.
    QVERIFY2(std::fabs(tone.peak - expectedPeak) < 0.06, qPrintable(QString::number(tone.peak)));
    for (size_t i = 0; channels == 1 && i < pcm.size(); i += 2) QCOMPARE(pcm[i], pcm[i + 1]);  // mono on both sides

    // At the end it stays at the end; a seek goes back.
    QVERIFY(decoder->decode() == AudioDecoder::Step::End);
    // The position is in milliseconds: 1000 leaves the second half of the file, about 44100
    // frames.
    QVERIFY(decoder->seek(1000));
    std::vector<float> rest;
    QVERIFY(decoder->decodeAll(rest));
    QVERIFY2(std::llabs(qint64(rest.size() / 2) - 44100) < 3000, qPrintable(QString::number(rest.size() / 2)));
}

void AudioDecoderTest::probeNamesTheContent_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("format");
    AudioSpec mp3;
    mp3.fileName = "probe.mp3";
    AudioSpec wav = mp3;
    wav.fileName = "wave.wav";
    AudioSpec flac = mp3;
    flac.fileName = "probe.flac";
    const QString mp3Path = Fixtures::generate(dir_, mp3), wavPath = Fixtures::generate(dir_, wav),
                  flacPath = Fixtures::generate(dir_, flac);
    const QString wavAsMp3 = QDir(dir_).filePath("wave-named.mp3");
    // QFile::copy refuses to overwrite, so a copy left in the directory has to go first.
    QFile::remove(wavAsMp3);
    QFile::copy(wavPath, wavAsMp3);
    QByteArray noise(8192, 0);
    quint32 x = 99;
    // A fixed start value gives the same bytes on every run. Bits 16 to 23 are used because the
    // low bits of such a generator repeat after very few steps.
    for (char& c : noise) c = char((x = x * 1103515245u + 12345u) >> 16);

    QTest::newRow("mp3") << mp3Path << "mp3";
    // Passing the full size makes this a complete copy under another name, not a shortened one.
    QTest::newRow("mp3 named .bin") << Fixtures::truncatedCopy(mp3Path, dir_, "music.bin", QFileInfo(mp3Path).size())
                                    << "mp3";
    QTest::newRow("wav named .mp3") << wavAsMp3 << "wav";
    QTest::newRow("flac") << flacPath << "flac";
    QTest::newRow("random bytes") << Fixtures::writeBytes(dir_, "noise.mp3", noise) << "";
    QTest::newRow("missing") << QDir(dir_).filePath("none.mp3") << "";
}

void AudioDecoderTest::probeNamesTheContent() {
    QFETCH(QString, path);
    QFETCH(QString, format);
    QCOMPARE(QString::fromStdString(FfmpegDecoder::probeFormatName(path.toStdString())), format);
    // What the probe calls MPEG audio, mpg123 decodes, whatever its name.
    if (format == "mp3") {
        // Opening is enough here; decodesWholeFile checks the samples.
        Mpg123Decoder decoder(44100, 2, "CartTest");
        TrackInfo info;
        QVERIFY(decoder.open(path.toStdString(), info));
    }
}

QLN_TEST_MAIN(AudioDecoderTest)
#include "AudioDecoderTest.moc"
