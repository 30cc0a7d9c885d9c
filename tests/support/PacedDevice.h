#pragma once

#include <QByteArray>
#include <QString>

namespace qln::test {

// A playback device that consumes samples at N times real time by a clock of
// its own (an ALSA plug-in the tree builds), so a test hears a long run in a
// short time. use() points this process's ALSA default device at it; call it
// before anything initialises ALSA (PortAudio reads the configuration once).
// The speed, the capture file and the gap threshold are read from the
// environment each time a stream opens, so set() changes them for the next
// stream.
//
// The device measures what it plays, in play order, into a small stats file
// that stats() reads at any time: a day at high speed fills no disk.
class PacedDevice {
public:
    struct Stats {
        bool valid = false;
        int rate = 0;
        int channels = 0;
        qint64 bufferFrames = 0;  // the most it holds, as the host set it
        double speed = 0;
        qint64 framesPlayed = 0;
        qint64 framesWritten = 0;
        qint64 underrunFrames = 0;  // asked for by the clock while nothing was queued
        qint64 xruns = 0;
        qint64 firstUnderrunAt = -1;  // frames played when the queue first ran short
        qint64 starts = 0;
        double peak = 0;
        qint64 gaps = 0;  // silence runs between sounds longer than the gap threshold
        double longestGapMs = 0;
        double lastGapMs = 0;     // the latest gap's length
        qint64 lastGapEndAt = 0;  // frames played when it ended
        double trailingSilenceMs = 0;
        // With QLN_PACED_STACKS=1: the feeding thread's call stack the last
        // time it was 20 ms late (raw frames, innermost first), and the
        // frames played then.
        QByteArray feederStack;
        qint64 feederStackAt = 0;
    };

    // `captureFile` empty: measure only.
    static bool use(double speed, const QString& captureFile = QString(), double gapMs = 25);
    static void set(double speed, const QString& captureFile = QString(), double gapMs = 25);
    static QString statsPath();
    static Stats stats();
    // Removes the stats file, so the next stream's figures start from nothing.
    static void reset();

    // For a test that compares what the suite's default device (the same
    // device at its fast pace, see alsa-test.conf) was given whole: keeps
    // its measurements from the next stream on, starting from nothing.
    static void watchDefault();
    // Whether the device's clock has run dry since: a machine too busy to
    // feed the fast device in time. The host's recovery then drops what was
    // queued, so such a try says nothing about lost frames and is made again.
    static bool starved() { return stats().xruns > 0; }
    // After try `attempt` (from 1) of such a test: true, with a warning,
    // when it did not get the whole of what was played and the device had
    // run dry, so the test plays again; at most three tries.
    static bool playAgain(int attempt, bool whole, bool wasStarved = starved());
};

}  // namespace qln::test
