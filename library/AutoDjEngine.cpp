#include "library/AutoDjEngine.h"

#include <QDebug>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include "audio/PlayerEngine.h"
#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"

namespace qln {

namespace {

// Drops entries from the front while more than bound remain. Bounds come
// from the settings and may be zero or negative (then nothing is kept); they
// are computed in 64 bits so that no stored value can overflow them.
template <typename T>
void trimFront(std::deque<T>& entries, int64_t bound) {
    while (!entries.empty() && static_cast<int64_t>(entries.size()) > bound) entries.pop_front();
}

// Readings in a row that the library outdated while they ran, after which
// the next one is drawn from as it is.
constexpr int kMaxStaleReadings = 2;

// 0 for a weight above 70, 2 below 40, else 1.
int32_t energyClass(int32_t weight) {
    if (weight > 70) return 0;
    if (weight < 40) return 2;
    return 1;
}

}  // namespace

AutoDjEngine::AutoDjEngine(MediaLibrary* library, PlayerEngine* player, QObject* parent)
    : QObject(parent), library_(library), player_(player), rng_(std::random_device{}()) {
    // Connected here, before the window connects its own handler, so that
    // AutoDJ's next track is started before anyone else hears of the end.
    if (player_) connect(player_, &PlayerEngine::endOfTrack, this, &AutoDjEngine::onTrackFinished);
}

void AutoDjEngine::setConfig(const AutoDjConfig& config) {
    config_ = config;
    if (!enabled_) return;
    const bool hadQueue = !preQueue_.empty();
    preQueue_.clear();
    // A refill with no room says nothing; the view must still learn that
    // the tracks it lists are gone.
    if (!refill() && hadQueue) emit preQueueChanged(0);
}

std::vector<TrackRecord> AutoDjEngine::preQueue() const {
    return std::vector<TrackRecord>(preQueue_.begin(), preQueue_.end());
}

void AutoDjEngine::setRandomSource(RandomSource source) {
    randomSource_ = std::move(source);
}

uint32_t AutoDjEngine::nextRandom() {
    return randomSource_ ? randomSource_() : static_cast<uint32_t>(rng_());
}

void AutoDjEngine::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    emit enabledChanged(enabled);
    if (!enabled) {
        // The histories, last genre, tempo, energy turn and current track
        // stay: switching back on does not replay what was just heard.
        preQueue_.clear();
        switchOnPending_ = false;
        skipPending_ = false;
        emit preQueueChanged(0);
        qDebug().noquote() << "[AutoDJ] DISABLED";
        return;
    }
    qDebug().noquote() << QStringLiteral("[AutoDJ] ENABLED  queue_depth=%1 artist_sep=%2 min_weight=%3")
                              .arg(config_.queue_depth)
                              .arg(config_.artist_separation)
                              .arg(config_.min_weight);
    preQueue_.clear();
    refill();
    if (waitingForCopy()) {
        switchOnPending_ = true;
        return;
    }
    finishSwitchingOn();
}

void AutoDjEngine::finishSwitchingOn() {
    if (preQueue_.empty()) {
        // Said now, not at the end of whatever plays: a library with nothing
        // to draw would otherwise leave AutoDJ waiting for ever.
        qWarning().noquote() << "[AutoDJ] No eligible tracks — library empty or all weights=0";
        emit noCandidatesAvailable();
        return;
    }
    // While something loads or plays, the first AutoDJ track follows its end.
    if (player_ && (player_->state() == PlayerState::Stopped || player_->state() == PlayerState::Paused)) skipToNext();
}

void AutoDjEngine::onCurrentTrackChanged(int64_t track_id, QString file_path) {
    Q_UNUSED(file_path);
    currentTrackId_ = track_id;
}

