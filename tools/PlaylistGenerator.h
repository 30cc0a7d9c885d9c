#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "library/TrackRecord.h"
#include "tools/GeneratorRule.h"

namespace qln {

// The playlist generator's engine over a list of library tracks: the rules
// combined (every rule in turn, or the union of what each rule picks), the
// order step (rule order kept, a uniform shuffle, or an order drawn by AutoDJ
// weights) and the trim to a target length. It reads and writes no library:
// callers hand it the tracks. Stateless; any thread.
class PlaylistGenerator {
public:
    PlaylistGenerator() = delete;

    using Engine = std::mt19937;
    using EngineSource = std::function<Engine()>;

    // One engine seeded with one value from the system's random source.
    static Engine systemEngine();

    // Positions into `tracks` that the rules select, in their order: with
    // matchAny false each rule narrows what the rules before it left; with
    // matchAny true each rule runs on the whole list and adds the tracks
    // (by id) not added yet. No rules select every track.
    static std::vector<uint32_t> combine(const std::vector<TrackRecord>& tracks,
                                         const std::vector<GeneratorRule>& rules, bool matchAny);
    // The whole run on the library's tracks: combine, order, trim (a target
    // of 0 or less is no limit). An engine is taken from `engines` only when
    // the order step draws.
    static std::vector<TrackRecord> generate(std::vector<TrackRecord> tracks, const std::vector<GeneratorRule>& rules,
                                             bool matchAny, int targetMinutes, const EngineSource& engines);

    // The library fields the rules test (MediaLibrary::RuleField bits): what
    // a read for counting their selection needs besides the id.
    static unsigned fieldsRead(const std::vector<GeneratorRule>& rules);
    // Whether which tracks the rules select depends on the order they come
    // in: only a rule that keeps the first N (top, bottom or first N) makes
    // it so; filters alone select the same tracks in any order.
    static bool selectionDependsOnOrder(const std::vector<GeneratorRule>& rules);
    // Whether a play-count rule (top or bottom N) keeps the rules' order.
    static bool keepsRuleOrder(const std::vector<GeneratorRule>& rules);

    // Fisher-Yates from the front: every order equally likely.
    static void shuffle(std::vector<TrackRecord>& tracks, Engine& engine);
    // n draws by weight (AutoDJ weight, at least 1), each placing the first
    // unplaced track at or after the drawn one, wrapping round: heavy tracks
    // tend to come early. Linear-ish: the next unplaced track is found
    // through a disjoint set, not by stepping over placed ones.
    static void weightedOrder(std::vector<TrackRecord>& tracks, Engine& engine);
    // Drops tracks from the end, keeping the shortest head whose total
    // reaches the target (summed in 64 bits, held at the limit).
    static void trimToTarget(std::vector<TrackRecord>& tracks, int targetMinutes);
};

}  // namespace qln
