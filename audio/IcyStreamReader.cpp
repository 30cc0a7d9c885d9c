/*
 * Plays a network stream on an IO thread of its own. That thread resolves a playlist address once,
 * then runs one connection after another, with growing pauses, until a stop, a fatal error or too
 * many failures in a row. Each connection sends the request, reads the response head, opens a
 * decoder and pumps bytes through the metadata splitter into it. The calling side shares the stop
 * flag, the socket and decoder pointers under wakeMutex_, and the headers under stateMutex_.
 * Signals are posted through QueuedCall rather than emitted directly by the IO thread.
 */
#include "audio/IcyStreamReader.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "audio/IcyMetaSplitter.h"
#include "audio/StreamDecoder.h"
#include "platform/ClientSocket.h"
#include "platform/QueuedCall.h"

namespace qln {

namespace {
constexpr size_t kReadSize = 4096;
constexpr size_t kAudioBlockReserve = 65536;
// Limits the doubling of the reconnect delay to 32 times the base.
constexpr int kMaxShift = 5;
constexpr const char* kUserAgent = "Quillon/0.4.0";
}  // namespace

IcyStreamReader::IcyStreamReader(int sampleRate, int channels, QObject* parent)
    : QObject(parent), AudioSource(sampleRate, channels) {
    registerAudioMetaTypes();
}

IcyStreamReader::~IcyStreamReader() {
    // The thread works on this object, and destroying a std::thread that is still joinable would
    // terminate the program.
    stop();
}

bool IcyStreamReader::open(const std::string& url) {
    path_ = url;
    urlParts_ = IcyProtocol::parseUrl(url);
    // The parsed path is at least "/", so it is an empty host that makes this fail. Nothing is
    // connected yet.
    return !urlParts_.host.empty() && !urlParts_.path.empty();
}

bool IcyStreamReader::start(PcmCallback cb) {
    if (running_.load() || path_.empty()) return false;
    // A thread that ended by itself has cleared running_ but is still joinable; assigning a new
    // thread over it would terminate the program.
    if (ioThread_.joinable()) ioThread_.join();
    // Counts what has been delivered, so that each title can be marked with
    // the place in the audio where it belongs.
    pcmCallback_ = [this, cb = std::move(cb)](const float* samples, size_t frames, int channels, int rate) {
        cb(samples, frames, channels, rate);
        deliveredFrames_.fetch_add(frames, std::memory_order_relaxed);
    };
    deliveredFrames_.store(0);
    // The flags must be set before the thread starts, since its loops end as soon as they see a
    // stop request.
    stopRequested_ = false;
    running_ = true;
    reconnectAttempts_ = 0;
    ioThread_ = std::thread([this] { ioThreadMain(); });
    return true;
}

// Ends the IO thread and waits for it, so it must not be called on that thread, which cannot join
// itself. It may be called again or without a start.
void IcyStreamReader::stop() {
    stopRequested_ = true;
    running_ = false;
    {
        // The flag is already set here. Either the pointers are known and aborted now, or
        // setSocket and setDecoder see the flag later. The lock also keeps both objects alive
        // during the abort, as they are withdrawn under it before they are destroyed.
        std::lock_guard<std::mutex> lock(wakeMutex_);
        if (socket_) socket_->abort();
        if (decoder_) decoder_->abort();
    }
    wakeCond_.notify_all();
    // Joining before Idle is set keeps the IO thread from setting another state after it.
    if (ioThread_.joinable()) ioThread_.join();
    setState(StreamState::Idle);
}

IcyHeaders IcyStreamReader::headers() const {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return currentHeaders_;
}

void IcyStreamReader::setState(StreamState s) {
    // The exchange makes a repeated state silent, whichever thread sets it. The posted call
    // carries its own copy of the state, so a later change does not alter what is announced.
    const int old = state_.exchange(int(s));
    if (old == int(s)) return;
    QueuedCall::post(this, [this, s] { emit streamStateChanged(s); });
}

void IcyStreamReader::postError(const QString& message) {
    QueuedCall::post(this, [this, message] { emit streamError(message); });
}

void IcyStreamReader::failWith(const QString& message) {
    // The message goes out first: an owner that stops on Error (as the engine
    // does) disconnects and would never see it.
    postError(message);
    setState(StreamState::Error);
}

void IcyStreamReader::setSocket(ClientSocket* socket) {
    // Whoever passes a socket must pass null before destroying it, as stop() and the decoder's
    // failure handler abort through this pointer.
    std::lock_guard<std::mutex> lock(wakeMutex_);
    socket_ = socket;
    // A stop that came before the socket was known still reaches it.
    if (socket && stopRequested_.load()) socket->abort();
}

void IcyStreamReader::setDecoder(StreamDecoder* decoder) {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    decoder_ = decoder;
    if (decoder && stopRequested_.load()) decoder->abort();
}

std::string IcyStreamReader::buildRequest(bool forStream) const {
    // The Host header always carries the port, 80 and 443 too.
    std::string request = "GET " + urlParts_.path + " HTTP/1.0\r\nHost: " + urlParts_.host + ":" +
                          std::to_string(urlParts_.port) + "\r\nUser-Agent: " + kUserAgent + "\r\n";
    // The stream request asks for metadata blocks within the audio. The playlist request asks for
    // the connection to close, because resolvePlaylist reads until the end of the data.
    request += forStream ? "Icy-MetaData: 1\r\nAccept: */*\r\n" : "Accept: */*\r\nConnection: close\r\n";
    if (!urlParts_.userInfo.empty())
        request +=
            "Authorization: Basic " + QByteArray::fromStdString(urlParts_.userInfo).toBase64().toStdString() + "\r\n";
    return request + "\r\n";
}

void IcyStreamReader::ioThreadMain() {
    fprintf(stderr, "[IcyStreamReader] Starting IO thread for %s\n", IcyProtocol::redactUrl(path_).c_str());
    // Done once per start: resolvePlaylist replaces the address, so reconnects go straight to the
    // stream.
    if (IcyProtocol::playlistKind(urlParts_.path) != IcyProtocol::PlaylistKind::None && !resolvePlaylist()) {
        if (!stopRequested_.load()) {
            failWith("Failed to resolve playlist URL");
        }
        running_ = false;
        return;
    }
    while (!stopRequested_.load()) {
        setState(StreamState::Connecting);
        // Fatal has already been reported by runConnection. All other endings are Retry, even when
        // the server closes the stream normally.
        if (runConnection() == Outcome::Fatal) break;
        if (stopRequested_.load()) break;
        if (reconnectAttempts_ >= kMaxReconnectAttempts) {
            failWith("Max reconnect attempts reached");
            break;
        }
        setState(StreamState::Reconnecting);
        // Attempts 0 to 5 wait 1, 2, 4, 8, 16 and 32 times the base, later ones 32 times, and the
        // configured maximum caps them all. The 64-bit shift cannot overflow.
        const int64_t delay = std::min<int64_t>(
            int64_t(timings_.reconnectBaseMs) << std::min(reconnectAttempts_, kMaxShift), timings_.reconnectMaxMs);
        ++reconnectAttempts_;
        fprintf(stderr, "[IcyStreamReader] Reconnecting in %d ms (attempt %d)\n", int(delay), reconnectAttempts_);
        waitBeforeReconnect(int(delay));
    }
    running_ = false;
}

void IcyStreamReader::waitBeforeReconnect(int delayMs) {
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // The predicate ignores spurious wake-ups and catches a stop that came before the wait began.
    wakeCond_.wait_for(lock, std::chrono::milliseconds(delayMs), [this] { return stopRequested_.load(); });
}

bool IcyStreamReader::connectSocket(ClientSocket& socket, bool forPlaylist) {
    ClientSocket::Options options;
    options.tls = urlParts_.secure;
    options.resolveTimeoutMs = timings_.resolveTimeoutMs;
    options.connectTimeoutMs = timings_.connectTimeoutMs;
    options.ioTimeoutMs = timings_.stallTimeoutMs;
    // Registered before connecting, so that a stop can also interrupt name resolution and the
    // handshake. The caller withdraws it, after a failure too.
    setSocket(&socket);
    const bool ok = socket.connectTo(urlParts_.host, urlParts_.port, options);
    if (!ok) {
        switch (socket.status()) {
            case ClientSocket::Status::Aborted:
                // An abort was asked for, so nothing is logged.
                break;
            case ClientSocket::Status::TlsFailed:
                fprintf(stderr, "[IcyStreamReader] OpenSSL handshake failed: %s\n", socket.errorText().c_str());
                break;
            case ClientSocket::Status::ResolveFailed:
                fprintf(stderr, "[IcyStreamReader] DNS failed for %s:%d (%s)\n", urlParts_.host.c_str(), urlParts_.port,
                        socket.errorText().c_str());
                break;
            default:
                fprintf(stderr, "[IcyStreamReader] Connect failed to %s:%d (%s)\n", urlParts_.host.c_str(),
                        urlParts_.port, socket.errorText().c_str());
                break;
        }
        return false;
    }
    if (urlParts_.secure) {
        tlsActive_ = true;
        fprintf(stderr, "[IcyStreamReader] TLS connection established to %s\n", urlParts_.host.c_str());
        if (!forPlaylist) fprintf(stderr, "[IcyStreamReader] Secure stream (HTTPS/TLS)\n");
    } else if (!forPlaylist) {
        fprintf(stderr, "[IcyStreamReader] Standard stream (HTTP)\n");
    }
    return true;
}

bool IcyStreamReader::resolvePlaylist() {
    fprintf(stderr, "[IcyStreamReader] Resolving playlist URL: %s\n", IcyProtocol::redactUrl(path_).c_str());
    std::string reply;
    {
        ClientSocket socket;
        const bool connected = connectSocket(socket, true);
        const std::string request = buildRequest(false);
        if (connected && socket.writeAll(request.data(), request.size())) {
            char buffer[1024];
            long n;
            // Reads until the server closes, an error occurs or the limit is passed; the reply can
            // exceed the limit by at most one buffer.
            while (reply.size() <= kMaxPlaylistBytes && (n = socket.read(buffer, sizeof buffer)) > 0)
                reply.append(buffer, size_t(n));
        }
        // Has to come before the end of this scope, where the socket is destroyed.
        setSocket(nullptr);
        tlsActive_ = false;
        if (!connected) return false;
    }
    const size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const int status = IcyProtocol::statusCode(reply);
    if (status != 200) {
        fprintf(stderr, "[IcyStreamReader] Playlist request answered with status %d\n", status);
        return false;
    }
    // The format follows from the requested path, not from the reply's Content-Type.
    const std::string entry =
        IcyProtocol::playlistEntry(reply.substr(end + 4), IcyProtocol::playlistKind(urlParts_.path));
    if (entry.empty()) {
        fprintf(stderr, "[IcyStreamReader] No stream URL found in playlist\n");
        return false;
    }
    fprintf(stderr, "[IcyStreamReader] Resolved stream URL: %s\n", IcyProtocol::redactUrl(entry).c_str());
    // From here on the entry is the address. It is not resolved again if it names another
    // playlist.
    urlParts_ = IcyProtocol::parseUrl(entry);
    path_ = entry;
    return !urlParts_.host.empty();
}

bool IcyStreamReader::readResponseHeaders(ClientSocket& socket, std::string& head) {
    head.clear();
    char c;
    while (!stopRequested_.load()) {
        // One byte at a time, so that no audio behind the blank line is swallowed; the splitter
        // has to count from the first byte of the body.
        if (socket.read(&c, 1) != 1) return false;
        head.push_back(c);
        const size_t n = head.size();
        // Some servers end lines with a bare LF, so both forms of the blank line count.
        if ((n >= 4 && head.compare(n - 4, 4, "\r\n\r\n") == 0) || (n >= 2 && head.compare(n - 2, 2, "\n\n") == 0))
            return true;
        if (n > kMaxHeaderBytes) return false;
    }
    return false;
}

IcyStreamReader::Outcome IcyStreamReader::runConnection() {
    ClientSocket socket;
    // Closes the socket on every way out; the IO thread is its only closer.
    struct Release {
        IcyStreamReader* self;
        // Declared after the socket and so run before its destructor: nobody can abort a socket
        // that is gone. The decoder is declared later still and is destroyed first.
        ~Release() {
            self->setSocket(nullptr);
            self->tlsActive_ = false;
        }
    } release{this};

    if (!connectSocket(socket, false)) return Outcome::Retry;
    const std::string request = buildRequest(true);
    if (!socket.writeAll(request.data(), request.size())) return Outcome::Retry;
    std::string head;
    if (!readResponseHeaders(socket, head)) {
        if (!stopRequested_.load()) fprintf(stderr, "[IcyStreamReader] Failed to read response headers\n");
        return Outcome::Retry;
    }
    fprintf(stderr, "[IcyStreamReader] Response:\n%s\n", head.c_str());
    if (IcyProtocol::statusCode(head) != 200) {
        fprintf(stderr, "[IcyStreamReader] Non-200 response — aborting\n");
        // Only the message is sent, without the Error state, because the caller goes on to retry.
        postError("Server returned non-200 response");
        return Outcome::Retry;
    }
    const IcyHeaders headers = IcyProtocol::parseHeaders(head);
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        currentHeaders_ = headers;
    }
    QueuedCall::post(this, [this, headers] { emit headersReceived(headers); });

