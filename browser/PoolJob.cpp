/*
 * Runs a task on a worker pool lane and lets callers wait for its end or have a completion posted
 * to an object. post puts the task into the pool with a shared State, which the returned PoolJob
 * reads under its mutex. The State is marked finished when the task has run, or when the pool
 * drops the task unrun.
 */
#include "browser/PoolJob.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/QueuedCall.h"

namespace qln {

struct PoolJob::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool ran = false;
    // The completion's receiver; cleared under the mutex when it is destroyed,
    // so a worker never posts to a dead object.
    QObject* context = nullptr;
    QMetaObject::Connection contextGone;

    void finish(bool didRun) {
        std::lock_guard<std::mutex> lock(mutex);
        // The first call decides: after a run, the Finisher's later finish(false) changes nothing.
        if (finished) return;
        finished = true;
        ran = didRun;
        changed.notify_all();
    }
};

namespace {

// Travels inside the queued task: its end, run or dropped, finishes the job.
struct Finisher {
    explicit Finisher(std::shared_ptr<PoolJob::State> s) : state(std::move(s)) {}
    ~Finisher() {
        state->finish(false);
        // Otherwise each finished job would leave a connection on the context for as long as that
        // lives.
        QObject::disconnect(state->contextGone);
    }
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;
    std::shared_ptr<PoolJob::State> state;
};

}  // namespace

// A job without a task counts as finished but not run, so wait returns at once.
PoolJob::PoolJob() : state_(std::make_shared<State>()) {
    state_->finished = true;
}

PoolJob::PoolJob(std::shared_ptr<State> state) : state_(std::move(state)) {}

PoolJob PoolJob::post(WorkerLane lane, std::function<void()> task, QObject* context, std::function<void()> done) {
    auto state = std::make_shared<State>();
    if (context && done) {
        state->context = context;
        // Weak, so that the connection does not keep the State alive.
        std::weak_ptr<State> weak = state;
        state->contextGone = QObject::connect(
            context, &QObject::destroyed, context,
            [weak] {
                if (auto s = weak.lock()) {
                    std::lock_guard<std::mutex> lock(s->mutex);
                    s->context = nullptr;
                }
            },
            Qt::DirectConnection);
    }
    // std::function needs a copyable closure and Finisher cannot be copied, so copies share one;
    // the last to go ends the job.
    auto finisher = std::make_shared<Finisher>(state);
    WorkerPool::instance().post(lane, [finisher, task = std::move(task), done = std::move(done)] {
        if (task) task();
        State& s = *finisher->state;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            // Posting under the mutex makes a context that is being destroyed wait in its
            // destroyed handler until the post is done.
            if (s.context && done) QueuedCall::post(s.context, done);
        }
        // Called outside the block above, since finish locks the same mutex.
        s.finish(true);
    });
    return PoolJob(state);
}

// A negative timeout waits without limit and 0 only checks. True means finished, not that the task
// ran; hasRun tells that.
bool PoolJob::wait(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (timeoutMs < 0) {
        state_->changed.wait(lock, [this] { return state_->finished; });
        return true;
    }
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return state_->finished; });
}

bool PoolJob::isFinished() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->finished;
}

bool PoolJob::hasRun() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->ran;
}

}  // namespace qln
