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
// Made, consumed (next) and destroyed on one thread, the scan worker. The
// `isCurrent` check runs on the reader threads.
class TagReadAhead {
public:
    struct Result {
        bool cancelled = false;  // the scan was cancelled: stop consuming
        bool current = false;    // the library already holds this file as it is: not read
        bool readable = false;   // tags were read into `tags`
        TrackTags tags;
    };
    // True when the file needs no tag read (its row is up to date).
    using IsCurrent = std::function<bool(const std::string& path)>;

    TagReadAhead(const std::vector<std::string>& paths, IsCurrent isCurrent, const std::atomic<bool>& cancel,
                 int threads);
    ~TagReadAhead();
    TagReadAhead(const TagReadAhead&) = delete;
    TagReadAhead& operator=(const TagReadAhead&) = delete;

    // The result for the next path in list order; waits for it.
    Result next();

    static int defaultThreads();

private:
    void read();

    const std::vector<std::string>& paths_;
    IsCurrent isCurrent_;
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
