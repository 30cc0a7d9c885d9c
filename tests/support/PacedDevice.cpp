/*
 * Points ALSA's default device at a test plug-in and reads back what the plug-in measured.
 * Settings go out through QLN_PACED_ environment variables, which the written ALSA configuration
 * looks up, and results come back as key=value lines in a file under the test root. use() does the
 * whole setup, set() changes only the variables, and stats() parses the file afresh on each call.
 * That file carries over between streams, so reset() belongs before the stream whose figures are
 * wanted.
 */
#include "support/PacedDevice.h"

#include <QDir>
#include <QFile>

#include "support/TestEnvironment.h"

namespace qln::test {

namespace {

// use() puts the plug-in library's path in place of %1. The other values are looked up by name, so
// one file serves streams with different settings.
const char* const kConf = R"(# The paced test device as the default PCM (see PacedDevice.h).
pcm_type.quillon_paced {
    lib "%1"
}
pcm.!default {
    type quillon_paced
    speed { @func getenv vars [ QLN_PACED_SPEED ] default "1" }
    file { @func getenv vars [ QLN_PACED_CAPTURE ] default "" }
    stats { @func getenv vars [ QLN_PACED_STATS ] default "" }
    gap_ms { @func getenv vars [ QLN_PACED_GAP_MS ] default "25" }
}
)";

}  // namespace

QString PacedDevice::statsPath() {
    return QDir(TestEnvironment::root()).filePath("paced.stats");
}

void PacedDevice::set(double speed, const QString& captureFile, double gapMs) {
    qputenv("QLN_PACED_SPEED", QByteArray::number(speed));
    qputenv("QLN_PACED_CAPTURE", captureFile.toLocal8Bit());
    qputenv("QLN_PACED_STATS", statsPath().toLocal8Bit());
    qputenv("QLN_PACED_GAP_MS", QByteArray::number(gapMs));
}

bool PacedDevice::use(double speed, const QString& captureFile, double gapMs) {
    const QString conf = QDir(TestEnvironment::root()).filePath("paced.conf");
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(QString::fromUtf8(kConf).arg(QStringLiteral(QLN_PACED_PCM_LIB)).toUtf8());
    // Closing flushes the text to disk before ALSA_CONFIG_PATH names the file below.
    f.close();
    set(speed, captureFile, gapMs);
    reset();
    return qputenv("ALSA_CONFIG_PATH", conf.toLocal8Bit());
}

// Leaves ALSA_CONFIG_PATH, the speed, the capture file and the gap threshold as they are.
void PacedDevice::watchDefault() {
    qputenv("QLN_PACED_STATS", statsPath().toLocal8Bit());
    reset();
}

// Tries 1 and 2 can ask for another; try 3 gives false whatever happened, so the caller's own
// check then decides.
bool PacedDevice::playAgain(int attempt, bool whole, bool wasStarved) {
    if (whole || attempt >= 3 || !wasStarved) return false;
    qWarning("the machine starved the test device: again");
    return true;
}

void PacedDevice::reset() {
    QFile::remove(statsPath());
}

PacedDevice::Stats PacedDevice::stats() {
    Stats s;
    QFile f(statsPath());
    // No file yet, as right after reset(), gives the defaults: valid is false and xruns is 0, so
    // starved() is false too.
    if (!f.open(QIODevice::ReadOnly)) return s;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Only the first '=' splits, so a value may hold more of them: "rate=44100" gives "rate"
        // and "44100". Lines without one, such as the empty last one, are skipped.
        const int eq = line.indexOf('=');
        if (eq < 0) continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "rate")
            s.rate = value.toInt();
        else if (key == "channels")
            s.channels = value.toInt();
        else if (key == "buffer_frames")
            s.bufferFrames = value.toLongLong();
        else if (key == "speed")
            s.speed = value.toDouble();
        else if (key == "frames_played")
            s.framesPlayed = value.toLongLong();
        else if (key == "frames_written")
            s.framesWritten = value.toLongLong();
        else if (key == "underrun_frames")
            s.underrunFrames = value.toLongLong();
        else if (key == "xruns")
            s.xruns = value.toLongLong();
        else if (key == "first_underrun_at")
            s.firstUnderrunAt = value.toLongLong();
        else if (key == "starts")
            s.starts = value.toLongLong();
        else if (key == "peak")
            s.peak = value.toDouble();
        else if (key == "gaps")
            s.gaps = value.toLongLong();
        else if (key == "longest_gap_ms")
            s.longestGapMs = value.toDouble();
        else if (key == "last_gap_ms")
            s.lastGapMs = value.toDouble();
        else if (key == "last_gap_end_at")
            s.lastGapEndAt = value.toLongLong();
        else if (key == "trailing_silence_ms")
            s.trailingSilenceMs = value.toDouble();
        else if (key == "feeder_stack_at")
            s.feederStackAt = value.toLongLong();
        else if (key == "feeder_stack")
            s.feederStack = value;
    }
    // A missing or unreadable rate stays 0 and marks the figures as unusable.
    s.valid = s.rate > 0;
    return s;
}

}  // namespace qln::test
