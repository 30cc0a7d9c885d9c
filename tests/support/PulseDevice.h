#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QVector>

#include <functional>
#include <memory>

namespace qln::test {

// A sound device with a real clock, for what the file-backed test device
// cannot show (gaps between tracks, time to first sound, tails cut at a
// stop): Debian's pulseaudio started as a private daemon in a temporary
// directory with one null sink at 44.1 kHz stereo float, and the sink's
// monitor read back in real time by parec. PortAudio reaches the sink as the
// ALSA "default" device through ALSA's pulse plug-in, as on a desktop. As a
// desktop's, the daemon runs in a session of its own with its I/O threads at
// real-time priority where the system grants it.
//
// start() points the process at the daemon (PULSE_SERVER) and at an ALSA
// configuration of its own (ALSA_CONFIG_PATH): call it before anything in
// the process opens PortAudio or ALSA, which read their configuration once.
//
// The monitor runs on for as long as the device lives: silence while nothing
// plays, so a frame's index in samples() is its time since record() began.
//
// Threads: the owner's only. poll() reads what has arrived; no event loop
// is needed.
class PulseDevice {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    // The daemon's default sink, where ALSA's default device plays.
    static constexpr const char* kSink = "quillon_rt";

    PulseDevice();
    ~PulseDevice();
    PulseDevice(const PulseDevice&) = delete;
    PulseDevice& operator=(const PulseDevice&) = delete;

    // pulseaudio and parec are installed.
    static bool available();

    // Starts the daemon and waits until it answers; false with error() saying why.
    bool start();
    // Adds a null sink like the default one, for a second player heard apart
    // (a program is sent there with PULSE_SINK or its own device option).
    bool addSink(const QString& name);
    // Starts parec on a sink's monitor in `parec` and waits for its first
    // bytes (the stream is up); false with `error` saying why.
    static bool startMonitor(QProcess& parec, const QString& sink, QString& error);

    // Starts reading the default sink's monitor; what came before is not kept.
    bool record();
    // Reads what the monitor delivered since the last poll; the frames
    // recorded so far.
    qint64 poll();
    qint64 frames() const { return samples_.size() / kChannels; }
    // Runs the event loop and reads the monitor until `pred` holds; false
    // once `timeoutMs` have passed without it.
    bool recordUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
    // Reads on until `ms` more of the monitor have arrived.
    bool recordFor(int ms);
    // Interleaved stereo from record() on.
    const QVector<float>& samples() const { return samples_; }

    QString error() const { return error_; }
    QByteArray logs() const;
    // The daemon's process id (0 when it does not run).
    qint64 daemonPid() const { return daemon_.processId(); }

private:
    bool runPactl(const QStringList& args, int timeoutMs = 5000) const;

    std::unique_ptr<QTemporaryDir> dir_;
    QProcess daemon_;
    QProcess monitor_;
    QByteArray pending_;  // a partial frame from the last read
    QVector<float> samples_;
    QString error_;
};

// Silence runs and sound in a recording, for timing what was heard.
namespace heard {
// The first frame from `from` on whose sample on either channel exceeds
// threshold, or -1.
qint64 firstSound(const QVector<float>& interleaved, qint64 from = 0, float threshold = 0.001f);
// The last such frame before `to` (-1: the end), or -1.
qint64 lastSound(const QVector<float>& interleaved, qint64 to = -1, float threshold = 0.001f);
// The longest run of frames at or below threshold between two frames of
// sound, searched from `from` on: its first frame and length (0 if none).
struct Gap {
    qint64 start = -1;
    qint64 length = 0;
};
Gap longestGap(const QVector<float>& interleaved, qint64 from = 0, float threshold = 0.001f);
}  // namespace heard

}  // namespace qln::test
