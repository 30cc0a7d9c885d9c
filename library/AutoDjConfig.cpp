/*
 * Builds the AutoDJ settings from stored library rows, starting from the struct's defaults and
 * narrowing each 64-bit value to 32 bits.
 */
#include "library/AutoDjConfig.h"

#include <algorithm>
#include <limits>

#include "library/MediaLibrary.h"

namespace qln {

namespace {

int32_t readInt(MediaLibrary& library, const char* key, int32_t defaultValue) {
    const int64_t value = library.getSettingInt(key, defaultValue);
    // Clamped before the cast so a huge value keeps its sign: 3000000000 becomes 2147483647
    // instead of wrapping negative.
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

AutoDjConfig AutoDjConfig::fromSettings(MediaLibrary* library) {
    AutoDjConfig c;
    // These defaults come from the struct, so the fallbacks below must agree with them.
    if (!library) return c;
    MediaLibrary& lib = *library;
    c.queue_depth = readInt(lib, "autodj/queue_depth", 5);
    c.min_weight = readInt(lib, "autodj/min_weight", 10);
    c.history_depth = readInt(lib, "autodj/history_depth", 30);
    c.artist_separation = readInt(lib, "autodj/artist_separation", 3);
    c.title_sep_hours = readInt(lib, "autodj/title_sep_hours", 4);
    c.rating_wt = readInt(lib, "autodj/rating_wt", 1) != 0;
    c.bpm_flow = readInt(lib, "autodj/bpm_flow", 0) != 0;
    // Converted to float before dividing: 25 gives 0.25, where integer division would give 0.
    c.bpm_delta = static_cast<float>(readInt(lib, "autodj/bpm_delta_pct", 25)) / 100.0f;
    c.genre_rot = readInt(lib, "autodj/genre_rot", 0) != 0;
    c.energy_flow = readInt(lib, "autodj/energy_flow", 0) != 0;
    c.crossfade = readInt(lib, "autodj/crossfade", 1) != 0;
    return c;
}

}  // namespace qln
