/*
 * Waits for a condition by sleeping between checks, and ends a child process in two steps.
 */
#include "support/ChildProcessSupport.h"

#include <QProcess>
#include <QThread>

#include <chrono>

namespace qln::test {

bool pollUntil(const std::function<bool()>& pred, int timeoutMs, int stepMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tried before the clock, so it runs once even with timeout 0.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QThread::msleep(stepMs);
    }
    return true;
}

void endProcess(QProcess& p) {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(3000)) {
        p.kill();
        p.waitForFinished(3000);
    }
}

}  // namespace qln::test
