#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio/AudioSource.h"
#include "audio/IcyHeaders.h"
#include "audio/IcyProtocol.h"
#include "audio/IcyTrackMeta.h"
#include "audio/PlayerState.h"

namespace qln {

class ClientSocket;
class StreamDecoder;

// The input for internet radio (HTTP, HTTPS and ICY servers): resolves a
// .pls/.m3u link once, connects, asks for in-stream metadata, checks the
// response, takes the metadata blocks out of the bytes, prebuffers 32 KiB of
// audio, decodes it and hands engine-format PCM to the PcmCallback. A dropped
// connection is made again after 1, 2, 4, 8, 16 and then 30 s; the eleventh
// failure in a row ends the stream with Error. A connection that reached a
// working decoder starts the count again.
//
// Threads: the owner's (GUI) thread constructs, calls open/start/stop/headers/
// isSecure and receives every signal; the IO thread does all network work
// and MP3 decoding, a decoder thread the other codecs (both call the
// PcmCallback). stop() returns promptly in every state: it aborts whatever
// the IO thread waits for. The socket is closed by the IO thread only.
class IcyStreamReader : public QObject, public AudioSource {
    Q_OBJECT
public:
    // Times the reconnect policy and the connection steps use; tests shorten them.
    struct Timings {
        int reconnectBaseMs = 1000;
        int reconnectMaxMs = 30000;
        int resolveTimeoutMs = 10000;
        int connectTimeoutMs = 5000;
        // A connection on which nothing arrives for this long is dropped.
        int stallTimeoutMs = 10000;
    };
    static constexpr int kMaxReconnectAttempts = 10;
    static constexpr size_t kPrebufferBytes = 32768;
    static constexpr size_t kMaxHeaderBytes = 16384;
    static constexpr size_t kMaxPlaylistBytes = 65536;

    explicit IcyStreamReader(int sampleRate = kEngineSampleRate, int channels = kEngineChannels,
                             QObject* parent = nullptr);
    ~IcyStreamReader() override;

    // Before start().
    void setTimings(const Timings& timings) { timings_ = timings; }

    // Parses the URL; true when it names a host and a path. No connection yet.
    bool open(const std::string& url);
    bool start(PcmCallback cb) override;
    void stop() override;
    bool isRunning() const override { return running_.load(); }

    IcyHeaders headers() const;
    // True while the current connection runs over TLS.
    bool isSecure() const { return tlsActive_.load(); }
    StreamState streamState() const { return StreamState(state_.load()); }
    const StreamUrlParts& urlParts() const { return urlParts_; }

signals:
    void streamStateChanged(qln::StreamState state);
    void metadataChanged(qln::IcyTrackMeta meta);
    void headersReceived(qln::IcyHeaders headers);
    void bufferingProgress(float ratio);
    void streamError(QString message);

private:
    enum class Outcome { Retry, Fatal };

    void ioThreadMain();
    bool resolvePlaylist();
    Outcome runConnection();
    bool connectSocket(ClientSocket& socket, bool forPlaylist);
    bool readResponseHeaders(ClientSocket& socket, std::string& head);
    void streamLoop(ClientSocket& socket, StreamDecoder& decoder, int metaint, StreamCodec codec);
    void waitBeforeReconnect(int delayMs);
    std::string buildRequest(bool forStream) const;
    void setState(StreamState s);
    void postError(const QString& message);
    void failWith(const QString& message);
    void setSocket(ClientSocket* socket);
    void setDecoder(StreamDecoder* decoder);

    StreamUrlParts urlParts_;
    IcyHeaders currentHeaders_;
    mutable std::mutex stateMutex_;
    PcmCallback pcmCallback_;
    std::thread ioThread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::atomic<int> state_{int(StreamState::Idle)};
    std::atomic<bool> tlsActive_{false};
    // Frames handed to the PcmCallback since start().
    std::atomic<uint64_t> deliveredFrames_{0};
    int reconnectAttempts_ = 0;
    Timings timings_;

    // What stop() must wake: the IO thread's current socket and decoder, and
    // its reconnect wait.
    std::mutex wakeMutex_;
    std::condition_variable wakeCond_;
    ClientSocket* socket_ = nullptr;
    StreamDecoder* decoder_ = nullptr;
};

}  // namespace qln
