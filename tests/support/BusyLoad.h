#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace qln::test {

// A busy machine for as long as it lives, as a studio PC building, rendering
// or browsing beside the player loads it: plain shell loops that never sleep
// (spinners), at normal priority, and compile loops, each compiling a C++
// file of its own with the system's g++ over and over (no compiler cache).
// A compiler, unlike a spinner, maps and touches hundreds of megabytes,
// reads headers and writes objects: it is what keeps a sound server from
// running on time, where spinners alone do not. The loops end with the
// object, and with this process should it die first.
//
// Threads: the owner's only.
class BusyLoad {
public:
    BusyLoad(int spinners, int compilers);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    // Twice as many loops as the machine has cores: more than it can run at
    // once, so every thread at normal priority waits its turn.
    static int twiceTheCores();
    // The compile loops a load has unless told otherwise: a two-job build.
    static constexpr int kCompilers = 2;
    // The loops that run now, of each kind.
    int spinning() const;
    int compiling() const;
    // What the load is, for a report: "16 busy loops and 2 compile loops".
    QString describe() const;

private:
    std::unique_ptr<QProcess> startLoop(const QString& script);

    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> spinners_;
    std::vector<std::unique_ptr<QProcess>> compilers_;
};

}  // namespace qln::test
