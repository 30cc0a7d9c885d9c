#pragma once

#include <cstdint>
#include <string>

#include "library/TrackTags.h"

namespace qln {

// The track editor's save work for one track: the values the user set and
// which of them the user changed. Every other field is taken from the file
// itself when the save runs, so values the form cannot show (a year past
// 2099, a BPM of two decimals) and fields it has no box for survive.
struct TagWriteItem {
    enum Field : unsigned {
        Title = 1u << 0,
        Artist = 1u << 1,
        Album = 1u << 2,
        Genre = 1u << 3,
        Year = 1u << 4,
        TrackNumber = 1u << 5,
        Bpm = 1u << 6,
        Key = 1u << 7,
    };

    int64_t trackId = 0;
    std::string path;  // the track's file_path, UTF-8
    TrackTags tags;    // the user's values for the fields in `changed`
    unsigned changed = 0;
};

}  // namespace qln
