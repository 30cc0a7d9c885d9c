#include "platform/WorkerPool.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/QueuedCall.h"

namespace qln {

namespace {
const char* const kLaneNames[WorkerPool::kLaneCount] = {
    "qln-spectrum", "qln-waveform", "qln-ai", "qln-scanner", "qln-video", "qln-encoder", "qln-general",
};
}

void Worker::execute(std::function<void()> fn) {
    if (fn && !stopped_) fn();
}

WorkerPool& WorkerPool::instance() {
    static WorkerPool pool;
    return pool;
}

WorkerPool::WorkerPool() {
    for (int i = 0; i < kLaneCount; ++i) {
        Lane& lane = lanes_[i];
        lane.thread = new QThread;
        lane.thread->setObjectName(kLaneNames[i]);
        lane.worker = new Worker;
        lane.worker->moveToThread(lane.thread);
        lane.thread->start(QThread::InheritPriority);
    }
}

WorkerPool::~WorkerPool() {
    shutdown();
    for (Lane& lane : lanes_) {
        if (lane.thread->isRunning()) {
            // A task outlived its wait. Deleting a running QThread aborts the
            // process, so the lane is left to the process's end.
            continue;
        }
        delete lane.worker;
        delete lane.thread;
    }
}

void WorkerPool::post(WorkerLane lane, std::function<void()> task) {
    const auto index = static_cast<unsigned>(lane);
    if (index >= unsigned(kLaneCount)) return;
    const Lane& l = lanes_[index];
    if (!l.worker || !l.thread || !l.thread->isRunning()) return;
    Worker* worker = l.worker;
    QueuedCall::post(worker, [worker, task = std::move(task)]() { worker->execute(task); });
}

void WorkerPool::shutdown() {
    for (Lane& lane : lanes_) {
        if (lane.thread && lane.thread->isRunning()) {
            lane.worker->stop();
            lane.thread->quit();
            lane.thread->wait(kShutdownWaitMs);
            // Tasks still queued will never run: release them now, so whatever
            // they hold (a waiter's completion flag, a copy of a list) goes
            // at close rather than at process exit.
            QCoreApplication::removePostedEvents(lane.worker);
        }
    }
}

}  // namespace qln
