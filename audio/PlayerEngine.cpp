#include "audio/PlayerEngine.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <utility>

#include "audio/AudioSink.h"
#include "audio/DspChain.h"
#include "audio/FileSource.h"
#include "audio/IcyProtocol.h"
#include "audio/IcyStreamReader.h"
#include "audio/OutputStreamOpener.h"
#include "audio/RingBuffer.h"
#include "platform/QueuedCall.h"

namespace qln {

namespace {
// Small blocks: a track that follows another starts in the first block
// after the ring has audio again, and a block is 5.8 ms.
constexpr int kFramesPerBuffer = 256;
constexpr int kPollIntervalMs = 50;
constexpr int kLevelIntervalMs = 20;
// Levels come only with blocks that hold audio: when the output stops or
// pauses, one report of silence lets the meters fall.
constexpr float kRestLevelDb = -60.0f;
constexpr int kWriterWaitMs = 5;
// The longest a stream's reader waits for room at once (it also looks at
// whether the stream still runs in between).
constexpr int64_t kStreamWaitMaxMs = 30;
// After the end of a file, the longest wait between two looks at how much of
// it the device has still to take.
constexpr int kDrainCheckMs = 10;
// A track ends (endOfTrack) while this much wall-clock time of it is left
// for the device, and never later than kMinEndLeadMs of its audio before its
// end: a track started from the endOfTrack handlers is opened and decoding
// behind the last one's tail before that has played, so the GUI thread may
// be busy (or stalled) for a good part of this without a gap being heard.
// The tail stays queued and is heard either way.
constexpr int kEndLeadWallMs = 250;
constexpr int kMinEndLeadMs = 60;
// An output left running for a track that may follow (an end of track, a
// file that would not open) stops when nothing has come this long after
// what it still had to play.
constexpr int kIdleStopMs = 150;
// How fast the device plays is measured over this much of the recent past;
// until a span of kMinClockSpanMs has been seen, it is taken to play in real
// time.
constexpr int kClockWindowMs = 1000;
constexpr int kMinClockSpanMs = 100;
// How long an output playing out waits beyond the tail's own length for the
// device to take it, and how often it looks whether the device has played
// all it was given.
constexpr int kTailWaitMarginMs = 200;
constexpr int kPlayOutCheckMs = 5;
// How long play() lets a fresh decoder run ahead before a stopped device
// starts; at least kPrefillFrames of buffered audio, and twice the device
// buffer asked for, end that wait early (more than the device is primed
// with: it is primed from the ring, so its first block is the track's). On
// an output still running from the last track there is no wait: the new
// track decodes behind that track's tail.
constexpr int kPrefillMaxMs = 50;
constexpr int64_t kPrefillFrames = 8192;
// What the ring keeps of the audio the device was given, for a stop that
// drops what the device holds: more than any device buffer.
constexpr int kReplayMs = 1000;
// The stream writer reports a ring that stays full this many waits in a row.
constexpr int kStallWaits = 200;
// A stream's running total is logged each time it passes a multiple of this
// (ten seconds of audio).
constexpr uint64_t kTotalLogFrames = 441000;
}  // namespace

PlayerEngine::PlayerEngine(QObject* parent) : QObject(parent) {
    registerAudioMetaTypes();
    ringBuffer_ = std::make_unique<RingBuffer>(channels_);
    ringBuffer_->setReplayReserve(int64_t(sampleRate_) * channels_ * kReplayMs / 1000);
    audioSink_ = std::make_unique<AudioSink>(ringBuffer_.get(), deviceIndex_, sampleRate_, channels_, kFramesPerBuffer);
    fileSource_ = std::make_unique<FileSource>(sampleRate_, channels_);
    dsp_ = std::make_unique<DspChain>();

    DspConfig cfg;
    cfg.sampleRate = sampleRate_;
    cfg.channels = channels_;
    dsp_->applyConfig(cfg);

    audioSink_->open();
    installSinkCallbacks();

    connect(&pollTimer_, &QTimer::timeout, this, &PlayerEngine::onPollTimer);
    connect(&levelTimer_, &QTimer::timeout, this, &PlayerEngine::onLevelTimer);
    levelTimer_.setInterval(kLevelIntervalMs);
    connect(&drainTimer_, &QTimer::timeout, this, &PlayerEngine::finishTrackIfDrained);
    drainTimer_.setSingleShot(true);
    drainTimer_.setTimerType(Qt::PreciseTimer);
    idleStopTimer_.setSingleShot(true);
    connect(&idleStopTimer_, &QTimer::timeout, this, [this] {
        if (state_ != PlayerState::Playing) stopOutput();
    });
    connect(&playOutTimer_, &QTimer::timeout, this, &PlayerEngine::finishPlayOut);
    playOutTimer_.setTimerType(Qt::PreciseTimer);

    // Runs on the decoder thread after its run has ended; the run's number is
    // read there, before anything on the GUI thread can start a newer run
    // (every new run joins the old thread first).
    fileSource_->endOfFileCallback = [this] {
        // What follows in the ring is the track's tail: running short now is
        // the track ending, not an underrun.
        audioSink_->setFeeding(false);
        const uint64_t run = decodeRun_.load(std::memory_order_acquire);
        QueuedCall::post(this, [this, run] { onEndOfFile(run); });
    };
}

PlayerEngine::~PlayerEngine() {
    stop();
    // A tail still playing out is cut: nothing is left to stop the output
    // after it.
    haltOutput();
    audioSink_->close();
    audioSink_.reset();
    fileSource_.reset();
    dsp_.reset();
    ringBuffer_.reset();
}

void PlayerEngine::installSinkCallbacks() {
    audioSink_->setDsp(dsp_.get());
    lastLevelSeq_ = 0;
}

void PlayerEngine::setState(PlayerState s) {
    if (state_ == s) return;
    state_ = s;
    emit stateChanged(s);
}

bool PlayerEngine::openFile(const QString& path, bool startPlaying) {
    // A track cut off while it plays goes on while the next file opens; only
    // then is it dropped, with what the device holds of it, and the next
    // one primes the device afresh. Anything else that played or paused
    // stops at once.
    const bool sounding = state_ == PlayerState::Playing || outputAhead();
    const bool cut = startPlaying && sounding && !isStream_ && audioSink_->isRunning();
    if (!cut && (sounding || state_ == PlayerState::Paused || isStream_)) audioSink_->stop();
    endPlayback(cut);
    setState(PlayerState::Loading);
    const bool opened = fileSource_->open(path.toUtf8().toStdString());
    if (cut) {
        audioSink_->stop();
        dropQueuedAudio(false);
    }
    if (!opened) {
        currentPath_.clear();
        setState(PlayerState::Stopped);
        return false;
    }
    currentPath_ = path;
    markDecodingStart();
    // A track played at once is heard while the listeners below look up
    // covers and library rows, which may take tens of milliseconds: it is
    // decoding behind what the output still plays of the last track, or it
    // starts a stopped (or cut) output here. The state turns to Playing in
    // play(), after the listeners, as before.
    if (startPlaying) {
        startDecoding();
        if (!audioSink_->isRunning()) {
            prefillRing(prefillFrames());
            startDevice();
        }
    }
    const TrackInfo& info = fileSource_->trackInfo;
    emit trackChanged(QString::fromStdString(info.title), QString::fromStdString(info.artist));
    emit durationChanged(int64_t(info.durationMs));
    emit positionChanged(0);
    return true;
}

bool PlayerEngine::playFile(const QString& path) {
    // The output keeps running into the next track from the tail of one
    // that ended; one cut off is dropped and the output primed afresh. Either
    // way the new track is heard before the listeners of trackChanged run.
    if (openFile(path, true)) play();
    // A file that would not open is often skipped for the next one at once:
    // the output stays up for it, with what it still has to play.
    if (state_ != PlayerState::Playing) stopOutputWhenIdle();
    return state_ == PlayerState::Playing;
}

bool PlayerEngine::loadFile(const QString& path) {
    const bool opened = openFile(path, false);
    stopOutput();
    return opened;
}

bool PlayerEngine::loadStream(const QString& url) {
    stop();
    // The stream is the ring's next producer and starts the device itself
    // once it has buffered: an output still playing out the last track's
    // tail (or waiting for a track) stops here rather than play the stream
    // as it arrives.
    haltOutput();
    isStream_ = true;
    setState(PlayerState::Loading);
    streamUrl_ = url;
    releaseStreamReader();
    streamReader_ = std::make_unique<IcyStreamReader>(sampleRate_, channels_);
    IcyStreamReader* reader = streamReader_.get();
    connectStreamReader(reader);
    if (!reader->open(url.toUtf8().toStdString())) {
        setState(PlayerState::Stopped);
        isStream_ = false;
        releaseStreamReader();
        return false;
    }
    dropQueuedAudio(false);
    streamRingBase_ = ringBuffer_->writeCount();
    // The URL may carry a user name and password: they are left out.
    fprintf(stderr, "[PlayerEngine] Starting stream: %s (sr=%d, ch=%d)\n",
            IcyProtocol::redactUrl(url.toUtf8().toStdString()).c_str(), sampleRate_, channels_);
    auto total = std::make_shared<uint64_t>(0);
    reader->start([this, reader, total](const float* samples, size_t frames, int channels, int) {
        writeStream(reader, *total, samples, frames, channels);
    });
    return true;
}

void PlayerEngine::connectStreamReader(IcyStreamReader* reader) {
    // Each handler counts itself in, so stop() inside one leaves the reader's
    // deletion to the event loop.
    struct InHandler {
        int& depth;
        explicit InHandler(int& d) : depth(d) { ++depth; }
        ~InHandler() { --depth; }
    };
    connect(reader, &IcyStreamReader::metadataChanged, this, [this](const IcyTrackMeta& meta) {
        InHandler guard(inStreamHandler_);
        queueStreamTitle(meta);
    });
    connect(reader, &IcyStreamReader::streamStateChanged, this, [this](StreamState s) {
        InHandler guard(inStreamHandler_);
        onStreamState(s);
    });
    connect(reader, &IcyStreamReader::bufferingProgress, this, [this](float ratio) {
        InHandler guard(inStreamHandler_);
        emit bufferingProgress(ratio);
    });
    connect(reader, &IcyStreamReader::streamError, this, [this](const QString& message) {
        InHandler guard(inStreamHandler_);
        emit streamError(message);
    });
    connect(reader, &IcyStreamReader::headersReceived, this, [this, reader](const IcyHeaders& h) {
        InHandler guard(inStreamHandler_);
        // A new connection shows the station until its first title, which
        // is then news again.
        streamTitle_.clear();
        emit streamHeadersReceived(h, reader->isSecure());
        emit trackChanged(QString::fromStdString(h.name), QString());
        emit durationChanged(0);
    });
}

void PlayerEngine::queueStreamTitle(const IcyTrackMeta& meta) {
    const uint64_t at = streamRingBase_ + meta.pcmFrame * uint64_t(std::max(1, channels_));
    pendingTitles_.emplace_back(at, meta);
    releaseDueTitles();
}

void PlayerEngine::releaseDueTitles() {
    const uint64_t taken = audioSink_->heardCount();
    // A listener may stop or change the stream, which clears the queue.
    while (!pendingTitles_.empty() && pendingTitles_.front().first <= taken) {
        const IcyTrackMeta meta = std::move(pendingTitles_.front().second);
        pendingTitles_.pop_front();
        announceStreamTitle(meta);
    }
}

void PlayerEngine::announceStreamTitle(const IcyTrackMeta& meta) {
    const QString title = QString::fromStdString(meta.title);
    // Many stations repeat the title in every metadata block: only a new one
    // is a change of song.
    if (title == streamTitle_) return;
    streamTitle_ = title;
    emit streamMetadataChanged(title, QString::fromStdString(meta.url));
    const int sep = title.indexOf(" - ");
    if (sep >= 0)
        emit trackChanged(title.mid(sep + 3), title.left(sep));
    else
        emit trackChanged(title, QString());
}

void PlayerEngine::onStreamState(StreamState s) {
    fprintf(stderr, "[PlayerEngine] StreamState → %d (player state=%d)\n", int(s), int(state_));
    reportedStreamState_ = s;
    emit streamStateChanged(s);
    switch (s) {
        case StreamState::Playing:
            if (state_ == PlayerState::Playing || !isStream_) return;
            fprintf(stderr, "[PlayerEngine] audio_sink_->start() = %s\n", startOutput() ? "OK" : "FAILED");
            break;
        case StreamState::Buffering:
            if (isStream_) setState(PlayerState::Loading);
            break;
        case StreamState::Error:
            stop();
            break;
        default:
            break;
    }
}

void PlayerEngine::writeStream(IcyStreamReader* reader, uint64_t& total, const float* samples, size_t frames,
                               int channels) {
    // Once buffered, a stream finds the ring full at every block: rather than
    // look for room every few milliseconds, the reader waits about as long as
    // the frames that do not fit take to play (a wakeup or two per block).
    const int64_t rc = ringBuffer_->channels();
    int64_t waited = 0;
    for (int64_t missing; reader->isRunning() && (missing = int64_t(frames) - ringBuffer_->freeSamples() / rc) > 0;) {
        const int64_t ms = std::clamp<int64_t>(missing * 1000 / std::max(1, sampleRate_), 1, kStreamWaitMaxMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if ((waited += ms) >= 1000) {
            fprintf(stderr, "[PlayerEngine] ring_buffer FULL — stalled for 1s (avail=%zu, free=%zu)\n",
                    size_t(ringBuffer_->available() / rc), size_t(ringBuffer_->freeSamples() / rc));
            waited = 0;
        }
    }
    const size_t done = writeToRing(
        samples, frames, channels, [reader] { return reader->isRunning(); }, true);
    total += done;
    if (total <= 4096 || total % kTotalLogFrames < done)
        fprintf(stderr, "[PlayerEngine] ring_buffer: total=%zu frames (buf_avail=%zu, buf_free=%zu)\n", size_t(total),
                size_t(ringBuffer_->available() / rc), size_t(ringBuffer_->freeSamples() / rc));
}

size_t PlayerEngine::writeToRing(const float* samples, size_t frames, int channels,
                                 const std::function<bool()>& running, bool reportStalls) {
    const size_t rc = size_t(ringBuffer_->channels());
    if (channels <= 0) channels = int(rc);
    // The decoders deliver the engine's layout; a block in any other would
    // play as noise: dropped.
    if (channels != int(rc) || samples == nullptr) return 0;
    size_t done = 0;
    int waits = 0;
    while (done < frames && running()) {
        const size_t wrote = ringBuffer_->write(samples + done * rc, (frames - done) * rc);
        done += wrote / rc;
        if (done >= frames) break;
        if (wrote != 0) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(kWriterWaitMs));
        if (reportStalls && ++waits > kStallWaits) {
            fprintf(stderr, "[PlayerEngine] ring_buffer FULL — stalled for 1s (avail=%zu, free=%zu)\n",
                    size_t(ringBuffer_->available()) / rc, size_t(ringBuffer_->freeSamples()) / rc);
            waits = 0;
        }
    }
    return done;
}

void PlayerEngine::releaseStreamReader() {
    if (!streamReader_) return;
    streamReader_->stop();  // joins its threads: no writer runs after this
    streamReader_->disconnect(this);
    pendingTitles_.clear();
    streamTitle_.clear();
    if (inStreamHandler_ > 0)
        streamReader_.release()->deleteLater();
    else
        streamReader_.reset();
    // The reader's own Idle is posted to the event loop and dies with it, so
    // listeners are told here that the stream has gone; after an Error they
    // already know.
    const StreamState last = std::exchange(reportedStreamState_, StreamState::Idle);
    if (last != StreamState::Idle && last != StreamState::Error) emit streamStateChanged(StreamState::Idle);
}

void PlayerEngine::forgetStreamUrl() {
    streamUrl_.clear();
}

bool PlayerEngine::reconnect() {
    if (streamUrl_.isEmpty()) return false;
    return loadStream(streamUrl_);
}

const IcyHeaders* PlayerEngine::currentStreamHeaders() const {
    if (!streamReader_) return nullptr;
    // A copy private to the calling thread, valid there until its next call.
    thread_local IcyHeaders copy;
    copy = streamReader_->headers();
    return &copy;
}

void PlayerEngine::stopDecoding() {
    // Joins the decoder thread, also one that already ended by itself, so no
    // end-of-file report of it can be numbered with the next run.
    audioSink_->setFeeding(false);
    fileSource_->stop();
    decodeRun_.fetch_add(1, std::memory_order_acq_rel);
    endOfFileReached_ = false;
}

void PlayerEngine::markDecodingStart() {
    decodeStartMs_ = fileSource_->position.load();
    decodeStartCount_ = ringBuffer_->writeCount();
}

void PlayerEngine::startDecoding() {
    markDecodingStart();
    audioSink_->setFeeding(true);
    if (!fileSource_->start([this](const float* samples, size_t frames, int channels, int) {
            writeToRing(
                samples, frames, channels, [this] { return fileSource_->isRunning(); }, false);
        }))
        audioSink_->setFeeding(false);
}

bool PlayerEngine::startDevice() {
    if (audioSink_->isRunning()) return true;
    // A stream started afresh primes the device at once: its pace is
    // measured anew.
    deviceClock_.clear();
    return audioSink_->start();
}

bool PlayerEngine::outputAhead() const {
    return state_ == PlayerState::Loading && !isStream_ && audioSink_->isRunning();
}

bool PlayerEngine::startOutput() {
    if (!startDevice()) {
        fprintf(stderr, "[PlayerEngine] Audio output could not be started; playback stopped\n");
        stop();
        return false;
    }
    // An output still playing out a tail goes on: what starts now follows it.
    idleStopTimer_.stop();
    playOutTimer_.stop();
    setState(PlayerState::Playing);
    pollTimer_.start(kPollIntervalMs);
    levelTimer_.start();
    finishTrackIfDrained();
    return true;
}

void PlayerEngine::play() {
    if (state_ == PlayerState::Playing) return;
    if (isStream_) {
        // The stream writer is the ring's only producer: never start the file
        // decoder beside it. A paused stream resumes; one still connecting or
        // buffering starts the output itself when it reports Playing.
        if (state_ == PlayerState::Paused) startOutput();
        return;
    }
    // Nothing opened (or the last open failed): there is nothing to play.
    if (currentPath_.isEmpty()) return;
    // An output playing out after the last track's end that has been heard
    // to its last sample holds only silence now, up to a device buffer of
    // it: the track starts the device afresh rather than behind that.
    if (playOutTimer_.isActive() && audioSink_->hasPlayedOut()) haltOutput();
    const int64_t prefill = audioSink_->isRunning() ? 0 : prefillFrames();
    if (state_ == PlayerState::Loading && (fileSource_->isRunning() || fileSource_->reachedEnd())) {
        // playFile() started the decoder as it opened the file.
        prefillRing(prefill);
    } else if (state_ != PlayerState::Paused && !fileSource_->isRunning()) {
        stopDecoding();
        dropQueuedAudio(true);
        // A track decoded to its end (heard to the end, or stopped while its
        // tail was still queued) starts over: a decoder restarted at the end
        // would only report the end again and count the play twice.
        if (fileSource_->reachedEnd()) fileSource_->seek(0);
        // Where decoding, and so playing, resumes.
        const int64_t resumeAt = fileSource_->position.load();
        startDecoding();
        prefillRing(prefill);
        emit positionChanged(resumeAt);
    } else if (state_ == PlayerState::Paused) {
        // The ring holds what follows the sample heard; after a seek while
        // paused, the decoder may have just begun to fill it.
        prefillRing(prefill);
    }
    startOutput();
}

int64_t PlayerEngine::prefillFrames() const {
    return std::max(kPrefillFrames, int64_t(2.0 * requestedOutputLatency() * sampleRate_));
}

void PlayerEngine::prefillRing(int64_t frames) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPrefillMaxMs);
    while (fileSource_->isRunning() && ringBuffer_->available() < frames * channels_ &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PlayerEngine::pause() {
    if (state_ != PlayerState::Playing) return;
    // Silent at once; what the device held is played again on resume.
    audioSink_->stop();
    emit levelsChanged(kRestLevelDb, kRestLevelDb);
    setState(PlayerState::Paused);
    pollTimer_.stop();
    levelTimer_.stop();
    drainTimer_.stop();
}

void PlayerEngine::togglePause() {
    if (state_ == PlayerState::Playing)
        pause();
    else
        play();
}

void PlayerEngine::stop() {
    // A file stopped while it plays or pauses goes on, at the next play, from
    // the last sample heard, and shows that place meanwhile. The output stops
    // at once (what the device holds is dropped, not heard), and the ring
    // is taken back to the last sample heard. The tail of a track that has
    // ended still plays out.
    const bool halted = state_ == PlayerState::Playing || state_ == PlayerState::Paused || isStream_ || outputAhead();
    const bool resumable = !isStream_ && !currentPath_.isEmpty() && halted;
    if (halted) audioSink_->stop();
    endPlayback(false, resumable ? positionMs() : -1);
    stopOutput();
}

void PlayerEngine::stopOutput() {
    // The last track's tail and what the device holds play out first (the
    // last samples of a track are heard), while this thread goes on: the
    // output is stopped from a timer once the device has played them, or
    // has taken far longer than they last (a stalled device).
    if (!audioSink_->isRunning() || playOutTimer_.isActive()) return;
    const int64_t left = ringBuffer_->available() / std::max(1, channels_);
    const double seconds =
        double(left) / std::max(1, sampleRate_) + kTailWaitMarginMs / 1000.0 + DeviceOutput::kMaxPlayOutSeconds;
    playOutUntil_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(seconds));
    playedOutAt_.reset();
    playOutTimer_.start(kPlayOutCheckMs);
}

