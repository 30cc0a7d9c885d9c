#pragma once

namespace qln {

// Real-time scheduling for the threads that keep a sound device fed, where
// the system grants it: Linux lets a process with CAP_SYS_NICE, or with a
// real-time priority limit (RLIMIT_RTPRIO, as the limits of an "audio" group
// give it), run threads under SCHED_FIFO. There a busy machine cannot keep
// them waiting behind its normal threads; elsewhere they run at normal
// priority, as everything else does.
//
// A sound library starts those threads itself (PortAudio its callback
// thread, ALSA's pulse plug-in the thread that hands each block to the sound
// server). A new thread takes the scheduling of the thread that starts it, so
// the thread that opens and starts a stream is raised for the time of that
// call, while a RealTimePriority lives, and then returns to its own.
//
// Threads: any; a RealTimePriority concerns the thread that made it and is
// destroyed there.
class RealTimePriority {
public:
    // Below the sound server's own threads (PulseAudio runs its at 5): the
    // player never holds up the server it feeds, and is still above every
    // thread at normal priority.
    static constexpr int kPriority = 4;

    RealTimePriority();
    ~RealTimePriority();
    RealTimePriority(const RealTimePriority&) = delete;
    RealTimePriority& operator=(const RealTimePriority&) = delete;

    // The calling thread runs at kPriority: the system granted it.
    bool raised() const { return raised_; }

private:
    bool raised_ = false;
    int oldPolicy_ = 0;
    int oldPriority_ = 0;
};

}  // namespace qln