    const StreamCodec codec = IcyProtocol::codecFromContentType(headers.contentType);
    fprintf(stderr, "[IcyStreamReader] Content-Type: %s → codec %d\n", headers.contentType.c_str(), int(codec));
    std::unique_ptr<StreamDecoder> decoder =
        StreamDecoder::create(codec, sampleRate_, channels_, pcmCallback_, &stopRequested_);
    // A decoder thread that gives up wakes the stream loop, which may be
    // waiting on a server that has nothing more to send.
    if (decoder) {
        decoder->setFailureHandler([this] {
            std::lock_guard<std::mutex> lock(wakeMutex_);
            if (socket_) socket_->abort();
        });
        // Marks the block with the frames delivered so far when the decoder hands it back, so the
        // title is tied to the audio and not to its arrival from the network.
        decoder->setMetadataHandler([this](const IcyTrackMeta& block) {
            IcyTrackMeta meta = block;
            meta.pcmFrame = deliveredFrames_.load(std::memory_order_relaxed);
            QueuedCall::post(this, [this, meta] { emit metadataChanged(meta); });
        });
    }
    const bool opened = decoder && decoder->open();
    fprintf(stderr, "[IcyStreamReader] Decoder init: %s\n", opened ? "OK" : "FAILED");
    if (!opened) {
        failWith("Failed to initialize audio decoder");
        return Outcome::Fatal;
    }
    setDecoder(decoder.get());
    // Reset only once a decoder is open. A server that accepts connections but never gets this far
    // still uses up the attempts.
    reconnectAttempts_ = 0;
    setState(StreamState::Buffering);
    streamLoop(socket, *decoder, headers.metaint, codec == StreamCodec::Unknown ? StreamCodec::Mp3 : codec);
    // Withdrawn before the decoder is destroyed, so that stop() cannot abort a dead object.
    setDecoder(nullptr);
    decoder.reset();  // ends and joins a decoder thread
    return Outcome::Retry;
}

