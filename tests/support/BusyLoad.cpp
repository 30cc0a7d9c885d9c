#include "support/BusyLoad.h"

#include <QThread>

#include <sys/prctl.h>

#include <algorithm>
#include <csignal>

namespace qln::test {

BusyLoad::BusyLoad(int processes) {
    for (int i = 0; i < processes; ++i) {
        auto loop = std::make_unique<QProcess>();
        loop->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        loop->setStandardOutputFile(QProcess::nullDevice());
        loop->setStandardErrorFile(QProcess::nullDevice());
        loop->start("/bin/sh", {"-c", "while :; do :; done"});
        if (loop->waitForStarted(5000)) loops_.push_back(std::move(loop));
    }
}

BusyLoad::~BusyLoad() {
    // All at once: a loop holds nothing that needs a gentle end.
    for (auto& loop : loops_) loop->kill();
    for (auto& loop : loops_) loop->waitForFinished(3000);
}

int BusyLoad::twiceTheCores() {
    return 2 * std::max(1, QThread::idealThreadCount());
}

int BusyLoad::running() const {
    int n = 0;
    for (const auto& loop : loops_) n += loop->state() == QProcess::Running ? 1 : 0;
    return n;
}

}  // namespace qln::test
