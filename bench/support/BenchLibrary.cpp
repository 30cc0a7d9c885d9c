/*
 * Makes repeatable libraries for the benchmarks: every tag is computed from the track's index, so
 * two runs with the same count get the same data.
 */
#include "BenchLibrary.h"


#include <algorithm>
#include <cstdlib>

#include "library/MediaLibrary.h"

namespace qln::bench {

// With an even count this takes the upper middle: {10, 20} gives 20.
double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

TrackTags syntheticTrack(int i, int total) {
    TrackTags t;
    t.artist = "Artist " + std::to_string(i / 40);
    t.album = "Album " + std::to_string(i / 10);
    // Scatters titles against insertion order: i = 3 of 20000 gives 3757. The product is 64-bit
    // because it passes the int range above i = 271181.
    t.title = "Title " + std::to_string(int64_t(i) * 7919 % total) + " take " + std::to_string(i % 13);
    t.genre = i % 2 ? "Rock" : "Jazz";
    t.file_path = "/home/dj/Music/" + t.artist + "/" + t.album + "/" + std::to_string(i) + ".mp3";
    t.format = "mp3";
    t.track_number = i % 10 + 1;
    t.year = 1960 + i % 60;
    t.duration_ms = 120000 + (int64_t(i) * 7919) % 240000;
    t.bitrate_kbps = 320;
    t.bpm = 90.0f + static_cast<float>(i % 60);
    t.comment = "ripped";
    return t;
}

void fillLibrary(const std::string& path, int count) {
    MediaLibrary lib(path);
    if (!lib.open()) std::abort();
    for (int i = 0; i < count; i += 100) {
        lib.beginTransaction();
        for (int j = i; j < std::min(count, i + 100); ++j) lib.addTrack(syntheticTrack(j, count));
        lib.commitTransaction();
    }
}

}  // namespace qln::bench
