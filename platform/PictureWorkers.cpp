#include "platform/PictureWorkers.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/QueuedCall.h"

namespace qln {

// Held by the owner and by the threads, so a thread left to end on its own
// still has it.
struct PictureWorkers::State {
    struct Thread {
        std::thread thread;
        std::atomic<bool> stop{false};
        bool busy = false;   // under lock
        bool ended = false;  // under lock
    };

    std::string name;
    int allowed = 1;
    std::mutex lock;
    std::condition_variable wake;
    QObject* receiver = nullptr;  // under lock; null once the owner goes
    std::deque<Job> jobs;         // under lock
    bool quit = false;            // under lock
    std::array<Thread, 2> threads;
    int started = 0;  // under lock

    void run(const std::shared_ptr<State>& self, Thread& me) {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        // Under the lock the owner cannot go before the call is queued to
        // its receiver; once it is, Qt drops the call with the receiver.
        const Deliver deliver = [self](std::function<void()> fn) {
            std::lock_guard<std::mutex> guard(self->lock);
            if (self->receiver) QueuedCall::post(self->receiver, std::move(fn));
        };
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return quit || !jobs.empty(); });
            if (quit) break;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            // Lowered under the lock: a dropAll() from here on stops this job,
            // and none before it does.
            me.stop = false;
            me.busy = true;
            guard.unlock();
            job(me.stop, deliver);
            job = nullptr;  // what it holds goes here, not under the lock
            guard.lock();
            me.busy = false;
        }
        me.ended = true;
        wake.notify_all();
    }
};

PictureWorkers::PictureWorkers(QObject* receiver, std::string name, int threads) : state_(std::make_shared<State>()) {
    state_->receiver = receiver;
    state_->name = std::move(name);
    state_->allowed = std::clamp(threads, 1, int(state_->threads.size()));
}

PictureWorkers::~PictureWorkers() {
    State& s = *state_;
    std::unique_lock<std::mutex> guard(s.lock);
    s.receiver = nullptr;
    s.jobs.clear();
    s.quit = true;
    for (State::Thread& t : s.threads) t.stop = true;
    s.wake.notify_all();
    s.wake.wait_for(guard, std::chrono::milliseconds(kStopWaitMs), [&s] {
        return std::all_of(s.threads.begin(), s.threads.begin() + s.started,
                           [](const State::Thread& t) { return t.ended; });
    });
    for (int i = 0; i < s.started; ++i) {
        State::Thread& t = s.threads[size_t(i)];
        if (t.ended) {
            guard.unlock();
            t.thread.join();
            guard.lock();
        } else {
            t.thread.detach();
        }
    }
}

void PictureWorkers::post(Job job) {
    State& s = *state_;
    std::lock_guard<std::mutex> guard(s.lock);
    s.jobs.push_back(std::move(job));
    const bool idle =
        std::any_of(s.threads.begin(), s.threads.begin() + s.started, [](const State::Thread& t) { return !t.busy; });
    if (!idle && s.started < s.allowed) {
        State::Thread& t = s.threads[size_t(s.started++)];
        t.thread = std::thread([state = state_, &t] { state->run(state, t); });
    }
    s.wake.notify_all();
}

void PictureWorkers::dropAll() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->jobs.clear();
    for (State::Thread& t : state_->threads) t.stop = true;
}

}  // namespace qln
