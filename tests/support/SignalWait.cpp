/*
 * Checks the condition, and between checks lets the event loop run briefly, then sleeps 1 ms.
 */
#include "support/SignalWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace qln::test {

bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        // A last check, since pred() may have turned true after the loop tested it.
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool waitForCount(QSignalSpy& spy, int count, int timeoutMs) {
    return waitUntil([&] { return spy.count() >= count; }, timeoutMs);
}

}  // namespace qln::test
