#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "library/TrackRecord.h"

namespace qln {

class MediaLibrary;

// AutoDJ's copy of the whole library, in the order of
// allTracks("artist, album, track_number"), with a compact row per track for
// the pick's walk (the few fields the rules read; artist and genre as keys
// into one table of texts, so that equal keys mean byte-for-byte equal text).
//
// refresh() reloads only when the library reports that its tracks changed
// since the last load (MediaLibrary::tracksVersion): play counts written at
// every track change do not count, so a refill on a track change costs a
// look at that number instead of reading the whole library again. A weight
// AutoDJ wrote itself is patched in at the next refresh instead of reloading,
// when nothing else changed in between.
//
// A copy belongs to the GUI thread, like AutoDjEngine; read() makes a fresh
// one on any thread (a worker with a connection of its own), to be moved in
// there.
class AutoDjTrackIndex {
public:
    struct Entry {
        int64_t id;
        float bpm;
        int32_t weight;
        int32_t rating;
        int32_t artist;  // textKey of the artist
        int32_t genre;   // textKey of the genre
    };

    // The key of the empty text.
    static constexpr int32_t kEmptyText = 0;
    // The key of a text that no track holds.
    static constexpr int32_t kUnknownText = -1;

    // Brings the copy up to date; a null library gives an empty one.
    void refresh(MediaLibrary* library);
    // A copy of the tracks read through `reader` (a second connection to the
    // same file), standing for `library` as of its tracksVersion() `version`,
    // read before the reading began: a write in between shows as a newer
    // version and makes the copy stale at once.
    static AutoDjTrackIndex read(MediaLibrary& reader, const MediaLibrary* library, uint64_t version);
    // A copy of this library has been loaded, current or not.
    bool isLoadedFrom(const MediaLibrary* library) const { return loaded_ && loadedFrom_ == library; }
    // Loaded from this library, and nothing but AutoDJ's own weights written
    // since: refresh() would not read it again.
    bool isCurrent(MediaLibrary* library) const;

    const std::vector<TrackRecord>& tracks() const { return tracks_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // Index of the track with this id, or -1.
    int32_t indexOf(int64_t id) const;
    int32_t textKey(const std::string& text) const;
    // Number of distinct texts (keys run from 0 to this less one).
    int32_t textCount() const { return static_cast<int32_t>(texts_.size()); }

    // Tells the copy that AutoDJ stored this weight for the track, between
    // two readings of the library's tracksVersion taken while no other write
    // could come in between (one library transaction).
    void noteWeightStored(int64_t id, int32_t weight, uint64_t versionBefore, uint64_t versionAfter);

private:
    void reload(MediaLibrary* library, uint64_t version);
    void fill(std::vector<TrackRecord> tracks, const MediaLibrary* from, uint64_t version);
    int32_t intern(const std::string& text);

    std::vector<TrackRecord> tracks_;
    std::vector<Entry> entries_;
    std::unordered_map<int64_t, int32_t> indexById_;
    std::unordered_map<std::string, int32_t> texts_;
    // Weights AutoDJ stored since the last load, applied at the next refresh.
    std::unordered_map<int64_t, int32_t> pendingWeights_;
    bool loaded_ = false;
    const MediaLibrary* loadedFrom_ = nullptr;
    // The library's tracksVersion that tracks_ with pendingWeights_ applied
    // stands for.
    uint64_t version_ = 0;
};

}  // namespace qln
