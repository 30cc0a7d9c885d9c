// FileSource decodes into a collecting callback here; no engine or device is
// involved, so what is checked is exactly what the decoder hands on.
#include <QDir>
#include <QFile>

#include <QFileInfo>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <time.h>

#include "EngineTestSupport.h"
#include "audio/FileSource.h"
#include "support/AllocationCounter.h"
#include "support/AlsaCapture.h"
#include "support/CraftedPictures.h"
#include "support/Fixtures.h"
#include "support/StderrCapture.h"
#include "support/TestMain.h"
#include "support/TimeScale.h"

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

QString toneFileName(const QString& ext, int rate, int channels) {
    return QString("tone-%1-%2.%3").arg(rate).arg(channels).arg(ext);
}

AudioSpec taggedSpec(const QString& fileName, const QStringList& codecArgs, const QString& date) {
    AudioSpec spec;
    spec.fileName = fileName;
    spec.tags = {
        {"title", "Song Title"}, {"artist", "The Artist"}, {"album", "An Album"}, {"genre", "Jazz"}, {"date", date}};
    spec.codecArgs = codecArgs;
    return spec;
}

// Frame index of the first sample louder than threshold, or -1.
qint64 onsetFrame(const QVector<float>& s, float threshold = 0.05f) {
    for (int i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > threshold) return i / kEngineChannels;
    return -1;
}

QByteArray pseudoRandomBytes(int size, quint32 seed) {
    QByteArray b(size, 0);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        b[i] = char(seed >> 24);
    }
    return b;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

qint64 threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A size as ID3v2.4 writes it: seven bits a byte.
QByteArray syncsafe(qsizetype n) {
    QByteArray size(4, '\0');
    for (int i = 0; i < 4; ++i) size[i] = char((n >> (21 - 7 * i)) & 0x7f);
    return size;
}

// An ID3v2.4 frame: its name, its size, no flags, the body.
QByteArray id3Frame(const char* name, const QByteArray& body) {
    return QByteArray(name) + syncsafe(body.size()) + QByteArray(2, '\0') + body;
}

QByteArray id3Tag(const QByteArray& frames) {
    return QByteArray("ID3\x04\x00\x00", 6) + syncsafe(frames.size()) + frames;
}

}  // namespace

class FileSourceTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void decodesToEngineFormat_data();
    void decodesToEngineFormat();
    void readsTagsAndPicksDecoderByExtension_data();
    void readsTagsAndPicksDecoderByExtension();
    void followsRateChangeInMp3();
    void seekLandsWhereAsked_data();
    void seekLandsWhereAsked();
    void seekDoesNotWaitForBlockedCallback();
    void seeksWhileDecoding_data();
    void seeksWhileDecoding();
    void startStopAndEndOfFile();
    void skipsDamagedAudio_data();
    void skipsDamagedAudio();
    void endsUndecodableFileThroughEndOfFile();
    void badInputFailsCleanly_data();
    void badInputFailsCleanly();
    void coverCostsTheOpenNothing_data();
    void coverCostsTheOpenNothing();

private:
    // Fixtures of a table are made in parallel while its data function runs
    // (one ffmpeg run costs more than decoding the file); the test function
    // then waits for its own.
    void prefetch(const QString& key, std::function<QString()> make);
    QString fixture(const QString& key);
    void prefetchTone(const AudioSpec& spec);
    void prefetchSilenceThenTone(const QString& name, int rate, const QStringList& codecArgs);
    QString dir_;
    std::map<QString, std::shared_future<QString>> pending_;
};

void FileSourceTest::prefetch(const QString& key, std::function<QString()> make) {
    pending_[key] = std::async(std::launch::async, std::move(make)).share();
}

QString FileSourceTest::fixture(const QString& key) {
    const auto it = pending_.find(key);
    return it == pending_.end() ? QString() : it->second.get();
}

void FileSourceTest::prefetchTone(const AudioSpec& spec) {
    QDir(dir_).mkpath(QFileInfo(QDir(dir_).filePath(spec.fileName)).path());
    prefetch(spec.fileName, [dir = dir_, spec] { return Fixtures::generate(dir, spec); });
}

// Two seconds: one of silence, then a 1 kHz tone, so where decoding resumes
// after a seek shows in the samples.
void FileSourceTest::prefetchSilenceThenTone(const QString& name, int rate, const QStringList& codecArgs) {
    const QString out = QDir(dir_).filePath(name);
    prefetch(name, [=] {
        const QString src = QString("aevalsrc='if(gte(t,1),0.5*sin(2*PI*1000*t),0)':s=%1:d=2").arg(rate);
        return Fixtures::runFfmpeg(QStringList{"-f", "lavfi", "-i", src, "-ac", "2"} + codecArgs + QStringList{out})
                   ? out
                   : QString();
    });
}

