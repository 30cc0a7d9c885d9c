/*
 * Runs the ffmpeg program for the benchmarks in two ways. runFfmpeg() blocks until the end and
 * serves fixtures and the reference decode. spawnFfmpegStreamDecode() returns a pid at once, and
 * waitForFfmpeg() must later collect that pid, which also yields the child's CPU time.
 */
#include "support/BenchFfmpeg.h"

#include <QProcess>
#include <QStandardPaths>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace qln::bench {

bool runFfmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin"} + args);
    // -1 waits without a time limit; a program that could not start also ends up as false.
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void writeMusicWav(const QString& wavPath, int seconds) {
    const QString source =
        "aevalsrc='0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t)+0.05*(random(0)-0.5)"
        "|0.3*sin(2*PI*660*t)+0.2*sin(2*PI*987*t)+0.05*(random(1)-0.5)':s=44100:d=" +
        QString::number(seconds);
    requireFixture(runFfmpeg({"-y", "-f", "lavfi", "-i", source, "-c:a", "pcm_s16le", wavPath}));
}

pid_t spawnFfmpegStreamDecode(const QString& url, int seconds, const QStringList& output) {
    // posix_spawn does not search PATH, so the full path is looked up first.
    const QString program = QStandardPaths::findExecutable("ffmpeg");
    const QStringList args =
        QStringList{"ffmpeg", "-hide_banner",          "-loglevel", "error", "-nostdin", "-i", url,
                    "-t",     QString::number(seconds)} +
        (output.isEmpty() ? QStringList{"-f", "f32le", "-ar", "44100", "-ac", "2", "-y", "/dev/null"} : output);
    // Owns the text that argv points into, so it has to outlive the posix_spawn call.
    std::vector<QByteArray> bytes;
    for (const QString& a : args) bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const QByteArray path = program.toLocal8Bit();
    if (posix_spawn(&pid, path.constData(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

bool waitForFfmpeg(pid_t pid, double& cpuSeconds) {
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. A pid of -1 would mean any child, hence the check
    // first. On failure here cpuSeconds stays untouched, while a bad exit code still sets it.
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return false;
    cpuSeconds = cpuSecondsOf(usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double cpuSecondsOf(const rusage& r) {
    // Seconds and microseconds are summed apart: 1 s + 2 s and 600000 + 700000 us give 4.3.
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return cpuSecondsOf(r);
}

void decodeWithFfmpegProgram(benchmark::State& state, const QString& path) {
    for (auto _ : state) {
        if (!runFfmpeg({"-i", path, "-f", "f32le", "-ar", "44100", "-ac", "2", "-y", "/dev/null"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
}

void requireFixture(bool made) {
    if (!made) {
        std::fprintf(stderr, "cannot generate the fixtures with ffmpeg\n");
        std::exit(1);
    }
}

}  // namespace qln::bench
