#pragma once

#include <QProcess>

#include <memory>
#include <vector>

namespace qln::test {

// A busy machine for as long as it lives: plain shell loops that never
// sleep, at normal priority, as a studio PC building, rendering or browsing
// beside the player would load it. The loops end with the object, and with
// this process should it die first.
//
// Threads: the owner's only.
class BusyLoad {
public:
    explicit BusyLoad(int processes);
    ~BusyLoad();
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

    // Twice as many loops as the machine has cores: more than it can run at
    // once, so every thread at normal priority waits its turn.
    static int twiceTheCores();
    // The loops that started.
    int running() const;

private:
    std::vector<std::unique_ptr<QProcess>> loops_;
};

}  // namespace qln::test
