#include "platform/PictureWorkers.h"

#include <pthread.h>

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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

namespace {

// Threads whose owner went while they decoded: each is joined once it has
// ended (the next time a thread is left, or as the application ends), so a
// long session keeps no ended thread's stack, and none outlives the
// application.
//
// Threads: the owners' thread (the GUI thread); joinAll() as the
// application ends.
class Leftovers {
public:
    // True while the application runs: a thread may be left to its end.
    static bool open() {
        std::lock_guard<std::mutex> guard(lock());
        if (ended() || !QCoreApplication::instance()) return false;
        static const bool routine = (qAddPostRoutine(joinAll), true);
        return routine;
    }

    // `done` tells whether the thread's work has ended; `keep` is what the
    // thread uses, held until it is joined.
    static void take(std::shared_ptr<void> keep, std::function<bool()> done, std::thread thread) {
        std::lock_guard<std::mutex> guard(lock());
        std::vector<Left>& all = left();
        for (auto it = all.begin(); it != all.end();) {
            if (it->done()) {
                it->thread.join();
                it = all.erase(it);
            } else {
                ++it;
            }
        }
        all.push_back({std::move(keep), std::move(done), std::move(thread)});
    }

private:
    struct Left {
        std::shared_ptr<void> keep;
        std::function<bool()> done;
        std::thread thread;
    };
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static bool& ended() {
        static bool e = false;
        return e;
    }
    static std::vector<Left>& left() {
        static std::vector<Left> l;
        return l;
    }

    // A decode told to stop ends within its bounds; one stuck on a read
    // from a share that stopped answering is left after kStopWaitMs.
    static void joinAll() {
        std::vector<Left> all;
        {
            std::lock_guard<std::mutex> guard(lock());
            ended() = true;
            all.swap(left());
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(PictureWorkers::kStopWaitMs);
        for (Left& l : all) {
            while (!l.done() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (l.done())
                l.thread.join();
            else
                l.thread.detach();
        }
    }
};

}  // namespace

PictureWorkers::PictureWorkers(QObject* receiver, std::string name, int threads) : state_(std::make_shared<State>()) {
    state_->receiver = receiver;
    state_->name = std::move(name);
    state_->allowed = std::clamp(threads, 1, int(state_->threads.size()));
}

PictureWorkers::~PictureWorkers() {
    State& s = *state_;
    std::array<bool, 2> busy{};
    int started = 0;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.receiver = nullptr;
        s.jobs.clear();
        s.quit = true;
        for (State::Thread& t : s.threads) t.stop = true;
        s.wake.notify_all();
        started = s.started;
        for (int i = 0; i < started; ++i) busy[size_t(i)] = s.threads[size_t(i)].busy;
    }
    // The owner goes on the window's thread (a dialog closed, the window
    // shut): it never waits for a decode. Idle threads end at once and are
    // joined here; busy ones are left to end on their own and joined later
    // (Leftovers). Without an application there is no window to hold and no
    // end to wait in: they are waited for here, within kStopWaitMs.
    const bool leave = Leftovers::open();
    for (int i = 0; i < started; ++i) {
        State::Thread& t = s.threads[size_t(i)];
        if (busy[size_t(i)] && leave) {
            Leftovers::take(
                state_,
                [state = state_, &t] {
                    std::lock_guard<std::mutex> guard(state->lock);
                    return t.ended;
                },
                std::move(t.thread));
            continue;
        }
        std::unique_lock<std::mutex> guard(s.lock);
        const bool ended = s.wake.wait_for(guard, std::chrono::milliseconds(kStopWaitMs), [&t] { return t.ended; });
        guard.unlock();
        if (ended)
            t.thread.join();
        else
            t.thread.detach();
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
