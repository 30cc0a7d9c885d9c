#pragma once

#include <QString>

#include <string>
#include <vector>

#include "library/TrackTags.h"
#include "support/BenchScratch.h"

namespace qln::bench {

// The median of a benchmark's timings (0 for none).
double medianOf(std::vector<double> values);

// The i-th of `total` made-up tracks: 40 tracks per artist, 10 per album,
// two genres, spread years, durations and tempos.
TrackTags syntheticTrack(int i, int total);

// Adds the first `count` made-up tracks of a library of that size to the
// library file at path, 100 tracks per transaction. Aborts when the file
// cannot be opened.
void fillLibrary(const std::string& path, int count);

}  // namespace qln::bench
