#pragma once

#include <QObject>

#include <atomic>
#include <functional>

class QThread;

namespace qln {

enum class WorkerLane : int {
    Spectrum = 0,
    Waveform = 1,
    Ai = 2,
    Scanner = 3,
    Video = 4,
    Encoder = 5,
    General = 6,
};

// Lives on one lane's thread and runs the tasks queued to it.
class Worker : public QObject {
    Q_OBJECT
public:
    // After this, tasks still queued to the worker are skipped.
    void stop() { stopped_ = true; }

public slots:
    void execute(std::function<void()> fn);

private:
    std::atomic<bool> stopped_{false};
};

// The process-wide set of seven background lanes. Each lane is one thread
// running its tasks one after another in posting order. post() may be called
// from any thread; shutdown() from the GUI thread when the window closes.
class WorkerPool : public QObject {
    Q_OBJECT
public:
    static constexpr int kLaneCount = 7;

    static WorkerPool& instance();

    // Runs task on the lane's thread after every task posted to it before.
    // Dropped silently for a lane outside 0..6 or a lane that has stopped.
    void post(WorkerLane lane, std::function<void()> task);
    // Stops every lane: tasks still queued are not run; a running task is
    // waited for up to 3000 ms per lane and never interrupted.
    void shutdown();

    static constexpr unsigned long kShutdownWaitMs = 3000;

private:
    WorkerPool();
    ~WorkerPool() override;

    struct Lane {
        QThread* thread = nullptr;
        Worker* worker = nullptr;
    };
    Lane lanes_[kLaneCount];
};

}  // namespace qln