void FileSourceTest::initTestCase() {
    QVERIFY(Fixtures::ffmpegAvailable());
    dir_ = TestEnvironment::makeDir("filesource");
}

void FileSourceTest::decodesToEngineFormat_data() {
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("shortBy");
    QTest::addColumn<int>("longBy");
    QTest::addColumn<double>("maxDistortionDb");

    // Frames each codec may legitimately differ from 44,100 at the end:
    // FFmpeg's Vorbis decoder ends up to half a short block early, and MP4
    // keeps AAC's last frame padded. Lossless and MP3 (gapless) must be exact
    // but for resampler rounding.
    struct Codec {
        const char* ext;
        QStringList args;
        int shortBy;
        int longBy;
        double maxDistortionDb;
        QList<QPair<int, int>> formats;
    };
    const QList<QPair<int, int>> all{{44100, 2}, {48000, 2}, {22050, 1}};
    // libopus only encodes at 48 kHz and its divisors.
    const Codec codecs[] = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, 4, 4, -40, all},
        {"flac", {"-c:a", "flac"}, 4, 4, -40, all},
        {"ogg", {"-c:a", "libvorbis"}, 600, 4, -20, all},
        {"opus", {"-c:a", "libopus"}, 4, 4, -40, {{48000, 2}, {24000, 1}}},
        {"m4a", {"-c:a", "aac"}, 4, 1100, -40, all},
        {"wav", {"-c:a", "pcm_s16le"}, 4, 4, -40, all},
    };
    // One ffmpeg run per source format writes all its files.
    std::map<QPair<int, int>, QStringList> outputs;
    for (const Codec& c : codecs)
        for (const auto& f : c.formats)
            outputs[f] << QStringList{"-ac", QString::number(f.second), "-ar", QString::number(f.first)} << c.args
                       << QDir(dir_).filePath(toneFileName(c.ext, f.first, f.second));
    for (const auto& [format, args] : outputs) {
        const QString src = QString("aevalsrc=0.5*sin(2*PI*1000*t):s=%1:d=1").arg(format.first);
        const std::shared_future<bool> made =
            std::async(std::launch::async, [=] {
                return Fixtures::runFfmpeg(QStringList{"-f", "lavfi", "-i", src} + args);
            }).share();
        for (const QString& arg : args)
            if (arg.startsWith(dir_))
                pending_[QFileInfo(arg).fileName()] =
                    std::async(std::launch::deferred, [made, arg] { return made.get() ? arg : QString(); }).share();
    }
    for (const Codec& c : codecs)
        for (const auto& f : c.formats) {
            QTest::addRow("%s-%d-%dch", c.ext, f.first, f.second)
                << c.ext << f.first << f.second << c.shortBy << c.longBy << c.maxDistortionDb;
        }
}

void FileSourceTest::decodesToEngineFormat() {
    QFETCH(QString, ext);
    QFETCH(int, rate);
    QFETCH(int, channels);
    QFETCH(int, shortBy);
    QFETCH(int, longBy);
    QFETCH(double, maxDistortionDb);

    const QString path = fixture(toneFileName(ext, rate, channels));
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
    // The codecs stay well below -40 dB of distortion and noise on a pure tone
    // (libvorbis at its default quality does not); a poor rate conversion
    // (mpg123's own gives -26 dB at 48 kHz) does not either.
    const double distortion = distortionDb(middle, kEngineChannels, 1000, kEngineSampleRate);
    QVERIFY2(distortion < maxDistortionDb, qPrintable(QString("%1 dB").arg(distortion)));
    double maxDiff = 0;
    for (int i = 0; i + 1 < s.size(); i += 2) maxDiff = std::max(maxDiff, double(std::fabs(s[i] - s[i + 1])));
    QVERIFY2(maxDiff < 0.01, qPrintable(QString::number(maxDiff)));

    // The last 10 ms of the file still hold the tone: nothing of the tail was
    // left behind in the decoder or the resampler.
    const QVector<float> tail = s.mid(kEngineChannels * (kEngineSampleRate - shortBy - 441), kEngineChannels * 441);
    QVERIFY2(analyseTone(tail, kEngineChannels, kEngineSampleRate).rms > 0.15,
             qPrintable(QString::number(analyseTone(tail, kEngineChannels, kEngineSampleRate).rms)));
}