void PlayerEngine::finishPlayOut() {
    const auto now = std::chrono::steady_clock::now();
    if (audioSink_->isRunning() && now < playOutUntil_) {
        if (ringBuffer_->available() > 0 || !audioSink_->hasPlayedOut()) {
            playedOutAt_.reset();
            return;
        }
        // The device's account comes a callback at a time: the last frames
        // get a margin to leave it.
        if (!playedOutAt_) playedOutAt_ = now;
        if (now - *playedOutAt_ < std::chrono::duration<double>(DeviceOutput::kPlayOutMarginSeconds)) return;
    }
    haltOutput();
}

void PlayerEngine::haltOutput() {
    playOutTimer_.stop();
    audioSink_->stop();
}

void PlayerEngine::stopOutputWhenIdle() {
    if (!audioSink_->isRunning()) return;
    // The wait for a next track takes over from a play-out under way; it
    // plays out what is left when it ends.
    playOutTimer_.stop();
    const int64_t left = ringBuffer_->available() / std::max(1, channels_);
    idleStopTimer_.start(int(double(left) * 1000.0 / deviceFramesPerSecond()) + kIdleStopMs);
}

void PlayerEngine::dropQueuedAudio(bool keepTail) {
    // The ring holds nothing but the tail of a track that ended: it stays.
    if (keepTail && tailSamples() > 0 && ringBuffer_->writeCount() == tailEnd_) return;
    audioSink_->flushRing();
    tailEnd_ = 0;
}