void AutoDjEngine::onTrackFinished() {
    // The player still names the file that ended; the next one starts below.
    finishedTrackId_ = -1;
    if (library_ && player_ && !player_->currentPath().isEmpty()) {
        const TrackRecord ended = library_->trackByPath(player_->currentPath().toStdString());
        if (ended.id > 0) finishedTrackId_ = ended.id;
    }
    emit trackFinished(finishedTrackId_);
    if (enabled_) skipToNext();
}

void AutoDjEngine::skipToNext() {
    if (!enabled_) return;
    if (preQueue_.empty()) refill();
    if (preQueue_.empty() && waitingForCopy()) {
        skipPending_ = true;
        return;
    }
    if (preQueue_.empty()) {
        qWarning().noquote() << "[AutoDJ] No eligible tracks — library empty or all weights=0";
        emit noCandidatesAvailable();
        return;
    }
    const TrackRecord next = preQueue_.front();
    preQueue_.pop_front();
    recordStarted(next, true);
    currentTrackId_ = next.id;
    const QString path = QString::fromStdString(next.file_path);
    qDebug().noquote() << "[AutoDJ] ▶" << QFileInfo(path).fileName()
                       << "| artist:" << QString::fromStdString(next.artist) << "| bpm:" << next.bpm
                       << "| weight:" << next.autodj_weight << "| pre-queue remaining:" << preQueue_.size();
    // The window plays it, synchronously, before the queue is reported.
    emit nextTrackQueued(path, next.id);
    // A receiver may have switched AutoDJ off meanwhile; that emptied the
    // pre-queue, which must not fill again.
    if (!enabled_) return;
    emit preQueueChanged(static_cast<int>(preQueue_.size()));
    refill();
}

void AutoDjEngine::refillPreQueue() {
    refill();
}

bool AutoDjEngine::refill() {
    if (!library_) return false;
    const int64_t count = int64_t(config_.queue_depth) - int64_t(preQueue_.size());
    if (count <= 0) return false;
    if (!prepareCopy()) return false;
    for (int64_t i = 0; i < count; ++i) {
        TrackRecord picked = pickCandidate();
        if (picked.id <= 0) break;
        idHistory_.push_back(picked.id);
        trimFront(idHistory_, int64_t(config_.history_depth) + config_.queue_depth);
        artistHistory_.push_back(picked.artist);
        trimFront(artistHistory_, int64_t(config_.artist_separation) * 5 + 15);
        preQueue_.push_back(std::move(picked));
    }
    emit preQueueChanged(static_cast<int>(preQueue_.size()));
    return true;
}

bool AutoDjEngine::prepareCopy() {
    if (!loadInBackground_ || libraryTracks_.isCurrent(library_)) {
        libraryTracks_.refresh(library_);
        return true;
    }
    // A reading that has just landed is drawn from as it is: the library
    // outdated the ones before it while they ran (a scan writing as it goes),
    // and it holds every change made before it was asked for.
    if (drawFromLandedCopy_) return true;
    // Weights, ratings or tracks changed since the copy was read (a track
    // set to never play, one removed): nothing is drawn from it until it
    // has been read again.
    startLoad();
    return false;
}

void AutoDjEngine::setLoadInBackground(bool on) {
    loadInBackground_ = on;
}

bool AutoDjEngine::waitingForCopy() const {
    // A copy that gave nothing may be one the library has outgrown (a scan
    // into an empty library): the reading on its way decides.
    return library_ && loading_;
}

void AutoDjEngine::startLoad() {
    if (loading_ || !library_) return;
    loading_ = true;
    if (!loadWatcher_) {
        loadWatcher_ = new QFutureWatcher<std::shared_ptr<AutoDjTrackIndex>>(this);
        connect(loadWatcher_, &QFutureWatcherBase::finished, this, &AutoDjEngine::onLoadFinished);
    }
    // Taken before the reading starts: a write from here on moves it, and
    // the copy is read again at the next refill.
    const uint64_t version = library_->tracksVersion();
    const MediaLibrary* owner = library_;
    const std::string path = library_->path();
    loadWatcher_->setFuture(QtConcurrent::run([path, owner, version]() -> std::shared_ptr<AutoDjTrackIndex> {
        MediaLibrary reader(path);
        if (!reader.openForReading()) return nullptr;
        return std::make_shared<AutoDjTrackIndex>(AutoDjTrackIndex::read(reader, owner, version));
    }));
}

