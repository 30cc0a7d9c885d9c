#pragma once

class QThread;

namespace qln {

// Takes threads that end by themselves (their last task quits them) off
// their owner's hands, so that no one waits for them: each is deleted once
// it has finished, and the application, as it ends, waits for those still
// running.
//
// Threads: adopt() on the thread the QThread object belongs to, which runs
// an event loop (the GUI thread).
class ThreadReaper {
public:
    static void adopt(QThread* thread);
};

}  // namespace qln
