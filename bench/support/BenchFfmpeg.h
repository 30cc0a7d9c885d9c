#pragma once

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

namespace qln::bench {

// Runs the ffmpeg program quietly; true when it exited cleanly.
bool runFfmpeg(const QStringList& args);

// Writes `seconds` of two tones per channel with a little noise (so lossless
// coders have real work) as 16-bit WAV at 44.1 kHz; exits the benchmark
// program when ffmpeg cannot make it.
void writeMusicWav(const QString& wavPath, int seconds);

// The reference: the ffmpeg program converting `path` to 44.1 kHz stereo
// float into /dev/null, once per iteration.
void decodeWithFfmpegProgram(benchmark::State& state, const QString& path);

// Exits the benchmark program with a line when a fixture cannot be made.
void requireFixture(bool made);

}  // namespace qln::bench
