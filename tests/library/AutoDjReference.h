#pragma once

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "library/AutoDjConfig.h"
#include "library/TrackRecord.h"

namespace qln {
class MediaLibrary;
}

namespace qln::test {

// AutoDJ's rules exactly as written, kept apart from AutoDjEngine to check it
// against (tests) and to time it (benchmarks): the whole library read again
// on every refill with room, artists and genres compared as text, the
// exclusion set built anew for every pick, draws from a std::mt19937 with the
// given seed. Switched on, with no player.
class AutoDjReference {
public:
    AutoDjReference(MediaLibrary* library, const AutoDjConfig& config, uint32_t seed);

    void setConfig(const AutoDjConfig& config);
    void enable();
    // The id announced at a track change, or 0 when none was eligible.
    int64_t skip();
    std::vector<int64_t> preQueueIds() const;

private:
    void refill();
    void recordPlayed(const TrackRecord& t, bool picked);
    TrackRecord pick();

    MediaLibrary* library_;
    AutoDjConfig config_;
    std::mt19937 rng_;
    std::deque<TrackRecord> pre_;
    std::vector<TrackRecord> tracks_;
    std::deque<int64_t> ids_;
    std::deque<std::string> artists_;
    std::string lastGenre_;
    float lastBpm_ = 0;
    int energy_ = 0;
    int64_t current_ = -1;
};

}  // namespace qln::test