void FileSourceTest::readsTagsAndPicksDecoderByExtension_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("tagsRead");  // 0 none (the title is the file name), 1 all, 2 all but the genre
    QTest::addColumn<int>("year");

    const QStringList mp3{"-c:a", "libmp3lame", "-f", "mp3"}, flac{"-c:a", "flac", "-f", "flac"};
    const auto newRow = [this](const char* name, const QString& fileName, const QStringList& args, const QString& date,
                               bool tagged = true) -> QTestData& {
        AudioSpec spec = taggedSpec(fileName, args, date);
        if (!tagged) spec.tags.clear();
        prefetchTone(spec);
        return QTest::newRow(name) << fileName;
    };
    newRow("flac", "tagged.flac", flac, "2001-05-14") << 1 << 2001;
    newRow("ogg tags on the stream", "tagged.ogg", QStringList{"-c:a", "libvorbis"}, "1999") << 1 << 1999;
    newRow("opus", "tagged.opus", QStringList{"-c:a", "libopus", "-ar", "48000"}, "1999") << 1 << 1999;
    newRow("m4a", "tagged.m4a", QStringList{"-c:a", "aac"}, "1999") << 1 << 1999;
    newRow("date of letters", "letters.flac", flac, "nineteen") << 1 << 0;
    newRow("mp3 ID3v2.4 by mpg123", "tagged.mp3", mp3, "1999") << 1 << 1999;
    newRow("mp3 ID3v2.3", "tagged-v23.mp3", mp3 + QStringList{"-id3v2_version", "3"}, "1999") << 1 << 1999;
    // ID3v1 keeps the genre as a number from a fixed list. ffmpeg writes no
    // ID3v1 tag without an ID3v2 one: the tag is appended here.
    prefetch("tagged-v1.mp3", [dir = dir_, mp3] {
        AudioSpec spec = taggedSpec("tagged-v1.mp3", mp3 + QStringList{"-id3v2_version", "0"}, "");
        spec.tags.clear();
        const QString path = Fixtures::generate(dir, spec);
        QFile f(path);
        if (path.isEmpty() || !f.open(QIODevice::Append)) return QString();
        QByteArray tag(128, '\0');
        const auto put = [&tag](int at, const QByteArray& text) { tag.replace(at, text.size(), text); };
        put(0, "TAG");
        put(3, "Song Title");
        put(33, "The Artist");
        put(63, "An Album");
        put(93, "1999");
        tag[127] = char(8);  // Jazz
        f.write(tag);
        return path;
    });
    QTest::newRow("mp3 ID3v1 only") << QString("tagged-v1.mp3") << 2 << 1999;
    newRow("mp3 without tags", "untagged.mp3", mp3, "", false) << 0 << 0;
    newRow("capital extension", "Upper.MP3", mp3, "1999") << 1 << 1999;
    newRow("mp3 named .mp3.flac", "tone.mp3.flac", flac, "1999") << 1 << 1999;
    newRow("dotted directory", "dir.with.dot/track", mp3, "1999") << 1 << 1999;
    newRow("flac named .mp3 falls back", "really-flac.mp3", flac, "1999") << 1 << 1999;
}

void FileSourceTest::readsTagsAndPicksDecoderByExtension() {
    QFETCH(QString, fileName);
    QFETCH(int, tagsRead);
    QFETCH(int, year);

    const QString path = fixture(fileName);
    QVERIFY(!path.isEmpty());

    TrackInfo info;
    const QVector<float> s = decodeAll(path, &info);
    QVERIFY(std::abs(s.size() / kEngineChannels - kEngineSampleRate) <= 1100);
    QVERIFY(std::abs(analyseTone(s.mid(8820, 70560), kEngineChannels, kEngineSampleRate).frequency - 1000) < 2);
    QCOMPARE(info.path, path.toStdString());
    if (tagsRead > 0) {
        QCOMPARE(QString::fromStdString(info.title), QString("Song Title"));
        QCOMPARE(QString::fromStdString(info.artist), QString("The Artist"));
        QCOMPARE(QString::fromStdString(info.album), QString("An Album"));
        if (tagsRead == 1) QCOMPARE(QString::fromStdString(info.genre), QString("Jazz"));
        QVERIFY(info.bitrateKbps > 0);
    } else {
        QCOMPARE(QString::fromStdString(info.title), QFileInfo(path).completeBaseName());
        QVERIFY(info.artist.empty() && info.album.empty() && info.genre.empty());
    }
    QCOMPARE(info.year, year);
}

// Two MP3s joined end to end, 44.1 then 48 kHz: the second half must not play
// at the first half's rate.
void FileSourceTest::followsRateChangeInMp3() {
    QByteArray joined;
    for (const int rate : {44100, 48000}) {
        AudioSpec spec;
        spec.fileName = QString("part-%1.mp3").arg(rate);
        spec.sampleRate = rate;
        spec.codecArgs = {"-c:a", "libmp3lame", "-write_xing", "0"};
        prefetchTone(spec);
        const QString part = fixture(spec.fileName);
        QVERIFY(!part.isEmpty());
        joined += readAll(part);
    }
    const QVector<float> s = decodeAll(Fixtures::writeBytes(dir_, "joined.mp3", joined));
    QVERIFY2(std::abs(s.size() / kEngineChannels - 2 * kEngineSampleRate) < 4096,
             qPrintable(QString::number(s.size() / kEngineChannels)));
    const int second = kEngineChannels * kEngineSampleRate;
    QVERIFY(std::abs(analyseTone(s.mid(4410, second - 8820), kEngineChannels, kEngineSampleRate).frequency - 1000) < 2);
    QVERIFY(std::abs(analyseTone(s.mid(second + 8820, second - 17640), kEngineChannels, kEngineSampleRate).frequency -
                     1000) < 2);
}

