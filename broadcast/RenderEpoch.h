#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace qln {

// Lets the GUI thread replace data that an audio callback reads without a
// lock: the GUI publishes the new data by pointer exchange and hands the old
// owner to retire(), which frees it at once when no callback is running, or
// keeps it until reclaim() sees that the callback running at the time has left.
//
// Threads: enter() and leave() bracket each callback on the audio thread and
// never allocate or wait. retire(), reclaim() and the destructor run on the
// GUI thread; the destructor frees everything, so the owner stops its stream
// before destroying this.
class RenderEpoch {
public:
    void enter() { count_.fetch_add(1); }
    void leave() { count_.fetch_add(1); }

    void retire(std::shared_ptr<const void> garbage);
    void reclaim();
    size_t pending() const { return retired_.size(); }

private:
    // Odd while a callback runs.
    std::atomic<uint64_t> count_{0};
    std::vector<std::pair<uint64_t, std::shared_ptr<const void>>> retired_;
};

}  // namespace qln
