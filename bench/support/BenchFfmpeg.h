#pragma once

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <sys/types.h>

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

// Starts the ffmpeg program decoding `seconds` of a stream URL, without
// waiting; its pid, or -1. By default to 44.1 kHz stereo float into
// /dev/null; `output` replaces that (for example {"-f", "pulse", "name"}).
pid_t spawnFfmpegStreamDecode(const QString& url, int seconds, const QStringList& output = {});
// Waits for a program spawned above; true when it exited cleanly, with its
// CPU seconds (user + system) in cpuSeconds.
bool waitForFfmpeg(pid_t pid, double& cpuSeconds);

// CPU seconds (user + system) of a resource usage, and of this process so far.
double cpuSecondsOf(const rusage& usage);
double processCpuSeconds();

// Exits the benchmark program with a line when a fixture cannot be made.
void requireFixture(bool made);

}  // namespace qln::bench