int64_t PlayerEngine::tailSamples() const {
    const uint64_t read = ringBuffer_->readCount();
    return tailEnd_ > read ? int64_t(tailEnd_ - read) : 0;
}

void PlayerEngine::endPlayback(bool keepQueued, int64_t resumeAtMs) {
    pollTimer_.stop();
    levelTimer_.stop();
    drainTimer_.stop();
    if (state_ == PlayerState::Playing) {
        onLevelTimer();  // the levels of the last blocks played
        emit levelsChanged(kRestLevelDb, kRestLevelDb);
    }
    stopDecoding();
    releaseStreamReader();
    if (!keepQueued) dropQueuedAudio(true);
    int64_t shown = 0;
    if (resumeAtMs >= 0) {
        // The decoder had run ahead of the listener by what the ring held.
        fileSource_->seek(resumeAtMs);
        markDecodingStart();
        shown = positionMs();
    }
    isStream_ = false;
    setState(PlayerState::Stopped);
    emit positionChanged(shown);
}

void PlayerEngine::seek(int64_t pos_ms) {
    if (isStream_) return;
    pos_ms = std::max<int64_t>(0, pos_ms);
    const bool decoding = state_ == PlayerState::Playing || state_ == PlayerState::Paused;
    // What the device holds from before the seek is dropped with the rest:
    // the device starts again from the new place, primed by the callback.
    const bool restart = state_ == PlayerState::Playing && audioSink_->isRunning();
    if (restart) audioSink_->stop();
    // The decoder is stopped around the flush so the ring has one producer
    // and no audio from before the seek survives it.
    runBeforeLastSeek_ = decodeRun_.load(std::memory_order_acquire);
    stopDecoding();
    // On a stopped player, the last track's tail still playing out stays.
    dropQueuedAudio(!decoding);
    lastSeekTime_ = std::chrono::steady_clock::now();
    fileSource_->seek(pos_ms);
    if (decoding)
        startDecoding();
    else
        markDecodingStart();
    emit positionChanged(pos_ms);
    if (restart) {
        prefillRing(prefillFrames());
        startOutput();
    }
}

