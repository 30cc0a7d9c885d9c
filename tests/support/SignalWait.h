#pragma once

#include <QSignalSpy>

#include <functional>

namespace qln::test {

// Runs the event loop until pred() is true or timeoutMs passes; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// Runs the event loop until spy has recorded at least `count` emissions in all
// (those recorded before the call count too), or timeoutMs passes.
bool waitForCount(QSignalSpy& spy, int count, int timeoutMs = 5000);

// Waits for the next emission of a signal, e.g.
//   QVERIFY(waitForSignal(&engine, &PlayerEngine::endOfTrack, 3000));
template <typename Sender, typename Signal>
bool waitForSignal(const Sender* sender, Signal signal, int timeoutMs = 5000) {
    QSignalSpy spy(sender, signal);
    return spy.wait(timeoutMs);
}

}  // namespace qln::test
