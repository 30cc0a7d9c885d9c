#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qln {

// A thread of its own for one owner's picture work (reading and decoding
// covers), so that no other work waits behind a cover and no cover behind
// other work: the worker pool's lanes carry cart loads, tag saves and the
// rest. Jobs run one after another in posting order, and each hands its
// result back itself (QueuedCall). dropAll() drops the jobs that wait and
// raises the stop flag the running one was given; a decode reads it
// (ArtImage) and ends at its next read, so a job posted after a dropAll()
// waits only for that.
//
// Threads: post() and dropAll() from the owner's thread; the jobs run on
// this object's thread, started by the first post(). The destructor drops
// everything and joins the thread.
class PictureThread {
public:
    using Job = std::function<void(const std::atomic<bool>& stop)>;

    // `name`: the thread's name, for debuggers and tools (15 characters).
    explicit PictureThread(std::string name);
    ~PictureThread();
    PictureThread(const PictureThread&) = delete;
    PictureThread& operator=(const PictureThread&) = delete;

    void post(Job job);
    void dropAll();

private:
    void run();

    const std::string name_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;  // under lock_
    bool quit_ = false;     // under lock_
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace qln
