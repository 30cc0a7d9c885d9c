#pragma once

namespace qln {

// Real-time scheduling for the thread that calls it, where the system grants
// it (a privileged program, or a user the system allows real-time
// priorities): first-in first-out at `priority` (clamped to what the system
// offers), so that the thread runs as soon as it is woken, ahead of every
// ordinary thread of the machine. Processes it starts do not inherit it. A
// thread that already runs real-time (one a sound server's client library
// made, at a priority of its own) is left as it is. True when the thread
// runs real-time on return; otherwise it is left as it was and nothing is
// logged. A few system calls: no allocation, no lock, no wait, so an audio
// callback may call it.
bool makeCurrentThreadRealtime(int priority);

}  // namespace qln