void FileSourceTest::seekLandsWhereAsked_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("slack");  // frames a lossy codec smears the onset by

    const auto newRow = [this](const char* name, const QString& fileName, const QStringList& args, int rate,
                               int slack) {
        prefetchSilenceThenTone(fileName, rate, args);
        QTest::newRow(name) << fileName << slack;
    };
    newRow("mp3", "seek.mp3", QStringList{"-c:a", "libmp3lame"}, 44100, 441);
    newRow("mp3 48k", "seek48.mp3", QStringList{"-c:a", "libmp3lame"}, 48000, 441);
    newRow("flac", "seek.flac", QStringList{"-c:a", "flac"}, 44100, 20);
    newRow("flac 48k", "seek48.flac", QStringList{"-c:a", "flac"}, 48000, 20);
    newRow("wav", "seek.wav", QStringList{"-c:a", "pcm_s16le"}, 44100, 20);
    newRow("ogg", "seek.ogg", QStringList{"-c:a", "libvorbis"}, 44100, 441);
    newRow("opus", "seek.opus", QStringList{"-c:a", "libopus"}, 48000, 441);
    newRow("m4a", "seek.m4a", QStringList{"-c:a", "aac"}, 44100, 441);
}

void FileSourceTest::seekLandsWhereAsked() {
    QFETCH(QString, fileName);
    QFETCH(int, slack);
    const QString path = fixture(fileName);
    QVERIFY(!path.isEmpty());

    // pos ms -> where the tone should start in what follows, in frames
    for (const int pos : {700, 1500, 300}) {
        FileSource src(kEngineSampleRate, kEngineChannels);
        Collector c;
        c.attach(src);
        QVERIFY(src.open(path.toStdString()));
        QVERIFY(src.seek(pos));
        QCOMPARE(src.position.load(), int64_t(pos));
        QVERIFY(src.start(c.callback()));
        QVERIFY(c.waitForEnd());
        const QVector<float> s = c.take();
        const qint64 expectedOnset = pos >= 1000 ? 0 : qint64(1000 - pos) * kEngineSampleRate / 1000;
        const qint64 onset = onsetFrame(s);
        QVERIFY2(std::abs(onset - expectedOnset) <= slack,
                 qPrintable(QString("seek %1: onset at %2, expected %3").arg(pos).arg(onset).arg(expectedOnset)));
        const qint64 expectedFrames = qint64(2000 - pos) * kEngineSampleRate / 1000;
        QVERIFY2(std::abs(s.size() / kEngineChannels - expectedFrames) <= 1100,
                 qPrintable(QString("seek %1: %2 frames").arg(pos).arg(s.size() / kEngineChannels)));
        QVERIFY(src.position.load() >= 1900);
    }

    // Past the end: either refused, or the file simply ends.
    FileSource src(kEngineSampleRate, kEngineChannels);
    Collector c;
    c.attach(src);
    QVERIFY(src.open(path.toStdString()));
    if (src.seek(60000)) {
        QVERIFY(src.start(c.callback()));
        QVERIFY(c.waitForEnd());
        QVERIFY(c.take().size() / kEngineChannels <= 1100);
    }
}

// The engine's writer holds the decoder thread inside the pcm callback while
// the ring is full; a seek must not wait for that.
void FileSourceTest::seekDoesNotWaitForBlockedCallback() {
    prefetchSilenceThenTone("blocked.flac", 44100, {"-c:a", "flac"});
    const QString path = fixture("blocked.flac");
    QVERIFY(!path.isEmpty());
    FileSource src(kEngineSampleRate, kEngineChannels);
    Collector c;
    c.attach(src);
    std::atomic<int> blocks{0};
    std::atomic<bool> release{false};
    PcmCallback collect = c.callback();
    QVERIFY(src.open(path.toStdString()));
    QVERIFY(src.start([&](const float* s, size_t frames, int ch, int rate) {
        if (blocks++ == 0) {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;  // the block in flight when the seek came is not wanted
        }
        collect(s, frames, ch, rate);
    }));
    QVERIFY(QTest::qWaitFor([&] { return blocks.load() == 1; }, 5000));

    auto seek = std::async(std::launch::async, [&] { return src.seek(1500); });
    const bool returned = seek.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    release.store(true);
    QVERIFY2(returned, "seek waited for the blocked callback");
    QVERIFY(seek.get());
    QVERIFY(c.waitForEnd());
    src.stop();
    const QVector<float> s = c.take();
    QVERIFY2(onsetFrame(s) <= 2, qPrintable(QString::number(onsetFrame(s))));
    QVERIFY(std::abs(s.size() / kEngineChannels - kEngineSampleRate / 2) <= 4);
}

