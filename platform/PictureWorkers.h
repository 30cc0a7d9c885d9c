#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class QObject;

namespace qln {

// Threads of one owner's own for its picture work (reading and decoding
// covers), so that no other work waits behind a cover and no cover behind
// other work: the worker pool's lanes carry cart loads, tag saves and the
// rest. Jobs are taken in posting order by the first free thread, up to the
// number the owner allows, and hand their results to the owner's thread
// through `deliver`.
//
// dropAll() drops the jobs that wait and raises the stop flag of those that
// run; a decode reads it (ArtImage) and ends at its next read. What a decode
// does before it reads (a progressive JPEG clears tens of megabytes of
// coefficients) cannot be stopped, so an owner that wants the latest job to
// start at once allows two threads: the one that was told to stop, and the
// latest. A third job waits for one of them, so no more than two decodes
// hold memory at once.
//
// Threads: post() and dropAll() from the receiver's thread; the jobs run on
// this object's threads, started as jobs come. The destructor drops
// everything, delivers nothing more and never waits for a decode: a thread
// still in a job is left to end on its own (so a job must hold what it uses
// itself) and is joined once it has, at the latest as the application ends,
// which waits up to kStopWaitMs for such threads (a read from a share that
// has stopped answering cannot be stopped; the worker pool's lanes are not
// waited for longer either). Without an application object the destructor
// itself waits, up to kStopWaitMs.
class PictureWorkers {
public:
    // Runs `fn` on the receiver's thread (a queued call), unless the workers
    // or the receiver have gone by then.
    using Deliver = std::function<void(std::function<void()> fn)>;
    using Job = std::function<void(const std::atomic<bool>& stop, const Deliver& deliver)>;
    static constexpr int kStopWaitMs = 3000;

    // `receiver`: the owner, whose thread results go to; `name`: the threads'
    // name, for debuggers and tools (15 characters); `threads`: 1 or 2.
    PictureWorkers(QObject* receiver, std::string name, int threads = 1);
    ~PictureWorkers();
    PictureWorkers(const PictureWorkers&) = delete;
    PictureWorkers& operator=(const PictureWorkers&) = delete;

    void post(Job job);
    void dropAll();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qln
