#include "platform/PictureThread.h"

#include <pthread.h>

namespace qln {

PictureThread::PictureThread(std::string name) : name_(std::move(name)) {}

PictureThread::~PictureThread() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.clear();
        quit_ = true;
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void PictureThread::post(Job job) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        jobs_.push_back(std::move(job));
        if (!thread_.joinable()) thread_ = std::thread(&PictureThread::run, this);
    }
    wake_.notify_all();
}

void PictureThread::dropAll() {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.clear();
    stop_ = true;
}

void PictureThread::run() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        wake_.wait(guard, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) return;
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Taken under the lock: a dropAll() from here on stops this job,
        // and none before it does.
        stop_ = false;
        guard.unlock();
        job(stop_);
        job = nullptr;  // what it holds goes here, not under the lock
        guard.lock();
    }
}

}  // namespace qln
