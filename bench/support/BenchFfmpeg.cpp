#include "support/BenchFfmpeg.h"

#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace qln::bench {

bool runFfmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin"} + args);
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

void writeMusicWav(const QString& wavPath, int seconds) {
    const QString source =
        "aevalsrc='0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t)+0.05*(random(0)-0.5)"
        "|0.3*sin(2*PI*660*t)+0.2*sin(2*PI*987*t)+0.05*(random(1)-0.5)':s=44100:d=" +
        QString::number(seconds);
    requireFixture(runFfmpeg({"-y", "-f", "lavfi", "-i", source, "-c:a", "pcm_s16le", wavPath}));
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
