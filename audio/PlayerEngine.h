#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "audio/AudioSource.h"
#include "audio/IcyHeaders.h"
#include "audio/IcyTrackMeta.h"
#include "audio/PlayerState.h"

class AudioSink;
class DspChain;
class FileSource;
class RingBuffer;

namespace qln {

class IcyStreamReader;

// The one playback engine. A source decodes on its own thread into the ring;
// the AudioSink reads the ring on the device's callback, runs the DSP chain,
// applies the volume, measures levels and feeds the tap. The engine turns
// what happens on those threads into signals on its own (GUI) thread, keeps
// the player state and reports the position every 50 ms while playing.
//
// The output stream keeps running from one track to the next: a track ends
// (endOfTrack) while the device has still about a quarter of a second of it
// to play (reckoned by the device's own pace, and at most what the ring
// holds), and a track started from there is decoding right behind that tail,
// so the two follow without a gap even when the GUI thread takes its time.
// The device is asked for a deep buffer (requestedOutputLatency()), so that
// a busy machine does not starve it; what it holds is dropped, not played
// out, by everything that changes what is heard: stop, pause, seek, a track
// cut off by another (it plays on while the next file opens) and a device
// switch. Each then primes the device afresh from the ring, whose first
// block is the one to be heard. Pause and a device switch take the ring back
// to the last sample heard, so nothing is lost or repeated. Only an end
// with nothing after it lets the tail and what the device holds play out,
// so the last sample of a track is heard; the GUI thread does not wait for
// that (a timer stops the output once the device has played it), and a
// track started meanwhile follows the tail. After a file that would not
// open the output waits a little longer, so that a track tried next at
// once finds it running. A file stopped part-way is left at the last
// sample heard, shown there, and a play goes on from it. The position, the
// levels and the tap follow what leaves the device, not what the callback
// hands it.
//
// A file given to playFile is heard before the listeners of its
// trackChanged run (a window looks up its cover and library row there, tens
// of milliseconds): the output runs on it from the open on, and the state
// turns to Playing after those listeners, as the signals always came.
//
// An internet stream comes from an IcyStreamReader, made anew for each
// loadStream; its signals arrive here on the GUI thread and are passed on
// as the engine's stream signals (the output starts when the stream has
// prebuffered). A stream title is held back until the audio it came with is
// taken from the ring (looked at on every poll), so that it shows, and goes
// on air, with its song rather than seconds ahead of it; a title the station
// repeats block after block is announced once.
//
// Threads: every operation, signal and handler runs on the GUI thread. The
// tap given to setAudioTap() runs on the audio thread and must neither
// allocate, lock nor wait.
class PlayerEngine : public QObject {
    Q_OBJECT
public:
    explicit PlayerEngine(QObject* parent = nullptr);
    ~PlayerEngine() override;

    bool playFile(const QString& path);
    bool loadFile(const QString& path);
    bool loadStream(const QString& url);
    void seek(int64_t pos_ms);
    bool reconnect();
    // Forgets the remembered stream URL, so that reconnect() has nothing to
    // reopen; used when the player turns from a stream to the queue.
    void forgetStreamUrl();

    void setVolume(float gain);
    float volume() const;
    void setAudioTap(AudioTap tap);
    void switchOutputDevice(int device);

