#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/TrackTags.h"

namespace qln {

// Reads the tags of a list of files on a few threads ahead of the one
// consumer that stores them, and hands the results over in list order. Tag
// reading is the slow part of a scan (file opens and parsing); spread over
// threads it keeps pace with the single database writer. At most a fixed
// window of results waits ahead of the consumer, so memory stays small for
// any size of list.
//
// Made, consumed (next) and destroyed on one thread, the scan worker.
// markCurrent may be called from any thread; its check runs on threads of
// its own.
class TagReadAhead {
public:
    struct Result {
        bool cancelled = false;  // the scan was cancelled: stop consuming
        bool readable = false;   // tags were read into `tags`
        TrackTags tags;
    };
    // True when the file needs no tag read (its row is up to date).
    using IsCurrent = std::function<bool(const std::string& path)>;

    TagReadAhead(const std::vector<std::string>& paths, const std::atomic<bool>& cancel, int threads);
    ~TagReadAhead();
    TagReadAhead(const TagReadAhead&) = delete;
    TagReadAhead& operator=(const TagReadAhead&) = delete;

    // The result for the next path in list order; waits for it.
    Result next();

    // Runs the check over every path, split into one share per thread: a
    // rescan of an unchanged tree is a stat per file and no hand-over per
    // file. Gives 1 for each path found current, 0 for the others and for
    // those left unchecked by a cancel.
    static std::vector<char> markCurrent(const std::vector<std::string>& paths, const IsCurrent& isCurrent,
                                         const std::atomic<bool>& cancel, int threads);

    static int defaultThreads();

private:
    void read();

    const std::vector<std::string>& paths_;
    const std::atomic<bool>& cancel_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t claimed_ = 0;   // next index a reader takes
    size_t consumed_ = 0;  // next index the consumer takes
    bool stopping_ = false;
    std::vector<Result> ring_;
    std::vector<char> ready_;
    std::vector<std::thread> readers_;
};

}  // namespace qln
