#include "audio/FileSource.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "audio/FfmpegDecoder.h"
#include "audio/Mpg123Decoder.h"

namespace {

// How far short of its stated length a file may end before the log says so
// (estimated lengths of files without a length header are not exact).
constexpr int64_t kEarlyEndToleranceMs = 1000;

std::string stemOf(const std::string& path) {
    std::string stem;
    try {
        stem = std::filesystem::path(path).stem().u8string();
    } catch (...) {
        return path;
    }
    return stem.empty() ? path : stem;
}

// Everything from the last dot anywhere in the path, lower-cased byte by byte:
// a dotted directory name with an extension-less file counts as the extension.
std::string extensionOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

FileSource::FileSource(int sampleRate, int channels)
    : AudioSource(sampleRate, channels),
      mpg123_(std::make_unique<Mpg123Decoder>(sampleRate, channels, "FileSource")),
      ffmpeg_(std::make_unique<FfmpegDecoder>(sampleRate, channels, "FileSource")) {
    mpg123_->setCancelFlag(&stopRequested_);
    ffmpeg_->setCancelFlag(&stopRequested_);
}

FileSource::~FileSource() {
    stop();
    release();
}

void FileSource::release() {
    std::lock_guard<std::mutex> lock(decoderMutex_);
    mpg123_->close();
    ffmpeg_->close();
    decoder_ = nullptr;
}

bool FileSource::open(const std::string& path) {
    stop();
    release();
    path_ = path;
    trackInfo = TrackInfo{};
    trackInfo.path = path;
    position.store(0);
    reachedEnd_.store(false);
    trackInfo.title = stemOf(path);

    // A FIFO or device would block the decoders' open; a directory only wastes
    // their probing.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        std::fprintf(stderr, "[FileSource] Not a readable file: %s\n", path.c_str());
        std::fprintf(stderr, "[FileSource] Cannot open: %s\n", path.c_str());
        return false;
    }

    std::lock_guard<std::mutex> lock(decoderMutex_);
    // A back-end that refuses the file may have filled part of the info.
    TrackInfo info = trackInfo;
    if (extensionOf(path) == ".mp3" && mpg123_->open(path, info)) {
        trackInfo = info;
        decoder_ = mpg123_.get();
        return true;
    }
    info = trackInfo;
    if (ffmpeg_->open(path, info)) {
        trackInfo = info;
        decoder_ = ffmpeg_.get();
        return true;
    }
    std::fprintf(stderr, "[FileSource] Cannot open: %s\n", path.c_str());
    return false;
}

bool FileSource::start(PcmCallback cb) {
    if (running_.load() || !decoder_) return false;
    if (thread_.joinable()) thread_.join();  // ended by itself, not yet joined
    pcmCallback_ = std::move(cb);
    stopRequested_.store(false);
    running_.store(true);
    thread_ = std::thread(&FileSource::threadMain, this);
    return true;
}

void FileSource::stop() {
    stopRequested_.store(true);
    // Clearing running first releases a pcm callback that waits for room in a
    // full ring, so the join below cannot wait for space no one frees.
    running_.store(false);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // stop() from inside a callback: the loop ends on its own
        else
            thread_.join();
    }
}

bool FileSource::isRunning() const {
    return running_.load();
}

bool FileSource::seek(int64_t pos_ms) {
    if (pos_ms < 0) pos_ms = 0;
    std::lock_guard<std::mutex> lock(decoderMutex_);
    if (!decoder_ || !decoder_->seek(pos_ms)) return false;
    ++seeks_;
    position.store(pos_ms);
    reachedEnd_.store(false);
    return true;
}

void FileSource::threadMain() {
    const bool reachedEnd = run();
    if (reachedEnd) {
        // A cut-off download or a damaged header ends without a decoding error;
        // say so, or the listener only hears the track stop short.
        const int64_t stated = trackInfo.durationMs;
        const int64_t reached = position.load();
        if (stated > 0 && stated - reached > kEarlyEndToleranceMs)
            std::fprintf(stderr,
                         "[FileSource] %s ended at %lld ms of its stated %lld ms: the file is cut short or damaged\n",
                         path_.c_str(), static_cast<long long>(reached), static_cast<long long>(stated));
    }
    reachedEnd_.store(reachedEnd);
    running_.store(false);
    if (reachedEnd && endOfFileCallback) endOfFileCallback();
}

// Hands block after block to the pcm callback, outside the decoder lock so a
// seek can come while the callback waits for room. True at the end of the
// file, false on a stop.
bool FileSource::run() {
    while (!stopRequested_.load()) {
        AudioDecoder::Step step;
        const float* samples;
        size_t frames;
        int64_t reached;
        uint64_t seeks;
        {
            std::lock_guard<std::mutex> lock(decoderMutex_);
            if (!decoder_) return false;
            step = decoder_->decode();
            samples = decoder_->samples();
            frames = decoder_->frames();
            reached = decoder_->positionMs();
            seeks = seeks_;
        }
        if (step == AudioDecoder::Step::Cancelled) return false;
        if (frames > 0) pcmCallback_(samples, frames, channels_, sampleRate_);
        {
            std::lock_guard<std::mutex> lock(decoderMutex_);
            if (seeks == seeks_) position.store(reached);
        }
        if (step == AudioDecoder::Step::End) return true;
    }
    return false;
}
