/*
 * Builds a playlist from a list of tracks and a set of rules, in three stages: select, order,
 * trim. Selection works on positions in the list, and the records are moved only once the picks
 * are final. The order is then a weighted draw or a plain shuffle, unless a play count rule has
 * already set one, and the trim comes last because it keeps the front of that order. The remaining
 * functions answer questions about the rules alone, without looking at a track.
 */
#include "tools/PlaylistGenerator.h"

#include <algorithm>
#include <numeric>

#include "library/MediaLibrary.h"
#include "tools/DurationText.h"

namespace qln {

namespace {

// Puts tracks[order[k]] at k for every k, in place, following the
// permutation's cycles: no second list of records.
void permute(std::vector<TrackRecord>& tracks, const std::vector<size_t>& order) {
    // The order must hold each position exactly once, or a cycle might never return to its start.
    // For A B C and order 2, 0, 1, A is lifted out, C goes to 0, B to 2 and A to 1, giving C A B.
    std::vector<char> done(order.size(), 0);
    for (size_t start = 0; start < order.size(); ++start) {
        if (done[start]) continue;
        TrackRecord first = std::move(tracks[start]);
        size_t at = start;
        while (true) {
            done[at] = 1;
            const size_t from = order[at];
            if (from == start) {
                tracks[at] = std::move(first);
                break;
            }
            tracks[at] = std::move(tracks[from]);
            at = from;
        }
    }
}

std::vector<uint32_t> everyPosition(size_t n) {
    std::vector<uint32_t> picks(n);
    std::iota(picks.begin(), picks.end(), 0u);
    return picks;
}

}  // namespace

PlaylistGenerator::Engine PlaylistGenerator::systemEngine() {
    // One 32-bit value seeds the engine, so each call starts a sequence of its own.
    std::random_device source;
    return Engine(static_cast<uint32_t>(source()));
}

std::vector<uint32_t> PlaylistGenerator::combine(const std::vector<TrackRecord>& tracks,
                                                 const std::vector<GeneratorRule>& rules, bool matchAny) {
    // No rules means every track, even under matchAny, where a union of nothing would be empty.
    // Otherwise each rule receives the picks the previous one left, so the sequence of rules can
    // matter.
    if (rules.empty() || !matchAny) {
        std::vector<uint32_t> picks = everyPosition(tracks.size());
        for (const GeneratorRule& rule : rules) rule.select(tracks, picks);
        return picks;
    }
    // The library's ids are unique, so a position stands for its id.
    std::vector<uint32_t> result;
    // Each rule starts again from the whole list, and a position enters the result where it first
    // appears: picks 4, 1 and then 1, 2 give 4, 1, 2.
    std::vector<char> added(tracks.size(), 0);
    for (const GeneratorRule& rule : rules) {
        std::vector<uint32_t> picks = everyPosition(tracks.size());
        rule.select(tracks, picks);
        for (const uint32_t i : picks)
            if (!added[i]) {
                added[i] = 1;
                result.push_back(i);
            }
    }
    return result;
}

// The result is the union of the bits of all rules, so an empty list gives 0.
unsigned PlaylistGenerator::fieldsRead(const std::vector<GeneratorRule>& rules) {
    unsigned fields = 0;
    for (const GeneratorRule& rule : rules) {
        switch (rule.type) {
            case GenreMatch:
                fields |= MediaLibrary::RuleGenre;
                break;
            case ArtistContains:
                fields |= MediaLibrary::RuleArtist;
                break;
            case Decade:
            case YearRange:
                fields |= MediaLibrary::RuleYear;
                break;
            case BpmRange:
            case HighEnergy:
                fields |= MediaLibrary::RuleBpm;
                break;
            case MinRating:
                fields |= MediaLibrary::RuleRating;
                break;
            case NeverPlayed:
            case MostPlayed:
            case LeastPlayed:
                fields |= MediaLibrary::RulePlayCount;
                break;
            case AutoDjWeighted:
                fields |= MediaLibrary::RuleWeight;
                break;
            case RandomSelection:
                break;
            default:
                // A kind this list does not know reads everything.
                fields |= MediaLibrary::AllRuleFields;
                break;
        }
    }
    return fields;
}

// Wider than keepsRuleOrder: a random selection counts here, yet its result is still shuffled by
// generate.
bool PlaylistGenerator::selectionDependsOnOrder(const std::vector<GeneratorRule>& rules) {
    return std::any_of(rules.begin(), rules.end(), [](const GeneratorRule& r) {
        return r.type == MostPlayed || r.type == LeastPlayed || r.type == RandomSelection;
    });
}

// One such rule is enough, and it outranks a weighted one: with both present, generate skips the
// weighted draw.
bool PlaylistGenerator::keepsRuleOrder(const std::vector<GeneratorRule>& rules) {
    return std::any_of(rules.begin(), rules.end(),
                       [](const GeneratorRule& r) { return r.type == MostPlayed || r.type == LeastPlayed; });
}

std::vector<TrackRecord> PlaylistGenerator::generate(std::vector<TrackRecord> tracks,
                                                     const std::vector<GeneratorRule>& rules, bool matchAny,
                                                     int targetMinutes, const EngineSource& engines) {
    const std::vector<uint32_t> picks = combine(tracks, rules, matchAny);
    std::vector<TrackRecord> result;
    // Picks 1, 3 move record 1 to 0 and record 3 to 1, then the list shrinks to two. No source is
    // overwritten before it is read. Unsorted picks would break that, so they go through a second
    // list.
    if (std::is_sorted(picks.begin(), picks.end())) {
        // Filters alone keep the library's order: the picks close up in
        // place (each comes once, so picks[k] >= k).
        for (size_t k = 0; k < picks.size(); ++k)
            if (picks[k] != k) tracks[k] = std::move(tracks[picks[k]]);
        tracks.resize(picks.size());
        result = std::move(tracks);
    } else {
        result.reserve(picks.size());
        for (const uint32_t i : picks) result.push_back(std::move(tracks[i]));
    }

    if (!keepsRuleOrder(rules)) {
        // An engine source passed by the caller decides the ordering draws, so a fixed seed there
        // repeats them.
        Engine engine = engines ? engines() : systemEngine();
        const bool weighted =
            std::any_of(rules.begin(), rules.end(), [](const GeneratorRule& r) { return r.type == AutoDjWeighted; });
        if (weighted)
            weightedOrder(result, engine);
        else
            shuffle(result, engine);
    }
    trimToTarget(result, targetMinutes);
    return result;
}

void PlaylistGenerator::shuffle(std::vector<TrackRecord>& tracks, Engine& engine) {
    // Position i swaps with any of 0 to i, itself included, which makes all orders equally likely
    // given uniform draws.
    for (size_t i = 1; i < tracks.size(); ++i) {
        std::uniform_int_distribution<size_t> draw(0, i);
        const size_t j = draw(engine);
        if (j != i) std::swap(tracks[i], tracks[j]);
    }
}

void PlaylistGenerator::weightedOrder(std::vector<TrackRecord>& tracks, Engine& engine) {
    const size_t n = tracks.size();
    if (n == 0) return;
    std::vector<double> weights(n);
    // The floor of 1 keeps tracks with zero or negative weight drawable. Weights 3 and 1 put the
    // first track in front three times out of four.
    for (size_t i = 0; i < n; ++i) weights[i] = double(std::max(tracks[i].autodj_weight, 1));
    std::discrete_distribution<size_t> draw(weights.begin(), weights.end());

    // next[i] leads to the first unplaced position at or after i; n stands
    // for "none up to the end". Placing i links it to i + 1.
    std::vector<size_t> next(n + 1);
    std::iota(next.begin(), next.end(), size_t(0));
    // The second loop points every step of the walked path straight at the root, so later searches
    // through filled stretches stay short.
    auto firstUnplaced = [&](size_t from) {
        size_t root = from;
        while (next[root] != root) root = next[root];
        while (next[from] != root) {
            const size_t up = next[from];
            next[from] = root;
            from = up;
        }
        return root;
    };
    std::vector<size_t> order;
    order.reserve(n);
    for (size_t placed = 0; placed < n; ++placed) {
        // A draw that hits a placed track slides to the next free one, then wraps to the front.
        // With four tracks, drawing 2 three times places 2, 3 and 0. The wrap can't fail, since a
        // free position remains while placed is below n.
        size_t at = firstUnplaced(std::min(draw(engine), n - 1));
        if (at == n) at = firstUnplaced(0);
        next[at] = at + 1;
        order.push_back(at);
    }
    permute(tracks, order);
}

void PlaylistGenerator::trimToTarget(std::vector<TrackRecord>& tracks, int targetMinutes) {
    if (targetMinutes <= 0) return;
    const int64_t limit = int64_t(targetMinutes) * 60000;
    // A track is added while the sum is still below the limit, so the last one may run past it: a
    // target of 3 minutes with 2-minute tracks keeps two. Tracks of duration 0 stay without using
    // up time.
    int64_t sum = 0;
    size_t kept = 0;
    while (sum < limit && kept < tracks.size()) sum = addSaturated(sum, tracks[kept++].duration_ms);
    tracks.resize(kept);
}

}  // namespace qln
