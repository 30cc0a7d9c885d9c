#include "support/AlsaCapture.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace qln::test {

QString AlsaCapture::path() { return qEnvironmentVariable("QLN_ALSA_CAPTURE"); }

qint64 AlsaCapture::mark() {
    QFileInfo fi(path());
    return fi.exists() ? fi.size() : 0;
}

QVector<float> AlsaCapture::samplesSince(qint64 byteOffset) {
    QFile f(path());
    if (!f.open(QIODevice::ReadOnly) || !f.seek(byteOffset)) return {};
    const QByteArray bytes = f.readAll();
    QVector<float> out(bytes.size() / int(sizeof(float)));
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
