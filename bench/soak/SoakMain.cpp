// A broadcast day on the real program in a fraction of the time: see
// SoakRun.h. Built with the benchmarks, run by hand, never by CI:
//   build/bench/soak/quillon_soak --hours 24 --speed 50 2>soak.log
// Options: --hours H (simulated), --speed N (times real time), --tracks T
// (library size, 2000), --library DIR (where the generated files are kept
// between runs), --jobs J (encoders at once while generating).
// Progress lines and the last line go to stdout; the program's own log to
// stderr. Exit code 0 when every figure held.
#include <QApplication>
#include <QDir>

#include <cstdio>
#include <cstring>

#include "SoakLibrary.h"
#include "SoakRun.h"
#include "support/PacedDevice.h"
#include "support/TestEnvironment.h"

int main(int argc, char** argv) {
    qln::soak::SoakOptions options;
    options.libraryDir = QDir::tempPath() + "/quillon-soak-library";
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(argv[i], "--hours") && hasValue)
            options.hours = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--speed") && hasValue)
            options.speed = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--tracks") && hasValue)
            options.tracks = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--library") && hasValue)
            options.libraryDir = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--jobs") && hasValue)
            options.jobs = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: quillon_soak [--hours H] [--speed N] [--tracks T] [--library DIR] [--jobs J]\n");
            return 2;
        }
    }
    if (options.hours <= 0 || options.speed <= 0 || options.tracks < 10) {
        std::fprintf(stderr, "soak: hours and speed must be positive, tracks at least 10\n");
        return 2;
    }

    // The program's world in a scratch folder, its default device the paced one.
    qln::test::TestEnvironment::setUp();
    // The device tells where the thread feeding it was whenever it was late.
    qputenv("QLN_PACED_STACKS", "1");
    if (!qln::test::PacedDevice::use(options.speed)) {
        std::fprintf(stderr, "soak: cannot set up the paced device\n");
        return 2;
    }
    QApplication app(argc, argv);
    std::vector<qln::soak::SoakTrack> tracks =
        qln::soak::SoakLibrary::prepare(options.libraryDir, options.tracks, options.jobs);
    if (tracks.empty()) return 2;
    std::printf("soak: %zu tracks in %s, %g simulated hours at %gx\n", tracks.size(), qPrintable(options.libraryDir),
                options.hours, options.speed);
    std::fflush(stdout);
    qln::soak::SoakRun run(options, std::move(tracks));
    return run.exec();
}
