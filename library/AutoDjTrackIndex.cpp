/*
 * Keeps the library's tracks in memory in one fixed order, with compact rows at the same indexes
 * and two hash maps, id to index and text to key. Both refresh() and read() load through fill(),
 * which rebuilds all of these together so that they agree. A weight reported by noteWeightStored()
 * waits in pendingWeights_ until refresh() patches it in, so tracks() and entries() show the old
 * weight between those calls.
 */
#include "library/AutoDjTrackIndex.h"

#include "library/MediaLibrary.h"

namespace qln {

namespace {

const char* const kOrder = "artist, album, track_number";

}  // namespace

void AutoDjTrackIndex::refresh(MediaLibrary* library) {
    if (!library) {
        if (loaded_ && loadedFrom_ == nullptr) return;
        reload(nullptr, 0);
        return;
    }
    // Read before the tracks: a write landing in between makes the next
    // refresh load again rather than be missed.
    const uint64_t version = library->tracksVersion();
    if (!loaded_ || loadedFrom_ != library || version != version_) {
        reload(library, version);
        return;
    }
    // Tracks and rows both hold the weight, so both are patched; an id the copy lacks is passed
    // over.
    for (const auto& [id, weight] : pendingWeights_) {
        const int32_t index = indexOf(id);
        if (index < 0) continue;
        tracks_[size_t(index)].autodj_weight = weight;
        entries_[size_t(index)].weight = weight;
    }
    pendingWeights_.clear();
}

AutoDjTrackIndex AutoDjTrackIndex::read(MediaLibrary& reader, const MediaLibrary* library, uint64_t version) {
    AutoDjTrackIndex index;
    index.fill(reader.allTracks(kOrder), library, version);
    return index;
}

// May be true while weights still wait in pendingWeights_, so a caller about to draw needs
// refresh() even then.
bool AutoDjTrackIndex::isCurrent(MediaLibrary* library) const {
    if (!isLoadedFrom(library)) return false;
    return !library || library->tracksVersion() == version_;
}

void AutoDjTrackIndex::reload(MediaLibrary* library, uint64_t version) {
    fill(library ? library->allTracks(kOrder) : std::vector<TrackRecord>(), library, version);
}

void AutoDjTrackIndex::fill(std::vector<TrackRecord> tracks, const MediaLibrary* from, uint64_t version) {
    // Waiting weights are dropped, since the tracks passed in replace the rows they were meant
    // for.
    pendingWeights_.clear();
    entries_.clear();
    indexById_.clear();
    texts_.clear();
    tracks_ = std::move(tracks);
    // Must be the first text interned into the emptied table, as the key is the table's size at
    // that moment: 0 here, then 1 for the first new artist or genre.
    intern(std::string());  // kEmptyText
    entries_.reserve(tracks_.size());
    indexById_.reserve(tracks_.size());
    for (size_t i = 0; i < tracks_.size(); ++i) {
        const TrackRecord& t = tracks_[i];
        entries_.push_back({t.id, t.bpm, t.autodj_weight, t.rating, intern(t.artist), intern(t.genre)});
        indexById_.emplace(t.id, static_cast<int32_t>(i));
    }
    loaded_ = true;
    loadedFrom_ = from;
    version_ = version;
}

int32_t AutoDjTrackIndex::intern(const std::string& text) {
    return texts_.try_emplace(text, static_cast<int32_t>(texts_.size())).first->second;
}

int32_t AutoDjTrackIndex::indexOf(int64_t id) const {
    const auto found = indexById_.find(id);
    return found == indexById_.end() ? -1 : found->second;
}

int32_t AutoDjTrackIndex::textKey(const std::string& text) const {
    const auto found = texts_.find(text);
    return found == texts_.end() ? kUnknownText : found->second;
}

// With the copy at version 7, a report of 7 to 8 is accepted and the copy then stands for 8. A
// report of 7 to 9 means another write took part: version_ stays 7, and the mismatch makes
// refresh() reload.
void AutoDjTrackIndex::noteWeightStored(int64_t id, int32_t weight, uint64_t versionBefore, uint64_t versionAfter) {
    // Exactly one row written, by us, onto a copy that was current: patch.
    // Anything else and the next refresh reloads.
    if (!loaded_ || versionBefore != version_ || versionAfter != versionBefore + 1) return;
    pendingWeights_[id] = weight;
    version_ = versionAfter;
}

}  // namespace qln
