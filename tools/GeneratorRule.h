#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "library/TrackRecord.h"

namespace qln {

// The kinds of playlist generator rule; the value is also the kind's row in
// the rules page's list.
enum GeneratorRuleType {
    GenreMatch = 0,
    ArtistContains = 1,
    Decade = 2,
    YearRange = 3,
    BpmRange = 4,
    MinRating = 5,
    NeverPlayed = 6,
    MostPlayed = 7,
    LeastPlayed = 8,
    RandomSelection = 9,
    HighEnergy = 10,
    AutoDjWeighted = 11,
};

// The kind's name in the rule list ("Genre match", ...); empty for no kind.
QString ruleTypeName(int type);

// One rule of the playlist generator: a filter (genre, artist, decade, year,
// BPM, rating, never played, energy, AutoDJ weight), a play-count sort that
// keeps the first N, or "the first N as they come". Held by value; any
// thread may use it.
struct GeneratorRule {
    int type = GenreMatch;
    QString text;    // genre, artist fragment or decade label
    int value1 = 0;  // first year, lower bound, minimum, or N
    int value2 = 0;  // upper bound

    // Filters or reorders the tracks in place; filters keep the order.
    void apply(std::vector<TrackRecord>& tracks) const;
    // The same over positions into `tracks`: `picks` (positions, each at most
    // once) is narrowed or reordered as apply() would narrow or reorder the
    // tracks at those positions. No track is copied.
    void select(const std::vector<TrackRecord>& tracks, std::vector<uint32_t>& picks) const;
    // One line for the list of active rules.
    QString describe() const;
};

}  // namespace qln