void AutoDjEngine::onLoadFinished() {
    loading_ = false;
    std::shared_ptr<AutoDjTrackIndex> fresh = loadWatcher_->future().takeResult();
    if (fresh) {
        std::swap(libraryTracks_, *fresh);
        // The copy it replaces is freed on a worker too: a large one takes
        // a while.
        (void)QtConcurrent::run([old = std::move(fresh)] {});
    } else {
        // No second connection to the file: read through the library itself.
        qWarning().noquote() << "[AutoDJ] Reading the library on the GUI thread";
        libraryTracks_.refresh(library_);
    }
    // Changed again while it was read (a weight set meanwhile): read once
    // more before drawing from it, but not for ever while a scan keeps
    // writing.
    if (enabled_ && !libraryTracks_.isCurrent(library_) && staleReadings_ < kMaxStaleReadings) {
        ++staleReadings_;
        startLoad();
        return;
    }
    staleReadings_ = 0;
    const bool switchingOn = std::exchange(switchOnPending_, false);
    const bool skip = std::exchange(skipPending_, false);
    if (!enabled_) return;
    const QScopedValueRollback<bool> landed(drawFromLandedCopy_, true);
    if (switchingOn) {
        refill();
        finishSwitchingOn();
    } else if (skip) {
        skipToNext();
    } else {
        refill();
    }
}

void AutoDjEngine::recordPlayed(const TrackRecord& track) {
    recordStarted(track, false);
}

void AutoDjEngine::recordStarted(const TrackRecord& track, bool picked) {
    idHistory_.push_back(track.id);
    trimFront(idHistory_, config_.history_depth);
    if (!picked && !track.artist.empty()) {
        artistHistory_.push_back(track.artist);
        trimFront(artistHistory_, int64_t(config_.artist_separation) * 5 + 10);
    }
    if (!track.genre.empty()) lastGenre_ = track.genre;
    if (track.bpm > 0) lastBpm_ = track.bpm;
    if (config_.energy_flow) energyTarget_ = (energyTarget_ + 1) % 3;
}

