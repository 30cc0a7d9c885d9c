#pragma once

#include <functional>
#include <memory>

#include "platform/WorkerPool.h"

class QObject;

namespace qln {

// A task queued on a worker-pool lane that others can wait for. The job is
// finished once its task has run or once the pool has dropped it unrun (a
// stopped lane refuses it; shutdown destroys what is still queued), so a
// waiter never hangs on a task that will never run.
//
// An optional completion runs on the context object's thread after the task,
// unless the context has been destroyed by then.
//
// Threads: post, wait and the queries from any thread; copies share one job.
class PoolJob {
public:
    // A job that never existed: finished, never ran.
    PoolJob();

    static PoolJob post(WorkerLane lane, std::function<void()> task, QObject* context = nullptr,
                        std::function<void()> done = {});

    // Waits until the job has finished (timeoutMs < 0: without limit); true
    // when it has.
    bool wait(int timeoutMs = -1) const;
    bool isFinished() const;
    // Whether the task ran (false for a dropped job).
    bool hasRun() const;

    struct State;

private:
    explicit PoolJob(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace qln
