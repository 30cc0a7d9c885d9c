#pragma once

#include <QString>
#include <QVector>

namespace qln::test {

// Reads back what the test ALSA devices were given. The default device
// appends raw samples in the format the stream was opened with (32-bit float
// for the engine), so a test notes the size before playing and reads from
// there. The device named kS16Device takes integers only and stores 16-bit
// samples (s16 functions).
class AlsaCapture {
public:
    static constexpr const char* kS16Device = "quillon_s16";

    static QString path();
    // Current size in bytes; pass it to samplesSince() after playing.
    static qint64 mark();
    static QVector<float> samplesSince(qint64 byteOffset);
    static QVector<float> allSamples() { return samplesSince(0); }

    static QString s16Path();
    static qint64 s16Mark();
    static QVector<qint16> s16SamplesSince(qint64 byteOffset);
};

// Small signal measurements for checking what reached the device.
struct ToneStats {
    qint64 frames = 0;
    double peak = 0;
    double rms = 0;
    double frequency = 0;  // from zero crossings of the first channel
};
ToneStats analyseTone(const QVector<float>& interleaved, int channels, int sampleRate);
// Frames from the first to the last sample whose magnitude exceeds threshold.
qint64 audibleFrames(const QVector<float>& interleaved, int channels, float threshold = 1e-3f);

}  // namespace qln::test
