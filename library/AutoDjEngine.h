#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "library/AutoDjConfig.h"
#include "library/AutoDjTrackIndex.h"
#include "library/TrackRecord.h"

namespace qln {

class MediaLibrary;
class PlayerEngine;

// Chooses what plays next while AutoDJ is on. Keeps a short pre-queue of
// library tracks drawn at random, each with a chance proportional to its
// score: its AutoDJ weight, raised for a high rating, a genre change and the
// energy class whose turn it is. Recently played tracks and artists are kept
// away, and the tempo can be held close to the last track's. When the
// playing track ends it takes the head of the pre-queue and announces it
// (nextTrackQueued), for the window to play; votes move a track's weight in
// the library.
//
// The end of a track: the constructor connects PlayerEngine::endOfTrack to
// onTrackFinished before anyone else can, so with AutoDJ on the next track is
// already playing when later receivers of endOfTrack run. trackFinished
// carries the library id of the track that ended, emitted before the next
// one is announced, so that the window counts the play for the right track.
//
// GUI thread only: every slot is reached from there (the player emits
// endOfTrack there). The whole library is read into AutoDJ's copy on the
// calling thread, unless setLoadInBackground() moves that reading to a
// worker thread (the window does: a large library takes about a second).
class AutoDjEngine : public QObject {
    Q_OBJECT
public:
    // The next 32-bit random number for a draw.
    using RandomSource = std::function<uint32_t()>;

    // Neither is owned; either may be null (no library: never a pick; no
    // player: nothing started on switching on and no end-of-track link).
    AutoDjEngine(MediaLibrary* library, PlayerEngine* player, QObject* parent = nullptr);

    void setConfig(const AutoDjConfig& config);
    const AutoDjConfig& config() const { return config_; }
    bool isEnabled() const { return enabled_; }
    // The track AutoDJ takes to be playing; kept out of picks while above 0.
    int64_t currentTrackId() const { return currentTrackId_; }
    // Copies of the pre-queue, head (next to play) first.
    std::vector<TrackRecord> preQueue() const;
    // Ids of tracks picked and played, and the artist of each track once (at
    // its pick, or when a track AutoDJ did not pick is recorded), oldest
    // first: the last N artists are those of the last N tracks. They outlast
    // switching off and on.
    const std::deque<int64_t>& idHistory() const { return idHistory_; }
    const std::deque<std::string>& artistHistory() const { return artistHistory_; }
    // The energy class favoured now: 0 (weight above 70), 1 or 2 (below 40).
    int32_t energyTarget() const { return energyTarget_; }
    // The library id of the track that ended last (-1: not a library track).
    int64_t finishedTrackId() const { return finishedTrackId_; }

    // Raises or lowers the track's weight in the library by 10, within
    // 0..100; counts from the next refill.
    void voteUp(int64_t trackId);
    void voteDown(int64_t trackId);
    // Updates the histories, last genre, last tempo and energy turn for a
    // track that starts playing and that AutoDJ did not pick.
    void recordPlayed(const TrackRecord& track);
    // Tops the pre-queue up to queue_depth tracks.
    void refillPreQueue();
    // One weighted random pick; a record with id 0 when nothing is eligible.
    TrackRecord pickCandidate();
    // The tracks the next pick would draw from and their scores, in the
    // order of the draw's walk (for the queue view and for checking).
    std::vector<std::pair<int64_t, float>> scoredCandidates();

    // Replaces the random numbers of the draws (tests, benchmarks); an empty
    // function returns to the engine's own generator.
    void setRandomSource(RandomSource source);

    // Reads the library on a worker thread, through a read-only connection
    // of its own, instead of on the calling thread. Until a reading lands
    // there is nothing to draw from: switching on, a skip or a refill waits
    // for it and goes on when it lands (the window shows the queue being
    // built meanwhile); nothing is reported missing before then. So it is
    // after the library changed (a weight, rating or removal): no pick comes
    // from a copy older than the change, while the tracks already queued
    // play on as they come.
    void setLoadInBackground(bool on);
    // A reading of the library runs on the worker thread.
    bool isLoading() const { return loading_; }

public slots:
    void setEnabled(bool enabled);
    void onCurrentTrackChanged(int64_t track_id, QString file_path);
    void onTrackFinished();
    void skipToNext();

signals:
    void enabledChanged(bool enabled);
    void nextTrackQueued(QString file_path, int64_t track_id);
    void noCandidatesAvailable();
    void preQueueChanged(int queue_size);
    // The library id of the track whose end the player reported (-1 when it
    // was not a library track); emitted whether AutoDJ is on or off, before
    // the next AutoDJ track is announced.
    void trackFinished(int64_t track_id);

private:
    struct Candidate {
        int32_t index;  // into the library copy
        float score;
    };

    // Steps of a pick up to the draw: fills candidates_ in walk order.
    void collectCandidates();
    // Refill; true when it reported the pre-queue's size.
    bool refill();
    void vote(int64_t trackId, bool up);
    // A track starts; one its pick already put into the artist history is
    // not put there again.
    void recordStarted(const TrackRecord& track, bool picked);
    uint32_t nextRandom();
    // The copy, brought up to date for a refill; false while there is none
    // to draw from yet (a background reading is on its way).
    bool prepareCopy();
    void startLoad();
    void onLoadFinished();
    // True while a switch-on or skip that found nothing to draw waits for
    // the reading on its way.
    bool waitingForCopy() const;
    // What switching on does once the copy can be drawn from.
    void finishSwitchingOn();

    MediaLibrary* library_;
    PlayerEngine* player_;
    AutoDjConfig config_;
    bool enabled_ = false;
    int64_t currentTrackId_ = -1;
    std::deque<TrackRecord> preQueue_;
    AutoDjTrackIndex libraryTracks_;
    std::deque<int64_t> idHistory_;
    std::deque<std::string> artistHistory_;
    std::string lastGenre_;
    float lastBpm_ = 0.0f;
    int32_t energyTarget_ = 0;
    std::mt19937 rng_;
    RandomSource randomSource_;
    int64_t finishedTrackId_ = -1;

    bool loadInBackground_ = false;
    bool loading_ = false;
    bool switchOnPending_ = false;
    bool skipPending_ = false;
    // Set while what waited for a reading goes on with the copy just read.
    bool drawFromLandedCopy_ = false;
    // Readings in a row the library changed under while they ran.
    int staleReadings_ = 0;
    QFutureWatcher<std::shared_ptr<AutoDjTrackIndex>>* loadWatcher_ = nullptr;

    // Scratch of each pick, kept to spare allocations on a large library.
    std::vector<Candidate> candidates_;
    std::vector<uint8_t> excluded_;       // by library index
    std::vector<uint8_t> recentArtists_;  // by text key
};

}  // namespace qln
