#pragma once

#include <functional>

class QProcess;

namespace qln::test {

// Helpers for tests that run real peers (servers, sound daemons) as child
// processes. Both block the calling thread without running its event loop.

// Polls pred every stepMs until it holds or timeoutMs has passed; true when it held.
bool pollUntil(const std::function<bool()>& pred, int timeoutMs, int stepMs);

// Ends p if it still runs: SIGTERM, then SIGKILL after 3 s.
void endProcess(QProcess& p);

}  // namespace qln::test
