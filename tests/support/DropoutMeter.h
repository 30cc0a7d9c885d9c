#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QVector>

namespace qln::test {

// Listens to one sink of the private PulseAudio device (its monitor read by
// parec) as a listener would, and counts the dropouts: silences longer than
// a threshold between two sounds. What a player sends there must be sound
// throughout (a tone): a silence inside it is audio that never arrived. The
// audio is looked at as it comes and not kept, so an hour costs no memory.
//
// Threads: the owner's only. poll() reads what has arrived; no event loop
// is needed.
class DropoutMeter {
public:
    struct Dropout {
        qint64 at = 0;  // frames from start() to the silence's first frame
        qint64 frames = 0;
    };

    explicit DropoutMeter(const QString& sink, double minMs = 5.0, float level = 0.001f);
    ~DropoutMeter();
    DropoutMeter(const DropoutMeter&) = delete;
    DropoutMeter& operator=(const DropoutMeter&) = delete;

    // Starts listening; what came before is not looked at.
    bool start();
    // Reads and looks at what the monitor delivered since the last poll; the
    // frames listened to so far.
    qint64 poll();
    // Stops listening; what was heard stays.
    void stop();

    qint64 frames() const { return frames_; }
    // From the first sound to the last, in frames (0 before any sound).
    qint64 soundFrames() const { return firstSound_ < 0 ? 0 : lastSound_ - firstSound_ + 1; }
    qint64 firstSoundAt() const { return firstSound_; }
    const QVector<Dropout>& dropouts() const { return dropouts_; }
    double longestDropoutMs() const;
    QString error() const { return error_; }

private:
    const QString sink_;
    const qint64 minFrames_;
    const float level_;
    QProcess parec_;
    QByteArray pending_;  // a partial frame from the last read
    qint64 frames_ = 0;
    qint64 firstSound_ = -1;
    qint64 lastSound_ = -1;
    QVector<Dropout> dropouts_;
    QString error_;
};

}  // namespace qln::test