void PlayerEngine::setVolume(float gain) {
    audioSink_->setVolume(gain);
}

float PlayerEngine::volume() const {
    return audioSink_->volume();
}

void PlayerEngine::setAudioTap(AudioTap tap) {
    tap_ = tap;
    audioSink_->setTap(std::move(tap));
}

void PlayerEngine::switchOutputDevice(int device) {
    // A tail playing out goes on on the new device, from the sample heard.
    const bool wasRunning = audioSink_->isRunning() && (state_ == PlayerState::Playing || playOutTimer_.isActive());
    const float vol = audioSink_->volume();
    AudioTap tap = tap_;

    audioSink_->stop();
    audioSink_->close();
    deviceIndex_ = device;
    audioSink_ = std::make_unique<AudioSink>(ringBuffer_.get(), device, sampleRate_, channels_, kFramesPerBuffer);
    audioSink_->open();
    installSinkCallbacks();
    audioSink_->setVolume(vol);
    if (tap) audioSink_->setTap(std::move(tap));
    if (wasRunning && !audioSink_->start()) {
        fprintf(stderr, "[PlayerEngine] Audio output could not be started on device %d; playback stopped\n", device);
        stop();
    }
    fprintf(stderr, "[PlayerEngine] Switched to output device %d (was_running=%d)\n", device, wasRunning ? 1 : 0);
    emit outputDeviceChanged(device);
}