// Runs until the connection is of no more use. Network endings and stops return directly; a
// decoder failure breaks out of the loop to reach the error message at the end.
void IcyStreamReader::streamLoop(ClientSocket& socket, StreamDecoder& decoder, int metaint, StreamCodec codec) {
    fprintf(stderr, "[IcyStreamReader] stream_loop started (metaint=%d, codec=%d)\n", metaint, int(codec));
    IcyMetaSplitter splitter(metaint);
    std::vector<uint8_t> audio;
    audio.reserve(kAudioBlockReserve);
    // A block goes to the decoder after the audio bytes that came before it,
    // so that it is marked where its song begins.
    std::vector<std::pair<size_t, IcyTrackMeta>> metas;
    const IcyMetaSplitter::MetaHandler onMeta = [&metas, &audio = std::as_const(audio)](const IcyTrackMeta& meta) {
        // The size of audio is the block's offset within the bytes not yet fed to the decoder.
        metas.emplace_back(audio.size(), meta);
    };
    size_t total = 0;
    bool prebuffered = false;
    uint8_t buffer[kReadSize];
    while (!stopRequested_.load()) {
        const long n = socket.read(buffer, sizeof buffer);
        // The failure handler aborts the socket, so a decoder failure shows up as a read error and
        // must be told apart before the network cases.
        if (n < 0 && decoder.hasFailed()) break;
        if (n < 0) {
            if (stopRequested_.load()) return;
            if (socket.status() == ClientSocket::Status::TimedOut)
                fprintf(stderr, "[IcyStreamReader] No data for %d ms (total_audio=%zu)\n", timings_.stallTimeoutMs,
                        total);
            else
                fprintf(stderr, "[IcyStreamReader] stream_loop recv error (total_audio=%zu)\n", total);
            return;
        }
        if (n == 0) {
            fprintf(stderr, "[IcyStreamReader] Server closed connection (total_audio=%zu)\n", total);
            return;
        }
        // Counts audio bytes only; length bytes and metadata do not fill the prebuffer.
        total += splitter.feed(buffer, size_t(n), audio, onMeta);
        // Before the first audio is decoded a block names what plays from
        // the start: it goes at once, also for a stream shorter than the
        // prebuffer.
        if (!prebuffered) {
            for (const auto& block : metas) decoder.addMetadata(block.second);
            metas.clear();
        }
        if (!prebuffered) {
            const float ratio = std::min(1.0f, float(total) / float(kPrebufferBytes));
            QueuedCall::post(this, [this, ratio] { emit bufferingProgress(ratio); });
            if (total >= kPrebufferBytes) {
                prebuffered = true;
                fprintf(stderr, "[IcyStreamReader] Prebuffer complete (%zu bytes), starting playback\n", total);
                setState(StreamState::Playing);
            }
        }
        if (prebuffered && (!audio.empty() || !metas.empty())) {
            size_t fed = 0;
            bool ok = true;
            for (const auto& [offset, meta] : metas) {
                // With 3,000 bytes and a block at offset 1,000, bytes 0 to 999 are fed, then the
                // block is added, then the last 2,000 follow below. A block at the offset already
                // reached feeds nothing first.
                if (offset > fed) ok = decoder.feed(audio.data() + fed, offset - fed);
                if (!ok) break;
                fed = std::max(fed, offset);
                decoder.addMetadata(meta);
            }
            metas.clear();
            if (ok && fed < audio.size()) ok = decoder.feed(audio.data() + fed, audio.size() - fed);
            // Emptied after each round, so the offsets of the next blocks start from 0 again.
            audio.clear();
            if (!ok) break;
        }
    }
    // A stop leaves the loop the same way and is not reported as a decoder failure.
    if (stopRequested_.load()) return;
    fprintf(stderr, "[IcyStreamReader] Audio decoder failed; dropping the connection\n");
    postError("Audio decoder failed");
}

}  // namespace qln
