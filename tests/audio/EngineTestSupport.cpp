#include "EngineTestSupport.h"

#include <QProcess>

#include <cmath>
#include <cstring>

#include "audio/AudioSink.h"
#include "audio/PlayerEngine.h"
#include "support/Fixtures.h"
#include "support/SignalWait.h"

namespace qln::test {

bool waitForTrackEnd(const PlayerEngine& engine, QSignalSpy& ends, int count, int timeoutMs) {
    return waitUntil([&] { return ends.count() >= count && !engine.audioSink()->isRunning(); }, timeoutMs);
}

// A 44.1 kHz stereo float WAV whose frame n holds (n + 1) / (frames + 1) * 0.9
// on both channels: every sample says where in the file it comes from.
QString writeRamp(const QString& dir, const QString& name, int frames) {
    QVector<float> samples(frames * 2);
    for (int n = 0; n < frames; ++n) samples[2 * n] = samples[2 * n + 1] = 0.9f * float(n + 1) / float(frames + 1);
    return writeFloatWav(dir, name, samples);
}

QString writeFloatWav(const QString& dir, const QString& name, const QVector<float>& stereo) {
    const QByteArray data(reinterpret_cast<const char*>(stereo.constData()), stereo.size() * 4);
    auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    QByteArray wav = "RIFF" + le32(quint32(36 + data.size())) + "WAVEfmt " + le32(16) + le16(3) + le16(2) +
                     le32(44100) + le32(44100 * 8) + le16(8) + le16(32) + "data" + le32(quint32(data.size())) + data;
    return Fixtures::writeBytes(dir, name, wav);
}

// What the ffmpeg program makes of a file at 44.1 kHz, as stereo frames (a
// mono file's channel on both sides, as the engine plays it).
QVector<float> referenceDecode(const QString& path, int channels) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-nostdin", "-i", path, "-f", "f32le", "-ac", QString::number(channels), "-ar",
                       "44100", "-"});
    if (!p.waitForFinished(30000)) return {};
    const QByteArray raw = p.readAllStandardOutput();
    QVector<float> in(raw.size() / 4);
    std::memcpy(in.data(), raw.constData(), size_t(in.size()) * 4);
    if (channels == 2) return in;
    QVector<float> out;
    for (float v : in) out << v << v;
    return out;
}

// From the first to the last frame above -40 dB: leaves out encoder noise
// around the tone, which would add zero crossings.
QVector<float> audiblePart(const QVector<float>& s, int channels) {
    int first = -1, last = -1;
    for (int i = 0; i < s.size(); ++i)
        if (std::fabs(s[i]) > 0.01f) {
            if (first < 0) first = i / channels;
            last = i / channels;
        }
    if (first < 0) return {};
    return s.mid(first * channels, (last - first + 1) * channels);
}

float rampValue(int n, int frames) {
    return 0.9f * float(n + 1) / float(frames + 1);
}

double distortionDb(const QVector<float>& s, int channels, double frequency, int rate) {
    const int n = int(s.size() / channels);
    double sinSum = 0, cosSum = 0, mean = 0;
    for (int i = 0; i < n; ++i) {
        const double w = 2 * M_PI * frequency * i / rate;
        sinSum += s[i * channels] * std::sin(w);
        cosSum += s[i * channels] * std::cos(w);
        mean += s[i * channels];
    }
    const double a = 2 * sinSum / n, b = 2 * cosSum / n;
    mean /= n;
    double residual = 0;
    for (int i = 0; i < n; ++i) {
        const double w = 2 * M_PI * frequency * i / rate;
        const double r = s[i * channels] - a * std::sin(w) - b * std::cos(w) - mean;
        residual += r * r;
    }
    return 10 * std::log10((residual / n) / ((a * a + b * b) / 2));
}

}  // namespace qln::test