void AutoDjEngine::collectCandidates() {
    candidates_.clear();
    if (!library_) return;
    if (loadInBackground_) {
        if (!libraryTracks_.isLoadedFrom(library_)) {
            startLoad();
            return;
        }
    } else if (libraryTracks_.tracks().empty()) {
        libraryTracks_.refresh(library_);
    }
    const std::vector<AutoDjTrackIndex::Entry>& entries = libraryTracks_.entries();

    // Exclusion by library index: recently picked or played, queued, playing.
    excluded_.assign(entries.size(), 0);
    auto exclude = [this](int64_t id) {
        const int32_t index = libraryTracks_.indexOf(id);
        if (index >= 0) excluded_[size_t(index)] = 1;
    };
    for (int64_t id : idHistory_) exclude(id);
    for (const TrackRecord& t : preQueue_) exclude(t.id);
    if (currentTrackId_ > 0) exclude(currentTrackId_);

    // The artists of the last artist_separation history entries.
    const bool artistRule = config_.artist_separation > 0;
    recentArtists_.assign(size_t(libraryTracks_.textCount()), 0);
    if (artistRule) {
        const size_t size = artistHistory_.size();
        const size_t from = size > size_t(config_.artist_separation) ? size - size_t(config_.artist_separation) : 0;
        for (size_t i = from; i < size; ++i) {
            const int32_t key = libraryTracks_.textKey(artistHistory_[i]);
            if (key >= 0) recentArtists_[size_t(key)] = 1;
        }
    }

    const bool tempoRule = config_.bpm_flow && lastBpm_ > 1.0f;
    const bool genreFactor = config_.genre_rot && !lastGenre_.empty();
    const int32_t lastGenreKey = genreFactor ? libraryTracks_.textKey(lastGenre_) : AutoDjTrackIndex::kUnknownText;

    for (size_t i = 0; i < entries.size(); ++i) {
        const AutoDjTrackIndex::Entry& e = entries[i];
        if (e.weight < config_.min_weight) continue;
        if (excluded_[i]) continue;
        if (artistRule && e.artist != AutoDjTrackIndex::kEmptyText && recentArtists_[size_t(e.artist)]) continue;
        if (tempoRule && e.bpm > 1.0f && std::fabs(e.bpm - lastBpm_) / lastBpm_ > config_.bpm_delta) continue;

        // Single precision throughout, so the draw is the same on every build.
        float score = static_cast<float>(e.weight);
        if (config_.rating_wt && e.rating > 0) score *= static_cast<float>(e.rating) * 0.1f + 1.0f;
        if (genreFactor && e.genre != AutoDjTrackIndex::kEmptyText && e.genre != lastGenreKey) score *= 1.4f;
        if (config_.energy_flow && energyClass(e.weight) == energyTarget_) score *= 1.5f;
        if (score > 0.0f) candidates_.push_back({static_cast<int32_t>(i), score});
    }
}

TrackRecord AutoDjEngine::pickCandidate() {
    if (!library_) return TrackRecord();
    collectCandidates();
    if (candidates_.empty()) return TrackRecord();
    float sum = 0.0f;
    for (const Candidate& c : candidates_) sum += c.score;
    // The top 24 bits of the draw, as a fraction of the sum: [0, sum).
    float r = static_cast<float>(nextRandom() >> 8) * (1.0f / 16777216.0f) * sum;
    const Candidate* pick = &candidates_.back();
    for (const Candidate& c : candidates_) {
        r -= c.score;
        if (r <= 0.0f) {
            pick = &c;
            break;
        }
    }
    return libraryTracks_.tracks()[size_t(pick->index)];
}

std::vector<std::pair<int64_t, float>> AutoDjEngine::scoredCandidates() {
    collectCandidates();
    std::vector<std::pair<int64_t, float>> out;
    out.reserve(candidates_.size());
    for (const Candidate& c : candidates_) out.emplace_back(libraryTracks_.entries()[size_t(c.index)].id, c.score);
    return out;
}

void AutoDjEngine::voteUp(int64_t trackId) {
    vote(trackId, true);
}

void AutoDjEngine::voteDown(int64_t trackId) {
    vote(trackId, false);
}

void AutoDjEngine::vote(int64_t trackId, bool up) {
    if (!library_ || trackId <= 0) return;
    int64_t weight = 0;
    {
        // One batch, so that the two version readings bracket our write and
        // nothing else: the copy can then take the new weight without a
        // reload of the whole library.
        LibraryTransaction batch(*library_);
        const uint64_t before = library_->tracksVersion();
        const TrackRecord track = library_->trackById(trackId);  // weight 50 when absent
        weight = up ? std::min<int64_t>(int64_t(track.autodj_weight) + 10, 100)
                    : std::max<int64_t>(int64_t(track.autodj_weight) - 10, 0);
        library_->setAutoDjWeight(trackId, static_cast<int>(weight));
        if (track.id > 0) {
            const int32_t stored = library_->trackById(trackId).autodj_weight;
            libraryTracks_.noteWeightStored(trackId, stored, before, library_->tracksVersion());
        }
    }
    qDebug().noquote() << (up ? "[AutoDJ] Vote UP track" : "[AutoDJ] Vote DOWN track") << trackId << "→ weight"
                       << weight;
}

}  // namespace qln