    // Null while no stream reader exists.
    const IcyHeaders* currentStreamHeaders() const;
    QString currentTitle() const;
    QString currentAlbum() const;
    int64_t durationMs() const;
    PlayerState state() const { return state_; }
    int deviceIndex() const { return deviceIndex_; }
    QString currentPath() const { return currentPath_; }
    bool isStream() const { return isStream_; }
    QString streamUrl() const { return streamUrl_; }
    // The position being heard: where the current decoding run began (the
    // file's start, a seek target, where a stop left off) plus what the
    // device has taken of it.
    int64_t positionMs() const;
    // Decoded frames of this track waiting in the ring for the device.
    int64_t queuedFrames() const;
    const AudioSink* audioSink() const { return audioSink_.get(); }
    // The effects chain the output runs; its stages are changed on the GUI
    // thread (settings, dialogs, effects menu).
    DspChain* dspChain() const { return dsp_.get(); }

public slots:
    void play();
    void pause();
    void togglePause();
    void stop();
    void onPollTimer();

signals:
    void stateChanged(qln::PlayerState newState);
    void positionChanged(int64_t pos_ms);
    void durationChanged(int64_t dur_ms);
    void trackChanged(QString title, QString artist);
    void levelsChanged(float left_db, float right_db);
    void endOfTrack();
    void streamMetadataChanged(QString title, QString url);
    void streamStateChanged(qln::StreamState state);
    void streamHeadersReceived(qln::IcyHeaders headers, bool secure);
    void bufferingProgress(float ratio);
    void streamError(QString message);
    // After switchOutputDevice, with the device now in use.
    void outputDeviceChanged(int device);

private:
    void setState(PlayerState s);
    // Opens path with the output left as it is; with startPlaying the
    // decoder starts at once, before the listeners hear of the new track.
    bool openFile(const QString& path, bool startPlaying);
    // Ends decoding, drops what the ring holds (but the tail of a track that
    // ended, or all of it with keepQueued) and reports Stopped, leaving the
    // output running for a track that may follow. With resumeAtMs, the file
    // is left there (its next play goes on from it) and that position is
    // reported; else position 0.
    void endPlayback(bool keepQueued = false, int64_t resumeAtMs = -1);
    // Stops the output once the tail in the ring and what the device holds
    // have played out, without waiting here: a timer looks at the device
    // (finishPlayOut) until then, and an output started again meanwhile
    // plays on.
    void stopOutput();
    void finishPlayOut();
    // Stops the output at once, with any play-out under way.
    void haltOutput();
    // Stops the output once what it has still to play has played and no
    // track has started meanwhile, without waiting here.
    void stopOutputWhenIdle();
    // Flushes the ring; with keepTail not when all it holds is the tail of a
    // track that ended.
    void dropQueuedAudio(bool keepTail);
    // Samples of the ended track's tail the device has still to take.
    int64_t tailSamples() const;
    // What play() waits for in the ring before it starts a stopped device.
    int64_t prefillFrames() const;
    // Waits (briefly) until the ring holds `frames` frames or decoding ends.
    void prefillRing(int64_t frames);
    void startDecoding();
    // Notes where the file source is and the ring's write count: what the
    // device takes from there on is heard from that position.
    void markDecodingStart();
    void stopDecoding();
    // Starts the device (primed from the ring) unless it runs; no state
    // change.
    bool startDevice();
    // The output already plays a file being opened (or the tail of the
    // track before it) while its listeners hear of it: Loading, not yet
    // Playing.
    bool outputAhead() const;
    bool startOutput();
    // The ring's one producer loop, for files and streams: writes the block
    // whole, waiting while the ring is full, until `running` turns false (the
    // producer is being stopped); samples are made finite on the way in. A
    // block in another layout than the ring's is dropped. With reportStalls,
    // a ring full for a second is logged. Returns the frames written.
    size_t writeToRing(const float* samples, size_t frames, int channels, const std::function<bool()>& running,
                       bool reportStalls);
    void onEndOfFile(uint64_t generation);
    void finishTrackIfDrained();
    // Notes how many frames the device has taken by now, for its pace.
    void noteDeviceClock();
    // How fast the device has been taking frames lately (never below real
    // time), and from that the frames it takes in `wallMs` (never less than
    // a minimum of audio): how much of a track is left when it ends.
    double deviceFramesPerSecond() const;
    int64_t leadFrames(int wallMs) const;
    void onLevelTimer();
    void installSinkCallbacks();
    void connectStreamReader(IcyStreamReader* reader);
    void onStreamState(StreamState s);
    void writeStream(IcyStreamReader* reader, uint64_t& total, const float* samples, size_t frames, int channels);
    void releaseStreamReader();
    // A stream title is announced when the audio it arrived with is taken
    // from the ring, not when it arrives (seconds of audio ahead of it).
    void queueStreamTitle(const IcyTrackMeta& meta);
    void releaseDueTitles();
    void announceStreamTitle(const IcyTrackMeta& meta);

    PlayerState state_ = PlayerState::Stopped;
    int deviceIndex_ = -1;
    int sampleRate_ = kEngineSampleRate;
    int channels_ = kEngineChannels;
    std::unique_ptr<RingBuffer> ringBuffer_;
    std::unique_ptr<AudioSink> audioSink_;
    std::unique_ptr<FileSource> fileSource_;
    std::unique_ptr<DspChain> dsp_;
    // One per loaded stream; exists from loadStream until the next stop.
    std::unique_ptr<IcyStreamReader> streamReader_;
    // Depth of reader signal handlers running: a reader is not deleted
    // inside its own signal.
    int inStreamHandler_ = 0;
    // The last stream state passed on to listeners.
    StreamState reportedStreamState_ = StreamState::Idle;
    // Titles waiting for their audio, each with the ring position (samples
    // written) where that audio begins; the ring's write position when the
    // stream started.
    std::deque<std::pair<uint64_t, IcyTrackMeta>> pendingTitles_;
    uint64_t streamRingBase_ = 0;
    // The stream title announced last on this connection.
    QString streamTitle_;
    QTimer pollTimer_;
    QTimer levelTimer_;
    QTimer drainTimer_;
    QTimer idleStopTimer_;
    QTimer playOutTimer_;
    // While the output plays out: when it is stopped at the latest, and
    // since when the device has played all it was given.
    std::chrono::steady_clock::time_point playOutUntil_{};
    std::optional<std::chrono::steady_clock::time_point> playedOutAt_;
    bool isStream_ = false;
    QString streamUrl_;
    QString currentPath_;
    AudioTap tap_;
    std::chrono::steady_clock::time_point lastSeekTime_{};
    // Where the current decoding run began in the file, and the ring's write
    // count then.
    int64_t decodeStartMs_ = 0;
    uint64_t decodeStartCount_ = 0;

    // Numbers each decoding run; an end of file posted by an earlier run
    // (before a seek, stop or new file) is recognised and ignored.
    std::atomic<uint64_t> decodeRun_{0};
    uint64_t runBeforeLastSeek_ = UINT64_MAX;
    bool endOfFileReached_ = false;
    // The ring's write count where the tail of the track that ended last
    // ends; the tail plays out before (and right before) what follows.
    uint64_t tailEnd_ = 0;
    uint64_t lastLevelSeq_ = 0;
    // (when, frames the device had taken) over the last second or so.
    std::deque<std::pair<std::chrono::steady_clock::time_point, uint64_t>> deviceClock_;
};

}  // namespace qln
