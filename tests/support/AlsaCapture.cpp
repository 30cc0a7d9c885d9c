#include "support/AlsaCapture.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace qln::test {

QString AlsaCapture::path() { return qEnvironmentVariable("QLN_ALSA_CAPTURE"); }

namespace {

// The ALSA file plugin does not append to an existing file: each stream opened
// after the first in a process goes to "<path>.0001", "<path>.0002", ... So
// the capture is the concatenation of those files in that order.
QStringList captureFiles() {
    QStringList files;
    const QString base = AlsaCapture::path();
    if (base.isEmpty()) return files;
    if (QFileInfo::exists(base)) files << base;
    for (int i = 1;; ++i) {
        const QString next = base + QString::asprintf(".%04d", i);
        if (!QFileInfo::exists(next)) break;
        files << next;
    }
    return files;
}

}  // namespace

qint64 AlsaCapture::mark() {
    qint64 total = 0;
    for (const QString& f : captureFiles()) total += QFileInfo(f).size();
    return total;
}

QVector<float> AlsaCapture::samplesSince(qint64 byteOffset) {
    QByteArray bytes;
    qint64 skip = byteOffset;
    for (const QString& name : captureFiles()) {
        QFile f(name);
        if (!f.open(QIODevice::ReadOnly)) continue;
        const qint64 size = f.size();
        if (skip >= size) {
            skip -= size;
            continue;
        }
        f.seek(skip);
        skip = 0;
        bytes += f.readAll();
    }
    QVector<float> out(bytes.size() / int(sizeof(float)));
    if (out.isEmpty()) return out;
    std::memcpy(out.data(), bytes.constData(), size_t(out.size()) * sizeof(float));
    return out;
}

ToneStats analyseTone(const QVector<float>& s, int channels, int sampleRate) {
    ToneStats st;
    if (channels <= 0 || s.isEmpty()) return st;
    st.frames = s.size() / channels;
    double sum = 0;
    for (float v : s) {
        st.peak = std::max(st.peak, double(std::fabs(v)));
        sum += double(v) * v;
    }
    st.rms = std::sqrt(sum / s.size());
    qint64 crossings = 0, first = -1, last = -1;
    for (qint64 i = 1; i < st.frames; ++i) {
        const float a = s[(i - 1) * channels], b = s[i * channels];
        if (a < 0 && b >= 0) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings > 1 && last > first) st.frequency = double(crossings - 1) * sampleRate / double(last - first);
    return st;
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
    return first < 0 ? 0 : last - first + 1;
}

}  // namespace qln::test
