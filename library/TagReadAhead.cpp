#include "library/TagReadAhead.h"

#include <algorithm>
#include <system_error>

#include "library/TagIO.h"

namespace qln {

namespace {
// Results allowed to wait ahead of the consumer.
constexpr size_t kWindow = 256;
// Paths a reader takes at once.
constexpr size_t kBlock = 16;
}  // namespace

std::vector<char> TagReadAhead::markCurrent(const std::vector<std::string>& paths, const IsCurrent& isCurrent,
                                            const std::atomic<bool>& cancel, int threads) {
    std::vector<char> current(paths.size(), 0);
    const size_t shares =
        std::clamp<size_t>(static_cast<size_t>(std::max(threads, 1)), 1, std::max<size_t>(paths.size(), 1));
    const auto check = [&](size_t share) {
        const size_t begin = paths.size() * share / shares;
        const size_t end = paths.size() * (share + 1) / shares;
        for (size_t i = begin; i < end && !cancel; ++i) current[i] = isCurrent(paths[i]) ? 1 : 0;
    };
    std::vector<std::thread> helpers;
    for (size_t share = 1; share < shares; ++share) {
        try {
            helpers.emplace_back(check, share);
        } catch (const std::system_error&) {
            check(share);  // no thread to spare: this one does it
        }
    }
    check(0);  // the calling thread takes a share too
    for (std::thread& helper : helpers) helper.join();
    return current;
}

int TagReadAhead::defaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores > 1 ? cores - 1 : 1u, 1u, 4u));
}

TagReadAhead::TagReadAhead(const std::vector<std::string>& paths, const std::atomic<bool>& cancel, int threads)
    : paths_(paths), cancel_(cancel), ring_(kWindow), ready_(kWindow, 0) {
    const int count = std::max(1, std::min<int>(threads, static_cast<int>(paths_.size())));
    for (int i = 0; i < count && !paths_.empty(); ++i) readers_.emplace_back([this] { read(); });
}

TagReadAhead::~TagReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& reader : readers_) reader.join();
}

void TagReadAhead::read() {
    std::vector<Result> block;
    for (;;) {
        size_t first;
        size_t count;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] {
                return stopping_ || cancel_ || claimed_ >= paths_.size() || claimed_ + kBlock <= consumed_ + kWindow;
            });
            if (stopping_ || cancel_ || claimed_ >= paths_.size()) return;
            first = claimed_;
            count = std::min(kBlock, paths_.size() - first);
            claimed_ += count;
        }
        // A block at a time, so the hand-over costs little against the reads.
        block.assign(count, Result());
        for (size_t i = 0; i < count; ++i) {
            Result& result = block[i];
            // A cancel stops the block too: the scan ends after the file in
            // hand, not after the whole block.
            if (cancel_) {
                result.cancelled = true;
                continue;
            }
            result.readable = TagIO().readTags(paths_[first + i], result.tags, false);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = 0; i < count; ++i) {
                ring_[(first + i) % kWindow] = std::move(block[i]);
                ready_[(first + i) % kWindow] = 1;
            }
        }
        changed_.notify_all();
    }
}

TagReadAhead::Result TagReadAhead::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t slot = consumed_ % kWindow;
    // Cancelling does not notify: look at the flag now and then.
    while (!ready_[slot] && !cancel_) changed_.wait_for(lock, std::chrono::milliseconds(50));
    Result result;
    if (!ready_[slot]) {
        result.cancelled = true;
        return result;
    }
    result = std::move(ring_[slot]);
    ready_[slot] = 0;
    ++consumed_;
    const bool freedBlock = consumed_ % kBlock == 0;
    lock.unlock();
    if (freedBlock) changed_.notify_all();
    return result;
}

}  // namespace qln
