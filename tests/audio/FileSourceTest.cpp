// FileSource decodes into a collecting callback here; no engine or device is
// involved, so what is checked is exactly what the decoder hands on.
#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "audio/FileSource.h"
#include "support/AlsaCapture.h"
#include "support/Fixtures.h"
#include "support/TestMain.h"

using namespace qln::test;

namespace {

// Gathers what the decoder thread delivers and counts end-of-file calls.
struct Collector {
    std::mutex mutex;
    std::condition_variable cv;
    QVector<float> samples;
    int badFormatBlocks = 0;
    std::atomic<int> endOfFile{0};

    PcmCallback callback() {
        return [this](const float* s, size_t frames, int channels, int rate) {
            std::lock_guard<std::mutex> lock(mutex);
            if (channels != kEngineChannels || rate != kEngineSampleRate) ++badFormatBlocks;
            for (size_t i = 0; i < frames * size_t(channels); ++i) samples.append(s[i]);
        };
    }
    void attach(FileSource& src) {
        src.endOfFileCallback = [this] {
            std::lock_guard<std::mutex> lock(mutex);
            ++endOfFile;
            cv.notify_all();
        };
    }
    bool waitForEnd(int count = 1, int ms = 10000) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return endOfFile.load() >= count; });
    }
    QVector<float> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return samples;
    }
};

// Decodes a whole file; empty when it could not be opened or did not end.
QVector<float> decodeAll(const QString& path, TrackInfo* info = nullptr, Collector* collector = nullptr) {
    FileSource src(kEngineSampleRate, kEngineChannels);
    Collector own;
    Collector& c = collector ? *collector : own;
    c.attach(src);
    if (!src.open(path.toStdString())) return {};
    if (info) *info = src.trackInfo;
    if (!src.start(c.callback())) return {};
    if (!c.waitForEnd()) return {};
    src.stop();
    return c.take();
}

}  // namespace

class FileSourceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void decodesToEngineFormat_data();
    void decodesToEngineFormat();

private:
    QString dir_;
};

void FileSourceTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    dir_ = TestEnvironment::makeDir("filesource");
}

void FileSourceTest::decodesToEngineFormat_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QStringList>("codecArgs");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("shortBy");
    QTest::addColumn<int>("longBy");

    // Frames each codec may legitimately differ from 44,100 at the end:
    // FFmpeg's Vorbis decoder ends up to half a short block early, and MP4
    // keeps AAC's last frame padded. Lossless and MP3 (gapless) must be exact
    // but for resampler rounding.
    struct Codec {
        const char* ext;
        QStringList args;
        int shortBy;
        int longBy;
        QList<QPair<int, int>> formats;
    };
    const QList<QPair<int, int>> all{{44100, 2}, {48000, 2}, {22050, 1}};
    // libopus only encodes at 48 kHz and its divisors.
    const Codec codecs[] = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 4, 4, all},
        {"flac", {"-c:a", "flac"}, 4, 4, all},
        {"ogg", {"-c:a", "libvorbis"}, 600, 4, all},
        {"opus", {"-c:a", "libopus"}, 4, 4, {{48000, 2}, {24000, 1}}},
        {"m4a", {"-c:a", "aac"}, 4, 1100, all},
        {"wav", {"-c:a", "pcm_s16le"}, 4, 4, all},
    };
    for (const Codec& c : codecs)
        for (const auto& f : c.formats)
            QTest::addRow("%s-%d-%dch", c.ext, f.first, f.second)
                << c.ext << c.args << f.first << f.second << c.shortBy << c.longBy;
}

void FileSourceTest::decodesToEngineFormat() {
    QFETCH(QString, ext);
    QFETCH(QStringList, codecArgs);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, shortBy);
    QFETCH(int, longBy);

    AudioSpec spec;
    spec.fileName = QString("tone-%1-%2.%3").arg(rate).arg(channels).arg(ext);
    spec.frequency = 1000;
    spec.amplitude = 0.5;
    spec.sampleRate = rate;
    spec.channels = channels;
    spec.seconds = 1.0;
    spec.codecArgs = codecArgs;
    const QString path = Fixtures::generate(dir_, spec);
    QVERIFY(!path.isEmpty());

    TrackInfo info;
    Collector c;
    const QVector<float> s = decodeAll(path, &info, &c);
    QVERIFY(!s.isEmpty());
    QCOMPARE(c.badFormatBlocks, 0);
    QCOMPARE(c.endOfFile.load(), 1);
    QCOMPARE(info.sourceSampleRate, ext == "opus" ? 48000 : rate);
    QCOMPARE(info.sourceChannels, channels);
    QVERIFY2(std::abs(info.durationMs - 1000) <= 10, qPrintable(QString::number(info.durationMs)));

    const qint64 frames = s.size() / kEngineChannels;
    QVERIFY2(frames >= kEngineSampleRate - shortBy && frames <= kEngineSampleRate + longBy,
             qPrintable(QString("%1 frames").arg(frames)));

    // The tone is measured away from the edges, where codecs ramp and pad.
    const QVector<float> middle = s.mid(kEngineChannels * 4410, kEngineChannels * 35280);
    const ToneStats st = analyseTone(middle, kEngineChannels, kEngineSampleRate);
    QVERIFY2(std::abs(st.frequency - 1000) < 2, qPrintable(QString::number(st.frequency)));
    // ffmpeg's -ac 2 spreads the mono generator 3 dB down on each side; a mono
    // file must keep its level on both sides.
    const double level = channels == 1 ? 0.5 : 0.5 * M_SQRT1_2;
    QVERIFY2(std::abs(st.peak - level) < 0.06, qPrintable(QString::number(st.peak)));
    double maxDiff = 0;
    for (int i = 0; i + 1 < s.size(); i += 2) maxDiff = std::max(maxDiff, double(std::fabs(s[i] - s[i + 1])));
    QVERIFY2(maxDiff < 0.01, qPrintable(QString::number(maxDiff)));

    // The last 10 ms of the file still hold the tone: nothing of the tail was
    // left behind in the decoder or the resampler.
    const QVector<float> tail = s.mid(kEngineChannels * (kEngineSampleRate - shortBy - 441), kEngineChannels * 441);
    QVERIFY2(analyseTone(tail, kEngineChannels, kEngineSampleRate).rms > 0.15,
             qPrintable(QString::number(analyseTone(tail, kEngineChannels, kEngineSampleRate).rms)));
}

QLN_TEST_MAIN(FileSourceTest)
#include "FileSourceTest.moc"
