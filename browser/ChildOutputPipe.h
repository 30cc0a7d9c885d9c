#pragma once

#include <QtGlobal>

namespace qln {

// A pipe for a child's standard output that its owner reads itself, instead
// of through QProcess: made before the child starts (the write end becomes
// the child's standard output, see ChildProcess::sendOutputTo), read with
// large non-blocking reads straight into the owner's memory, and watched
// with a QSocketNotifier on fd().
//
// Threads: made and closed on the owner's thread; readSome() and pending()
// from any thread, under a lock of the owner's that close() is called under
// too, so the descriptor never goes while another thread uses it.
class ChildOutputPipe {
public:
    ChildOutputPipe() = default;
    ~ChildOutputPipe();
    ChildOutputPipe(const ChildOutputPipe&) = delete;
    ChildOutputPipe& operator=(const ChildOutputPipe&) = delete;

    // Makes the pipe (both ends closed on exec; ours non-blocking), asking
    // for a capacity of pipeBytes (the system's limit may refuse it: the
    // pipe then keeps its default). False, with errno set, when no pipe
    // could be made.
    bool create(int pipeBytes);
    bool isOpen() const { return readFd_ >= 0; }
    // Our end, for a notifier; -1 when closed.
    int fd() const { return readFd_; }
    // The write end, for the child to take as its standard output.
    int childEnd() const { return writeFd_; }
    // Once the child has been started (or failed to start): our copy of the
    // write end goes, so the pipe ends when the child's end does.
    void closeChildEnd();
    // Up to maxlen bytes into data, without waiting: how many came, 0 at the
    // end of the pipe (or when it is closed), -1 when nothing is there yet.
    // A failed read counts as the end.
    qint64 readSome(char* data, qint64 maxlen);
    // How many bytes the pipe holds now.
    qint64 pending() const;
    // True when the pipe is empty and its writers are gone: no byte will come.
    bool drainedAndEnded() const;
    // Owner's thread: waits up to waitMs for the pipe to be readable (bytes
    // or its end). False when the time ran out.
    bool waitReadable(int waitMs) const;
    void close();

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

}  // namespace qln