void FileSourceTest::seeksWhileDecoding_data() {
    QTest::addColumn<QString>("fileName");
    prefetchSilenceThenTone("busy.mp3", 48000, {"-c:a", "libmp3lame"});
    prefetchSilenceThenTone("busy.m4a", 48000, {"-c:a", "aac"});
    QTest::newRow("mpg123") << "busy.mp3";
    QTest::newRow("FFmpeg") << "busy.m4a";
}

// Seeks from the controlling thread keep landing while the decoder thread
// reads and converts (the thread sanitizer build watches the handles).
void FileSourceTest::seeksWhileDecoding() {
    QFETCH(QString, fileName);
    const QString path = fixture(fileName);
    QVERIFY(!path.isEmpty());
    FileSource src(kEngineSampleRate, kEngineChannels);
    Collector c;
    c.attach(src);
    QVERIFY(src.open(path.toStdString()));
    PcmCallback collect = c.callback();
    QVERIFY(src.start([&](const float* s, size_t frames, int ch, int rate) {
        collect(s, frames, ch, rate);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }));
    for (int i = 0; i < 200 && src.isRunning(); ++i) {
        const int64_t pos = (i * 397) % 1900;
        QVERIFY(src.seek(pos));
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // Then the file runs out and ends, once.
    QVERIFY(src.seek(1500));
    QVERIFY(c.waitForEnd());
    src.stop();
    QCOMPARE(c.endOfFile.load(), 1);
    QCOMPARE(c.badFormatBlocks, 0);
}

void FileSourceTest::startStopAndEndOfFile() {
    AudioSpec spec;
    spec.fileName = "lifecycle.flac";
    const QString path = Fixtures::generate(dir_, spec);
    QVERIFY(!path.isEmpty());

    FileSource src(kEngineSampleRate, kEngineChannels);
    Collector c;
    c.attach(src);
    QVERIFY(!src.start(c.callback()));  // nothing open
    QVERIFY(src.open(path.toStdString()));

    // Like the engine's writer: hold the third block until the source stops.
    std::atomic<int> blocks{0};
    PcmCallback collect = c.callback();
    QVERIFY(src.start([&](const float* s, size_t frames, int ch, int rate) {
        collect(s, frames, ch, rate);
        if (++blocks == 3)
            while (src.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    QVERIFY(!src.start(c.callback()));
    QVERIFY(src.isRunning());
    QVERIFY(QTest::qWaitFor([&] { return blocks.load() == 3; }, 5000));
    src.stop();
    QVERIFY(!src.isRunning());
    QCOMPARE(c.endOfFile.load(), 0);
    const qint64 firstPart = c.take().size() / kEngineChannels;
    QVERIFY(firstPart > 0 && firstPart < kEngineSampleRate);
    QVERIFY(src.position.load() > 0);

    // Stop then start goes on where decoding stopped: nothing twice, nothing lost.
    QVERIFY(src.start(c.callback()));
    QVERIFY(c.waitForEnd());
    QTest::qWait(50);
    QCOMPARE(c.endOfFile.load(), 1);
    QVERIFY(QTest::qWaitFor([&] { return !src.isRunning(); }, 1000));
    QCOMPARE(c.take().size() / kEngineChannels, qint64(kEngineSampleRate));

    // After the end a start reads nothing and reports the end again.
    QVERIFY(src.start(c.callback()));
    QVERIFY(c.waitForEnd(2));
    QCOMPARE(c.take().size() / kEngineChannels, qint64(kEngineSampleRate));
    src.stop();
    QVERIFY(!src.seek(-5) || src.position.load() == 0);
}

void FileSourceTest::skipsDamagedAudio_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("reported");  // mpg123 resyncs silently
    const auto newRow = [this](const char* name, const QString& fileName, const QStringList& args,
                               int damage) -> QTestData& {
        AudioSpec spec;
        spec.fileName = "clean-" + fileName;
        spec.seconds = 2;
        spec.codecArgs = args;
        prefetchTone(spec);
        return QTest::newRow(name) << fileName << damage;
    };
    newRow("flac", "damaged.flac", QStringList{"-c:a", "flac"}, 512) << true;
    newRow("adts aac", "damaged.aac", QStringList{"-c:a", "aac"}, 512) << true;
    newRow("mp3 by FFmpeg", "damaged.mp3.bin", QStringList{"-c:a", "libmp3lame", "-f", "mp3"}, 4096) << true;
    newRow("mp3 by mpg123", "damaged.mp3", QStringList{"-c:a", "libmp3lame"}, 4096) << false;
}

// Garbage in the middle of a file costs the damaged part only: decoding goes
// on behind it and the file still ends through the end-of-file callback.
void FileSourceTest::skipsDamagedAudio() {
    QFETCH(QString, fileName);
    QFETCH(int, damage);
    QFETCH(bool, reported);
    const QString clean = fixture("clean-" + fileName);
    QVERIFY(!clean.isEmpty());
    QByteArray bytes = readAll(clean);
    bytes.replace(bytes.size() / 2, damage, pseudoRandomBytes(damage, 7));
    const QString path = Fixtures::writeBytes(dir_, fileName, bytes);

    Collector c;
    StderrCapture err;
    const QVector<float> s = decodeAll(path, nullptr, &c);
    const QString log = err.text();
    QCOMPARE(c.endOfFile.load(), 1);
    if (reported) QVERIFY2(log.contains("[FileSource] Skipping undecodable audio in " + path), qPrintable(log));
    const qint64 frames = s.size() / kEngineChannels;
    QVERIFY2(frames > 2 * kEngineSampleRate * 8 / 10, qPrintable(QString("%1 frames").arg(frames)));
    // The audio after the damage is the tone again.
    const ToneStats end = analyseTone(s.mid(s.size() - 2 * 8820, 2 * 4410), kEngineChannels, kEngineSampleRate);
    QVERIFY2(std::abs(end.frequency - 1000) < 5, qPrintable(QString::number(end.frequency)));
}

// A file whose audio stops decoding for good ends (with the reason on stderr)
// through the end-of-file callback, so the next track plays, instead of
// leaving the engine playing silence.
void FileSourceTest::endsUndecodableFileThroughEndOfFile() {
    AudioSpec spec;
    spec.fileName = "long.m4a";
    spec.seconds = 5;
    spec.codecArgs = {"-c:a", "aac"};
    prefetchTone(spec);
    const QString clean = fixture(spec.fileName);
    QVERIFY(!clean.isEmpty());
    // MP4 keeps packet sizes in its index, so every packet after the first
    // second still reaches the decoder, and none of them decodes.
    QByteArray bytes = readAll(clean);
    const int mdat = bytes.indexOf("mdat") - 4;
    QVERIFY(mdat > 0);
    const int mdatSize = qFromBigEndian<quint32>(bytes.constData() + mdat);
    const int from = mdat + 8 + mdatSize / 5, to = mdat + mdatSize;
    QVERIFY(to <= bytes.size());
    bytes.replace(from, to - from, pseudoRandomBytes(to - from, 5));
    const QString path = Fixtures::writeBytes(dir_, "undecodable.m4a", bytes);

    Collector c;
    StderrCapture err;
    const QVector<float> s = decodeAll(path, nullptr, &c);
    const QString log = err.text();
    QCOMPARE(c.endOfFile.load(), 1);
    QVERIFY2(log.contains("[FileSource] Cannot decode further, ending " + path), qPrintable(log));
    const qint64 frames = s.size() / kEngineChannels;
    QVERIFY2(frames > kEngineSampleRate * 8 / 10 && frames < 3 * kEngineSampleRate,
             qPrintable(QString("%1 frames").arg(frames)));
}

void FileSourceTest::badInputFailsCleanly_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("mayOpen");    // may open and then end through the end-of-file callback
    QTest::addColumn<QString>("reason");  // a "[FileSource] ..." line expected when it does not open

    const QString dir = TestEnvironment::makeDir("bad");
    AudioSpec mp3Spec;
    mp3Spec.fileName = "good.mp3";
    mp3Spec.codecArgs = {"-c:a", "libmp3lame"};
    auto mp3Made = std::async(std::launch::async, [&] { return Fixtures::generate(dir, mp3Spec); });
    AudioSpec flacSpec;
    flacSpec.fileName = "good.flac";
    const QString flac = Fixtures::generate(dir, flacSpec);
    const QString mp3 = mp3Made.get();
    QDir(dir).mkpath("folder.mp3");

    // A WAV header that claims 4 GiB of data and a block alignment of 64 KiB
    // channels, then a few real samples.
    QByteArray hugeWav(
        "RIFF\xff\xff\xff\xff"
        "WAVEfmt ",
        16);
    auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    hugeWav += le32(16) + le16(1) + le16(2) + le32(44100) + le32(44100 * 4) + le16(4) + le16(16);
    hugeWav += QByteArray("data", 4) + le32(0xfffffff0u) + QByteArray(4000, '\x10');
    QByteArray hugeChannels = hugeWav;
    hugeChannels.replace(22, 2, le16(0xffff));
    // 40 channels of no stated layout: decodable, but not convertible to stereo.
    QByteArray manyChannels = hugeWav;
    manyChannels.replace(22, 2, le16(40));
    manyChannels.replace(28, 4, le32(44100 * 80));
    manyChannels.replace(32, 2, le16(80));
    // FLAC STREAMINFO claiming the largest block sizes and sample count.
    QByteArray hugeFlac = readAll(flac);
    const int info = hugeFlac.indexOf("fLaC") + 8;
    if (info >= 8) {
        hugeFlac[info + 2] = hugeFlac[info + 3] = '\xff';                       // max block size
        hugeFlac[info + 7] = hugeFlac[info + 8] = hugeFlac[info + 9] = '\xff';  // max frame size
        for (int i = 13; i < 18; ++i) hugeFlac[info + i] = '\xff';              // total samples
    }
    QByteArray garbageTail = readAll(flac);
    garbageTail.replace(garbageTail.size() / 4, garbageTail.size(), pseudoRandomBytes(garbageTail.size(), 3));

    QTest::newRow("missing") << QDir(dir).filePath("missing.flac") << false << "[FileSource] Not a readable file";
    QTest::newRow("directory") << QDir(dir).filePath("folder.mp3") << false << "[FileSource] Not a readable file";
    QTest::newRow("empty mp3") << Fixtures::writeBytes(dir, "empty.mp3", {}) << false << QString();
    QTest::newRow("empty flac") << Fixtures::writeBytes(dir, "empty.flac", {}) << false << QString();
    QTest::newRow("random mp3") << Fixtures::writeBytes(dir, "random.mp3", pseudoRandomBytes(65536, 1)) << true
                                << QString();
    QTest::newRow("random wav") << Fixtures::writeBytes(dir, "random.wav", pseudoRandomBytes(65536, 2)) << true
                                << QString();
    QTest::newRow("truncated mp3") << Fixtures::truncatedCopy(mp3, dir, "cut.mp3", QFileInfo(mp3).size() / 2) << true
                                   << QString();
    QTest::newRow("mp3 header only") << Fixtures::truncatedCopy(mp3, dir, "head.mp3", 300) << true << QString();
    QTest::newRow("truncated flac") << Fixtures::truncatedCopy(flac, dir, "cut.flac", QFileInfo(flac).size() / 2)
                                    << true << QString();
    QTest::newRow("flac header only") << Fixtures::truncatedCopy(flac, dir, "head.flac", 60) << true << QString();
    QTest::newRow("flac garbage tail") << Fixtures::writeBytes(dir, "garbage.flac", garbageTail) << true << QString();
    QTest::newRow("huge wav header") << Fixtures::writeBytes(dir, "huge.wav", hugeWav) << true << QString();
    QTest::newRow("wav of 65535 channels")
        << Fixtures::writeBytes(dir, "channels.wav", hugeChannels) << true << QString();
    QTest::newRow("huge flac header") << Fixtures::writeBytes(dir, "huge.flac", hugeFlac) << true << QString();
    QTest::newRow("wav of 40 channels") << Fixtures::writeBytes(dir, "forty.wav", manyChannels) << false
                                        << "[FileSource] Cannot convert " + QDir(dir).filePath("forty.wav");
}

void FileSourceTest::badInputFailsCleanly() {
    QFETCH(QString, path);
    QFETCH(bool, mayOpen);
    QFETCH(QString, reason);
    QVERIFY(!path.isEmpty());

    FileSource src(kEngineSampleRate, kEngineChannels);
    Collector c;
    c.attach(src);
    StderrCapture err;
    const bool opened = src.open(path.toStdString());
    const QString log = err.text();
    if (!opened) {
        QVERIFY2(log.contains("[FileSource] Cannot open: " + path), qPrintable(log));
        if (!reason.isEmpty()) QVERIFY2(log.contains(reason), qPrintable(log));
        QVERIFY(!src.start(c.callback()));
        return;
    }
    QVERIFY2(mayOpen, "opened a file that cannot be audio");
    QVERIFY(src.start(c.callback()));
    QVERIFY2(c.waitForEnd(1, 20000), "decoding did not end");
    src.stop();
    QCOMPARE(c.endOfFile.load(), 1);
    QCOMPARE(c.badFormatBlocks, 0);
    for (float v : c.take()) QVERIFY(std::isfinite(v));
}

// A cover costs the open of its track nothing: FFmpeg's probe, which decoded
// every attached picture whole (a PNG inflating to a GiB took it 5 to 9 s),
// decodes none, and neither FFmpeg's demuxers nor mpg123, which read a
// picture or a large tag whole (31 MB and 0.1 to 0.2 s on the window's
// thread), read the picture. The tags, the duration and the sound are what
// they were.
void FileSourceTest::coverCostsTheOpenNothing_data() {
    QTest::addColumn<QString>("fileName");
    // With a private chunk of 8 MB before its end, so that reading the
    // picture shows beside the probe's own buffer (1 MB).
    QByteArray picture = CraftedPictures::bytes("1x1 PNG followed by a GiB of image data");
    picture.insert(picture.size() - 12, CraftedPictures::pngChunk("qlNp", QByteArray(8 << 20, '\0')));
    const QString png = Fixtures::writeBytes(dir_, "inflating.png", picture);
    const auto attached = [this, png](const QString& fileName, const QStringList& args, const QString& renamed) {
        prefetch(renamed, [dir = dir_, png, fileName, args, renamed] {
            const QString plain = Fixtures::generate(dir, taggedSpec("plain-" + fileName, args, "1999"));
            const QString out = QDir(dir).filePath(fileName), final = QDir(dir).filePath(renamed);
            if (plain.isEmpty() || !Fixtures::runFfmpeg({"-i", plain, "-i", png, "-map", "0", "-map", "1", "-c", "copy",
                                                         "-disposition:v", "attached_pic", out}))
                return QString();
            return out == final || QFile::rename(out, final) ? final : QString();
        });
    };
    attached("covered.flac", {"-c:a", "flac"}, "covered.flac");
    QTest::newRow("flac, a PNG that inflates to a GiB") << "covered.flac";
    attached("covered.m4a", {"-c:a", "aac"}, "covered.m4a");
    QTest::newRow("m4a, a PNG that inflates to a GiB") << "covered.m4a";
    attached("covered-ffmpeg.mp3", {"-c:a", "libmp3lame"}, "covered-ffmpeg.mpga");
    QTest::newRow("mp3 read by FFmpeg, a PNG that inflates to a GiB") << "covered-ffmpeg.mpga";
    prefetch("big-cover.mp3", [dir = dir_] {
        AudioSpec spec = taggedSpec("untagged-audio.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "0"}, "");
        spec.tags.clear();
        const QString audio = Fixtures::generate(dir, spec);
        if (audio.isEmpty()) return QString();
        const auto text = [](const char* value) { return QByteArray("\x03") + value; };
        const QByteArray picture = QByteArray("\x00image/jpeg\x00\x03\x00", 14) + pseudoRandomBytes(31 << 20, 7);
        const QByteArray tag = id3Tag(id3Frame("TIT2", text("Song Title")) + id3Frame("TPE1", text("The Artist")) +
                                      id3Frame("APIC", picture) + id3Frame("TALB", text("An Album")) +
                                      id3Frame("TCON", text("Jazz")) + id3Frame("TDRC", text("1999")));
        return Fixtures::writeBytes(dir, "big-cover.mp3", tag + readAll(audio));
    });
    QTest::newRow("mp3 read by mpg123, a picture of 31 MB") << "big-cover.mp3";
}

void FileSourceTest::coverCostsTheOpenNothing() {
    QFETCH(QString, fileName);
    const QString path = fixture(fileName);
    QVERIFY(!path.isEmpty());

    FileSource src(kEngineSampleRate, kEngineChannels);
    const qint64 start = threadCpuMs();
    startCountingAllocations();
    QVERIFY(src.open(path.toStdString()));
    const long long largest = largestAllocation();
    stopCountingAllocations();
    const qint64 cpuMs = threadCpuMs() - start;
    // A plain file opens in about 10 ms of a processor; the bound leaves a
    // slow machine room and still tells seconds apart.
    QVERIFY2(cpuMs < scaledMs(500), qPrintable(QString("the open took %1 ms of a processor").arg(cpuMs)));
    if (allocationCountingAvailable())
        QVERIFY2(largest < (2 << 20), qPrintable(QString("largest allocation %1 bytes").arg(largest)));

    const TrackInfo& info = src.trackInfo;
    QCOMPARE(QString::fromStdString(info.title), QString("Song Title"));
    QCOMPARE(QString::fromStdString(info.artist), QString("The Artist"));
    QCOMPARE(QString::fromStdString(info.album), QString("An Album"));
    QCOMPARE(QString::fromStdString(info.genre), QString("Jazz"));
    QCOMPARE(info.year, 1999);
    QVERIFY2(std::abs(info.durationMs - 1000) < 100, qPrintable(QString::number(info.durationMs)));
    QCOMPARE(info.sourceSampleRate, 44100);
    QCOMPARE(info.sourceChannels, 2);
    const QVector<float> s = decodeAll(path);
    QVERIFY(std::abs(s.size() / kEngineChannels - kEngineSampleRate) <= 1100);
    QVERIFY(std::abs(analyseTone(s.mid(8820, 70560), kEngineChannels, kEngineSampleRate).frequency - 1000) < 2);
}

QLN_TEST_MAIN(FileSourceTest)
#include "FileSourceTest.moc"