QString PlayerEngine::currentTitle() const {
    return QString::fromStdString(fileSource_->trackInfo.title);
}

QString PlayerEngine::currentAlbum() const {
    return QString::fromStdString(fileSource_->trackInfo.album);
}

int64_t PlayerEngine::durationMs() const {
    return isStream_ ? 0 : int64_t(fileSource_->trackInfo.durationMs);
}

int64_t PlayerEngine::positionMs() const {
    // What the device has taken of this decoding run, counted from where the
    // run began: the decoder's own position runs ahead by what the ring
    // holds, and by the rest of a block still waiting for room.
    const uint64_t taken = audioSink_->heardCount();
    const int64_t frames = taken > decodeStartCount_ ? int64_t(taken - decodeStartCount_) / std::max(1, channels_) : 0;
    const int64_t rate = std::max(1, sampleRate_);
    return std::max<int64_t>(0, decodeStartMs_ + (frames * 1000 + rate / 2) / rate);
}

int64_t PlayerEngine::queuedFrames() const {
    // The last track's tail, still ahead of this one in the ring, is not its.
    const int64_t queued = ringBuffer_->available() - tailSamples();
    return std::max<int64_t>(0, queued) / std::max(1, channels_);
}

void PlayerEngine::onPollTimer() {
    if (state_ != PlayerState::Playing) return;
    if (isStream_) {
        releaseDueTitles();
        return;
    }
    noteDeviceClock();
    emit positionChanged(positionMs());
    finishTrackIfDrained();
}

