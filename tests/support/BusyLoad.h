#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace qln::test {

// A busy machine for as long as it lives, as a studio PC building, rendering
// or browsing beside the player loads it: plain shell loops that never sleep
// (spinners), at normal priority, compile loops, each compiling a C++ file
// of its own with the system's g++ over and over (no compiler cache), and
// optionally a real build: this project's own, on `buildJobs` jobs, without
// a compiler cache, cleaned and built again for as long as the load lasts
// (hundreds of short compiler processes, each starting, mapping headers and
// writing an object, as `ninja -j$(nproc)` of a checkout does). A compiler,
// unlike a spinner, maps and touches hundreds of megabytes, reads headers
// and writes objects: it is what keeps a sound server from running on time,
// where spinners alone do not. The build is configured (half a minute or
// so) before the constructor returns. The loops end with the object, and
// with this process should it die first (a build round already under way
// then runs to its end).
//
// Threads: the owner's only.
class BusyLoad {
public:
    BusyLoad(int spinners, int compilers, int buildJobs = 0);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    // Twice as many loops as the machine has cores: more than it can run at
    // once, so every thread at normal priority waits its turn.
    static int twiceTheCores();
    // The compile loops a load has unless told otherwise: a two-job build.
    static constexpr int kCompilers = 2;
    // The loops that run now, of each kind; the jobs of the project's build
    // while it runs (0 when it has none or it could not be configured).
    int spinning() const;
    int compiling() const;
    int building() const;
    // Why the project's build is missing, when it was asked for.
    QString buildError() const { return buildError_; }
    // What the load is, for a report: "16 busy loops and 2 compile loops",
    // with the build's jobs and how far it has got.
    QString describe() const;

private:
    std::unique_ptr<QProcess> startLoop(const QString& script);
    void startBuild(int jobs);

    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> spinners_;
    std::vector<std::unique_ptr<QProcess>> compilers_;
    std::unique_ptr<QProcess> build_;
    int buildJobs_ = 0;
    QString buildError_;
};

}  // namespace qln::test
