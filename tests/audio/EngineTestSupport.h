#pragma once

#include <QSignalSpy>
#include <QString>
#include <QVector>

#include "support/AlsaCapture.h"  // withoutPadding

// Helpers for engine tests that compare what reached the test device with
// what a file holds.
namespace qln {
class PlayerEngine;
}

namespace qln::test {

// Runs the event loop until `ends` (a spy on the engine's endOfTrack) has
// seen `count` ends in all and the output has stopped: the last track's tail
// plays out after its end while the event loop runs, so only then has the
// device been given all of it.
bool waitForTrackEnd(const PlayerEngine& engine, QSignalSpy& ends, int count, int timeoutMs = 10000);

// What the ffmpeg program makes of a file at 44.1 kHz, as stereo frames (a
// mono file's channel on both sides, as the engine plays it).
QVector<float> referenceDecode(const QString& path, int channels);
// From the first to the last frame above -40 dB: leaves out encoder noise
// around a tone, which would add zero crossings.
QVector<float> audiblePart(const QVector<float>& interleaved, int channels);
// A 44.1 kHz stereo float WAV whose frame n holds rampValue(n, frames) on
// both channels: every sample says where in the file it comes from.
QString writeRamp(const QString& dir, const QString& name, int frames);
float rampValue(int n, int frames);
// A 44.1 kHz stereo 32-bit float WAV holding exactly these interleaved
// samples, whatever they are (NaN and infinities too).
QString writeFloatWav(const QString& dir, const QString& name, const QVector<float>& stereo);
// Distortion and noise of the first channel against the best-fitting sine of
// the given frequency, in dB below that sine (THD+N; the block should hold
// whole periods).
double distortionDb(const QVector<float>& interleaved, int channels, double frequency, int rate);

}  // namespace qln::test