void PlayerEngine::noteDeviceClock() {
    const auto now = std::chrono::steady_clock::now();
    deviceClock_.emplace_back(now, audioSink_->framesTaken());
    while (deviceClock_.size() > 2 && now - deviceClock_[1].first >= std::chrono::milliseconds(kClockWindowMs))
        deviceClock_.pop_front();
}

double PlayerEngine::deviceFramesPerSecond() const {
    const double nominal = double(std::max(1, sampleRate_));
    if (deviceClock_.size() < 2) return nominal;
    const auto& [t0, f0] = deviceClock_.front();
    const auto& [t1, f1] = deviceClock_.back();
    const double span = std::chrono::duration<double>(t1 - t0).count();
    if (span * 1000.0 < kMinClockSpanMs || f1 <= f0) return nominal;
    return std::max(nominal, double(f1 - f0) / span);
}

int64_t PlayerEngine::leadFrames(int wallMs) const {
    const int64_t minimum = int64_t(sampleRate_) * kMinEndLeadMs / 1000;
    return std::max(minimum, int64_t(deviceFramesPerSecond() * wallMs / 1000.0));
}

void PlayerEngine::onLevelTimer() {
    float left = 0, right = 0;
    if (audioSink_->takeLevels(lastLevelSeq_, left, right)) emit levelsChanged(left, right);
}

