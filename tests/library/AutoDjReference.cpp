/*
 * Keeps a short queue of upcoming tracks filled by weighted random picks and hands them out one at
 * a time. enable() and setConfig() rebuild the queue; skip() takes its front, records it as played
 * and tops the queue up. Ids enter the history both at the pick and at the play, but genre, tempo
 * and energy move on only at a play, so a pick is judged against the last played track, not the
 * one queued before it.
 */
#include "AutoDjReference.h"

#include <cmath>
#include <unordered_set>
#include <utility>

#include "library/MediaLibrary.h"

namespace qln::test {

AutoDjReference::AutoDjReference(MediaLibrary* library, const AutoDjConfig& config, uint32_t seed)
    : library_(library), config_(config), rng_(seed) {}

void AutoDjReference::setConfig(const AutoDjConfig& config) {
    // Dropped picks stay in the id and artist histories, so they still count as recent when the
    // queue is rebuilt.
    config_ = config;
    pre_.clear();
    refill();
}

void AutoDjReference::enable() {
    pre_.clear();
    refill();
}

int64_t AutoDjReference::skip() {
    if (pre_.empty()) refill();
    if (pre_.empty()) return 0;
    const TrackRecord t = pre_.front();
    pre_.pop_front();
    // The play is recorded and current_ set before the refill, since pick() reads both.
    recordPlayed(t, true);
    current_ = t.id;
    refill();
    return t.id;
}

std::vector<int64_t> AutoDjReference::preQueueIds() const {
    std::vector<int64_t> out;
    for (const TrackRecord& t : pre_) out.push_back(t.id);
    return out;
}

void AutoDjReference::refill() {
    const int64_t count = int64_t(config_.queue_depth) - int64_t(pre_.size());
    if (count <= 0) return;
    tracks_ = library_->allTracks("artist, album, track_number");
    for (int64_t i = 0; i < count; ++i) {
        const TrackRecord t = pick();
        if (t.id <= 0) break;
        pre_.push_back(t);
        ids_.push_back(t.id);
        // With history_depth 2 and queue_depth 3, up to five ids stay here; recordPlayed() later
        // cuts the list to two.
        while (!ids_.empty() && int64_t(ids_.size()) > int64_t(config_.history_depth) + config_.queue_depth)
            ids_.pop_front();
        artists_.push_back(t.artist);
        while (!artists_.empty() && int64_t(artists_.size()) > int64_t(config_.artist_separation) * 5 + 15)
            artists_.pop_front();
    }
}

void AutoDjReference::recordPlayed(const TrackRecord& t, bool picked) {
    ids_.push_back(t.id);
    while (!ids_.empty() && int64_t(ids_.size()) > config_.history_depth) ids_.pop_front();
    // A picked track's artist went into the history at its pick.
    if (!picked && !t.artist.empty()) {
        artists_.push_back(t.artist);
        while (!artists_.empty() && int64_t(artists_.size()) > int64_t(config_.artist_separation) * 5 + 10)
            artists_.pop_front();
    }
    if (!t.genre.empty()) lastGenre_ = t.genre;
    if (t.bpm > 0) lastBpm_ = t.bpm;
    if (config_.energy_flow) energy_ = (energy_ + 1) % 3;
}

TrackRecord AutoDjReference::pick() {
    std::unordered_set<int64_t> excluded(ids_.begin(), ids_.end());
    // recordPlayed() may have trimmed queued ids from the history, so they are excluded here in
    // their own right.
    for (const TrackRecord& t : pre_) excluded.insert(t.id);
    if (current_ > 0) excluded.insert(current_);
    if (tracks_.empty()) tracks_ = library_->allTracks("artist, album, track_number");
    std::vector<std::pair<const TrackRecord*, float>> candidates;
    for (const TrackRecord& t : tracks_) {
        if (t.autodj_weight < config_.min_weight || excluded.count(t.id)) continue;
        if (!t.artist.empty() && config_.artist_separation > 0) {
            bool recent = false;
            for (int n = 0; n < config_.artist_separation && n < int(artists_.size()); ++n)
                recent = recent || artists_[artists_.size() - 1 - size_t(n)] == t.artist;
            if (recent) continue;
        }
        // From 120 to 128 BPM is a change of about 0.067, too much for a bpm_delta of 0.05.
        // Unknown tempos pass.
        if (config_.bpm_flow && lastBpm_ > 1 && t.bpm > 1 && std::fabs(t.bpm - lastBpm_) / lastBpm_ > config_.bpm_delta)
            continue;
        float score = float(t.autodj_weight);
        if (config_.rating_wt && t.rating > 0) score *= float(t.rating) * 0.1f + 1.0f;
        if (config_.genre_rot && !lastGenre_.empty() && !t.genre.empty() && t.genre != lastGenre_) score *= 1.4f;
        const int energyClass = t.autodj_weight > 70 ? 0 : (t.autodj_weight < 40 ? 2 : 1);
        if (config_.energy_flow && energyClass == energy_) score *= 1.5f;
        if (score > 0) candidates.emplace_back(&t, score);
    }
    if (candidates.empty()) return TrackRecord();
    float sum = 0;
    for (const auto& c : candidates) sum += c.second;
    // The top 24 bits give a fraction below 1, scaled to the sum. With scores 50 and 75 and a
    // fraction of 0.5, r starts at 62.5, falls to 12.5, then below zero, so the second track is
    // picked.
    float r = float(uint32_t(rng_()) >> 8) * (1.0f / 16777216.0f) * sum;
    for (const auto& c : candidates) {
        r -= c.second;
        if (r <= 0) return *c.first;
    }
    // Rounding can leave r just above zero after the last score.
    return *candidates.back().first;
}

}  // namespace qln::test
