#pragma once

#include <QString>
#include <QStringList>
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

    // Every stream opened on the default device writes a file of its own, in
    // opening order; samplesSince() reads them as one. Where two streams are
    // open at once (the engine's and the cart wall's), a test reads the file
    // of the stream it cares about: note streamFiles().size() before opening
    // it, and read the file that appeared after.
    static QStringList streamFiles();
    // Points this process's ALSA at a configuration whose only PCM names a
    // sound card that does not exist, so no output can open; call it before
    // anything initialises ALSA. False when the file cannot be written.
    static bool useMissingCard();
    static QVector<float> streamSamples(const QString& file, qint64 byteOffset = 0);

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
// Drops all-zero frames: the silence the output pads underruns with on the
// test device, which takes samples far faster than real time.
QVector<float> withoutPadding(const QVector<float>& interleaved, int channels);
// Frames from the first to the last sample whose magnitude exceeds threshold.
qint64 audibleFrames(const QVector<float>& interleaved, int channels, float threshold = 1e-3f);

}  // namespace qln::test