void PlayerEngine::onEndOfFile(uint64_t run) {
    if (run != decodeRun_.load(std::memory_order_acquire)) {
        // The end of a run that a seek, stop or new file has replaced: the
        // current run reports its own end.
        if (run == runBeforeLastSeek_) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastSeekTime_)
                    .count();
            fprintf(stderr, "[PlayerEngine] Ignoring EOF within %lldms of seek\n", (long long)elapsed);
        }
        return;
    }
    endOfFileReached_ = true;
    finishTrackIfDrained();
}

void PlayerEngine::finishTrackIfDrained() {
    // The track ends once what is left of it for the device would play in
    // less than the lead; that tail stays queued and is heard either way.
    if (!endOfFileReached_ || state_ != PlayerState::Playing) return;
    noteDeviceClock();
    const int64_t left = queuedFrames();
    const int64_t lead = leadFrames(kEndLeadWallMs);
    if (left > lead) {
        const double untilMs = double(left - lead) * 1000.0 / deviceFramesPerSecond();
        drainTimer_.start(int(std::clamp<double>(untilMs, 1, kDrainCheckMs)));
        return;
    }
    // The output runs on through the listeners with the tail in the ring: a
    // track they start is queued right behind it. When none does, the tail
    // and what the device holds play out.
    tailEnd_ = ringBuffer_->writeCount();
    endPlayback();
    emit endOfTrack();
    // A listener whose next file would not open is trying another: the
    // output waits for it (see playFile).
    if (state_ != PlayerState::Playing && !idleStopTimer_.isActive()) stopOutput();
}

}  // namespace qln
