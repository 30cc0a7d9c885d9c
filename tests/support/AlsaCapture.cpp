/*
 * Reads back the raw samples that the test ALSA devices wrote to files, whose base paths come from
 * two environment variables. A mark is the summed size of a device's files; a later read skips
 * that many bytes across the same ordered list and copies the rest into float or 16-bit samples.
 * Marks therefore hold only while earlier files stay in place. The free functions at the end
 * measure interleaved samples, however they were obtained.
 */
#include "support/AlsaCapture.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace qln::test {

QString AlsaCapture::path() {
    return qEnvironmentVariable("QLN_ALSA_CAPTURE");
}

QString AlsaCapture::s16Path() {
    return qEnvironmentVariable("QLN_ALSA_CAPTURE_S16");
}

namespace {

// The ALSA file plugin does not append to an existing file: each stream opened
// after the first in a process goes to "<path>.0001", "<path>.0002", ... So
// the capture is the concatenation of those files in that order.
QStringList captureFiles(const QString& base) {
    QStringList files;
    // With the variable unset, the loop below would otherwise look for files named just ".0001"
    // and so on.
    if (base.isEmpty()) return files;
    if (QFileInfo::exists(base)) files << base;
    for (int i = 1;; ++i) {
        const QString next = base + QString::asprintf(".%04d", i);
        // The first missing number ends the list, so files after a gap are not seen.
        if (!QFileInfo::exists(next)) break;
        files << next;
    }
    return files;
}

qint64 captureSize(const QString& base) {
    qint64 total = 0;
    for (const QString& f : captureFiles(base)) total += QFileInfo(f).size();
    return total;
}

QByteArray captureSince(const QString& base, qint64 byteOffset) {
    QByteArray bytes;
    qint64 skip = byteOffset;
    for (const QString& name : captureFiles(base)) {
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const qint64 size = f.size();
        // For files of 100 and 60 bytes and an offset of 120, the first is passed over leaving 20,
        // and the second yields its last 40 bytes. Files after that are read from their start.
        if (skip >= size) {
            skip -= size;
            continue;
        }
        f.seek(skip);
        skip = 0;
        bytes += f.readAll();
    }
    return bytes;
}

template <typename Sample>
QVector<Sample> samplesOf(const QByteArray& bytes) {
    // Integer division drops a sample that is only partly written: 10 bytes give two floats.
    QVector<Sample> out(bytes.size() / int(sizeof(Sample)));
    if (!out.isEmpty()) std::memcpy(out.data(), bytes.constData(), size_t(out.size()) * sizeof(Sample));
    return out;
}

}  // namespace

qint64 AlsaCapture::mark() {
    return captureSize(path());
}

QVector<float> AlsaCapture::samplesSince(qint64 byteOffset) {
    return samplesOf<float>(captureSince(path(), byteOffset));
}

bool AlsaCapture::useMissingCard() {
    const QString conf = QDir(TestEnvironment::root()).filePath("no-output.conf");
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // The "!" makes this definition replace an existing default instead of merging with it.
    f.write("pcm.!default {\n    type hw\n    card 31\n}\n");
    f.close();
    return qputenv("ALSA_CONFIG_PATH", conf.toLocal8Bit());
}

QStringList AlsaCapture::streamFiles() {
    return captureFiles(path());
}

QVector<float> AlsaCapture::streamSamples(const QString& file, qint64 byteOffset) {
    QFile f(file);
    // Unlike the offsets of samplesSince(), this one counts within the single file.
    if (!f.open(QIODevice::ReadOnly) || !f.seek(byteOffset)) return {};
    return samplesOf<float>(f.readAll());
}

qint64 AlsaCapture::s16Mark() {
    return captureSize(s16Path());
}

QVector<qint16> AlsaCapture::s16SamplesSince(qint64 byteOffset) {
    return samplesOf<qint16>(captureSince(s16Path(), byteOffset));
}

ToneStats analyseTone(const QVector<float>& s, int channels, int sampleRate) {
    ToneStats st;
    if (channels <= 0 || s.isEmpty()) return st;
    st.frames = s.size() / channels;
    double sum = 0;
    // Peak and RMS cover the samples of all channels together.
    for (float v : s) {
        st.peak = std::max(st.peak, double(std::fabs(v)));
        sum += double(v) * v;
    }
    st.rms = std::sqrt(sum / s.size());
    qint64 crossings = 0, first = -1, last = -1;
    for (qint64 i = 1; i < st.frames; ++i) {
        const float a = s[(i - 1) * channels], b = s[i * channels];
        // Only rising crossings count, one per period; a sample of exactly zero belongs to the
        // upper side, so it is not counted twice.
        if (a < 0 && b >= 0) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods. At 48000 Hz, crossings at frames 48, 96 and 144 give 2 *
    // 48000 / 96 = 1000 Hz. With fewer than two the frequency stays 0.
    if (crossings > 1 && last > first) st.frequency = double(crossings - 1) * sampleRate / double(last - first);
    return st;
}

QVector<float> withoutPadding(const QVector<float>& s, int channels) {
    QVector<float> out;
    out.reserve(s.size());
    for (int i = 0; i + channels <= s.size(); i += channels) {
        bool zero = true;
        // One non-zero channel keeps the whole frame, so channels stay aligned.
        for (int c = 0; c < channels; ++c) zero = zero && s[i + c] == 0.0f;
        if (!zero)
            for (int c = 0; c < channels; ++c) out.append(s[i + c]);
    }
    return out;
}

qint64 audibleFrames(const QVector<float>& s, int channels, float threshold) {
    const qint64 frames = s.size() / channels;
    qint64 first = -1, last = -1;
    for (qint64 i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            if (std::fabs(s[i * channels + c]) > threshold) {
                if (first < 0) first = i;
                last = i;
                break;
            }
        }
    }
    // Both ends are included and quiet frames between them count: first 10 and last 19 give 10.
    return first < 0 ? 0 : last - first + 1;
}

}  // namespace qln::test
