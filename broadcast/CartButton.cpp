#include "broadcast/CartButton.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

#include "audio/FfmpegDecoder.h"
#include "audio/FiniteSamples.h"
#include "audio/Mpg123Decoder.h"
#include "broadcast/CartTimeline.h"
#include "broadcast/RenderEpoch.h"

namespace qln {

namespace {

constexpr uint64_t kStateMask = 7;
constexpr uint64_t kAdvanceBit = 8;
constexpr int kPositionShift = 4;

uint64_t pack(uint64_t position, CartButton::State state, bool advance) {
    return (position << kPositionShift) | (advance ? kAdvanceBit : 0) | uint64_t(state);
}

CartButton::State stateOf(uint64_t head) {
    return static_cast<CartButton::State>(head & kStateMask);
}

bool isCancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

// Decodes what the back-end can of path, appended to out. Reserving the
// expected length up front spares a ten-minute cart its repeated copies.
void decodeWith(AudioDecoder& decoder, const std::string& path, const std::atomic<bool>* cancel,
                std::vector<float>& out) {
    decoder.setCancelFlag(cancel);
    TrackInfo info;
    if (!decoder.open(path, info)) return;
    if (info.durationMs > 0 && info.durationMs < 24LL * 3600 * 1000)
        out.reserve(
            size_t((info.durationMs * decoder.sampleRate() / 1000 + decoder.sampleRate()) * decoder.channels()));
    decoder.decodeAll(out);
    decoder.close();
}

}  // namespace

CartButton::CartButton(RenderEpoch* epoch, const CartTimeline* timeline, size_t slot)
    : epoch_(epoch), timeline_(timeline), slot_(slot) {}

CartButton::~CartButton() = default;

CartButton::State CartButton::state() const {
    return stateOf(shownHead());
}

uint64_t CartButton::position() const {
    return shownHead() >> kPositionShift;
}

CartButton::State CartButton::renderedState() const {
    return stateOf(head_.load());
}

uint64_t CartButton::shownHead() const {
    Mark mark;
    uint64_t into = 0;
    if (!timeline_ || !timeline_->heardMark(slot_, mark, into)) return head_.load();
    // Changed since the sample heard: the change is shown as it was made
    // until it is heard.
    if (mark.changes != changes_.load() || mark.audio != audio_.load()) return lastSet_;
    return playedOn(mark, into, lengthFrames(), cuePoint_.load());
}

uint64_t CartButton::playedOn(const Mark& mark, uint64_t frames, uint64_t length, uint64_t cuePoint) const {
    // Not playing then, or playing nothing (it stays so).
    if (stateOf(mark.head) != Playing || length == 0) return mark.head & ~kAdvanceBit;
    const uint64_t cue = std::min(cuePoint, length);
    const uint64_t pos = (mark.head >> kPositionShift) + frames;
    if (pos < length) return pack(pos, Playing, false);
    if (!loop.load()) return pack(cue, Loaded, false);
    // A loop with nothing to loop stays playing, silent.
    if (cue >= length) return pack(cue, Playing, false);
    return pack(cue + (pos - length) % (length - cue), Playing, false);
}

CartButton::Mark CartButton::mark() const {
    Mark m;
    // The count first: a mark that holds a change's count holds the change.
    m.changes = changes_.load();
    m.head = head_.load();
    m.audio = audio_.load();
    return m;
}

bool CartButton::advancePending() const {
    return (head_.load() & kAdvanceBit) != 0;
}

void CartButton::setHead(uint64_t position, State state, bool advance) {
    const uint64_t head = pack(position, state, advance);
    head_.store(head);
    changed(head);
}

void CartButton::changed(uint64_t head) {
    lastSet_ = head;
    changes_.store(changes_.load() + 1);
}

void CartButton::setCuePoint(uint64_t frame) {
    cuePoint_.store(std::min(frame, lengthFrames()));
}

const std::vector<float>& CartButton::samples() const {
    static const std::vector<float> none;
    return audioOwner_ ? audioOwner_->samples : none;
}

uint64_t CartButton::lengthFrames() const {
    return audioOwner_ ? audioOwner_->frames() : 0;
}

float CartButton::durationSeconds() const {
    const size_t floats = samples().size();
    if (floats == 0 || channels <= 0 || sampleRate <= 0) return 0.0f;
    return float(double(floats) / (double(channels) * double(sampleRate)));
}

float CartButton::positionSeconds() const {
    return sampleRate > 0 ? float(double(position()) / double(sampleRate)) : 0.0f;
}

const std::vector<std::string>& CartButton::playlist() const {
    static const std::vector<std::string> none;
    return playlistOwner_ ? *playlistOwner_ : none;
}

void CartButton::retire(std::shared_ptr<const void> garbage) {
    if (epoch_) epoch_->retire(std::move(garbage));
}

void CartButton::setAudio(std::shared_ptr<const CartAudio> audio) {
    audio_.store(audio.get());
    retire(std::exchange(audioOwner_, std::move(audio)));
}

bool CartButton::load(const std::string& path, int rate, int chans) {
    beginLoading();
    sampleRate = rate;
    channels = chans;
    std::shared_ptr<const CartAudio> audio = decodeFile(path, rate, chans);
    const bool ok = audio != nullptr;
    finishLoading(std::move(audio), path, false);
    return ok;
}

void CartButton::beginLoading() {
    dropAdvance();
    // Silence first, then drop the audio: the callback stops rendering it.
    setHead(0, Loading);
    setAudio(nullptr);
    filePath.clear();
}

void CartButton::finishLoading(std::shared_ptr<const CartAudio> audio, const std::string& path, bool playing) {
    cuePoint_.store(0);
    if (!audio) {
        setAudio(nullptr);
        setHead(0, Empty);
        return;
    }
    sampleRate = audio->sampleRate;
    channels = audio->channels;
    setAudio(std::move(audio));
    filePath = path;
    label = labelFromPath(path);
    setHead(0, playing ? Playing : Loaded);
    std::fprintf(stderr, "[CartButton] Loaded %s: %.1fs, %zu samples\n", label.c_str(), double(durationSeconds()),
                 samples().size());
}

void CartButton::clear() {
    dropAdvance();
    setHead(0, Empty);
    setAudio(nullptr);
    clearPlaylist();
    cuePoint_.store(0);
    filePath.clear();
    label.clear();
    loop.store(false);
}

size_t CartButton::render(float* out, size_t frames, int wantChannels) {
    uint64_t head = head_.load();
    if (stateOf(head) != Playing) return 0;
    const CartAudio* audio = audio_.load();
    if (!audio || audio->samples.empty() || audio->channels <= 0) return 0;
    if (wantChannels > 0 && audio->channels != wantChannels) return 0;
    const size_t ch = size_t(audio->channels);
    const uint64_t length = audio->frames();
    const uint64_t cue = std::min(cuePoint_.load(), length);
    const bool looping = loop.load(std::memory_order_relaxed);
    const float gain = volume.load(std::memory_order_relaxed);
    const bool unity = std::fabs(gain - 1.0f) < 0.001f;

    uint64_t pos = head >> kPositionShift;
    State next = Playing;
    bool advance = false;
    size_t written = 0;
    while (written < frames) {
        const uint64_t remaining = pos < length ? length - pos : 0;
        if (remaining == 0) {
            pos = cue;
            if (!looping) {
                const std::vector<std::string>* list = playlist_.load();
                advance = list && !list->empty();
                next = Loaded;
                break;
            }
            if (cue >= length) break;  // nothing to loop: stays playing, silent
            continue;
        }
        const size_t n = size_t(std::min<uint64_t>(remaining, frames - written));
        const float* src = audio->samples.data() + pos * ch;
        float* dst = out + written * ch;
        if (unity) {
            std::memcpy(dst, src, n * ch * sizeof(float));
        } else {
            for (size_t i = 0; i < n * ch; ++i) dst[i] = src[i] * gain;
        }
        pos += n;
        written += n;
    }
    if (written < frames) std::memset(out + written * ch, 0, (frames - written) * ch * sizeof(float));
    // Fails only when the GUI fired, cued or stopped the cart meanwhile: its
    // word stands and takes effect from the next block.
    head_.compare_exchange_strong(head, pack(pos, next, advance));
    return written;
}

void CartButton::fire() {
    const State s = renderedState();
    if (s == Empty || s == Loading) return;
    dropAdvance();
    setHead(cuePoint(), Playing);
}

void CartButton::cue() {
    const State s = renderedState();
    if (s == Empty || s == Loading) return;
    dropAdvance();
    setHead(cuePoint(), Cued);
}

void CartButton::stop() {
    dropAdvance();
    uint64_t head = head_.load();
    for (;;) {
        uint64_t next = head;
        if (stateOf(head) == Playing)
            next = pack(cuePoint(), Loaded, false);
        else if (head & kAdvanceBit)
            next = head & ~kAdvanceBit;  // a playlist cart that has ended stays stopped
        // Counted also when nothing changes: the callback may have played the
        // cart to its end while it is still heard, and the stop stands
        // against a rewind to what was heard (resumeFrom()).
        if (next == head || head_.compare_exchange_weak(head, next)) {
            changed(next);
            return;
        }
    }
}

bool CartButton::resumeFrom(const Mark& mark, uint64_t frames) {
    if (stateOf(mark.head) != Playing) return false;
    // Only the callback has moved the cart since the mark: a fire, cue, stop
    // or load of the GUI's since then stands.
    const bool own = audio_.load() && mark.audio == audio_.load() && mark.changes == changes_.load();
    // Or the mark is of a file a playlist advance replaced, nothing but the
    // advances having changed the cart since: that file's end was still to be
    // heard.
    const size_t ended = own ? 0 : endedFileOf(mark);
    if (!own && ended == ended_.size()) return false;
    const uint64_t head = own ? playedOn(mark, frames, lengthFrames(), cuePoint_.load())
                              : playedOn(mark, frames, ended_[ended].file.audio->frames(), ended_[ended].file.cuePoint);
    if (stateOf(head) != Playing) return false;  // it had played to its end
    if (!own) {
        // Those that ended before it have been heard. The files started after
        // it, the one held now last, follow its end in their order, ahead of
        // any decoded already.
        retireEnded(ended);
        next_.push_front(held());
        for (size_t k = ended_.size(); k-- > 1;) next_.push_front(std::move(ended_[k].file));
        HeldFile resumed = std::move(ended_.front().file);
        ended_.clear();
        hold(std::move(resumed));
    }
    // Not a change of the GUI's: the same play goes on.
    head_.store(head);
    lastSet_ = head;
    return true;
}

void CartButton::setPlaylist(std::vector<std::string> files, int startIndex) {
    dropAdvance();
    auto list = std::make_shared<const std::vector<std::string>>(std::move(files));
    playlistIndex = startIndex < 0 || size_t(startIndex) >= list->size() ? 0 : startIndex;
    playlist_.store(list.get());
    retire(std::exchange(playlistOwner_, std::move(list)));
    uint64_t head = head_.load();
    while ((head & kAdvanceBit) && !head_.compare_exchange_weak(head, head & ~kAdvanceBit)) {
    }
}

void CartButton::clearPlaylist() {
    setPlaylist({}, 0);
}

bool CartButton::endedForAdvance() const {
    const uint64_t head = head_.load();
    return (head & kAdvanceBit) && stateOf(head) == Loaded && !playlist().empty();
}

bool CartButton::finishAdvance(uint64_t serial, std::shared_ptr<const CartAudio> audio, const std::string& path,
                               int index) {
    if (serial != advanceSerial_ || playlist().empty()) return false;
    if (!audio) {
        // None decodes: the slot empties at the cart's end once no file waits
        // to follow it (while it plays an end again, the decode is tried
        // again after it).
        if (!next_.empty() || !endedForAdvance()) return false;
        startNext(HeldFile{});
        return true;
    }
    // Behind the files kept to follow an end a rewind has the cart playing
    // again.
    next_.push_back(HeldFile{std::move(audio), path, labelFromPath(path), index, 0});
    return playKeptNext();
}

bool CartButton::playKeptNext() {
    if (next_.empty() || !endedForAdvance()) return false;
    HeldFile next = std::move(next_.front());
    next_.pop_front();
    startNext(std::move(next));
    return true;
}

void CartButton::startNext(HeldFile next) {
    if (!next.audio) {
        retireEnded(ended_.size());
        finishLoading(nullptr, std::string(), false);
        return;
    }
    // The marks of the ended file carry the count of changes before this one.
    const uint64_t changes = changes_.load();
    HeldFile ended = held();
    playlistIndex = next.playlistIndex;
    finishLoading(std::move(next.audio), next.path, true);
    // Its end may be queued behind those of files that ended before it.
    ended_.push_back(EndedFile{std::move(ended), changes});
}

void CartButton::releaseEndedFiles() {
    if (ended_.empty()) return;
    Mark mark;
    uint64_t into = 0;
    size_t heard = ended_.size();  // none of them: all heard
    if (timeline_ && timeline_->heardMark(slot_, mark, into))
        for (size_t k = 0; k < ended_.size() && heard == ended_.size(); ++k)
            if (mark.audio == ended_[k].file.audio.get()) heard = k;
    retireEnded(heard);
}

size_t CartButton::endedFileOf(const Mark& mark) const {
    size_t k = 0;
    while (k < ended_.size() && (mark.audio != ended_[k].file.audio.get() || mark.changes != ended_[k].changes)) ++k;
    return k;
}

void CartButton::retireEnded(size_t count) {
    for (; count > 0 && !ended_.empty(); --count) {
        retire(std::move(ended_.front().file.audio));
        ended_.pop_front();
    }
}

CartButton::HeldFile CartButton::held() const {
    return HeldFile{audioOwner_, filePath, label, playlistIndex, cuePoint_.load()};
}

void CartButton::hold(HeldFile file) {
    setAudio(std::move(file.audio));
    filePath = std::move(file.path);
    label = std::move(file.label);
    playlistIndex = file.playlistIndex;
    cuePoint_.store(file.cuePoint);
}

void CartButton::dropAdvance() {
    ++advanceSerial_;
    for (HeldFile& file : next_) retire(std::move(file.audio));
    next_.clear();
    retireEnded(ended_.size());
}

bool CartButton::advancePlaylist(int rate, int chans) {
    const std::shared_ptr<const std::vector<std::string>> list = playlistOwner_;
    if (!list || list->empty()) return false;
    const int next = (playlistIndex + 1) % int(list->size());
    beginLoading();
    sampleRate = rate;
    channels = chans;
    std::shared_ptr<const CartAudio> audio;
    const int index = decodeFromPlaylist(*list, next, rate, chans, nullptr, audio);
    if (index >= 0) playlistIndex = index;
    finishLoading(std::move(audio), index >= 0 ? (*list)[size_t(index)] : std::string(), true);
    return index >= 0;
}

int CartButton::decodeFromPlaylist(const std::vector<std::string>& files, int start, int rate, int chans,
                                   const std::atomic<bool>* cancel, std::shared_ptr<const CartAudio>& audio) {
    audio.reset();
    const int n = int(files.size());
    if (n == 0) return -1;
    start = start < 0 || start >= n ? 0 : start;
    for (int k = 0; k < n && !isCancelled(cancel); ++k) {
        const int index = (start + k) % n;
        audio = decodeFile(files[size_t(index)], rate, chans, cancel);
        if (audio) return index;
    }
    return -1;
}

std::shared_ptr<const CartAudio> CartButton::decodeFile(const std::string& path, int rate, int chans,
                                                        const std::atomic<bool>* cancel) {
    auto audio = std::make_shared<CartAudio>();
    audio->sampleRate = rate > 0 ? rate : 44100;
    audio->channels = chans == 1 ? 1 : 2;
    std::error_code ec;
    // A FIFO or device would block the decoders; a directory is no audio.
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) {
        // mpg123 syncs on anything that looks like an MPEG frame header, also
        // inside other formats: it only gets what the content says is MPEG.
        if (FfmpegDecoder::probeFormatName(path) == "mp3") {
            Mpg123Decoder mpg123(audio->sampleRate, audio->channels, "CartButton");
            decodeWith(mpg123, path, cancel, audio->samples);
        }
        if (audio->samples.empty() && !isCancelled(cancel)) {
            FfmpegDecoder ffmpeg(audio->sampleRate, audio->channels, "CartButton");
            decodeWith(ffmpeg, path, cancel, audio->samples);
        }
    }
    if (isCancelled(cancel)) return nullptr;
    if (audio->samples.empty()) {
        std::fprintf(stderr, "[CartButton] Failed to decode: %s\n", path.c_str());
        return nullptr;
    }
    qln::makeFinite(audio->samples.data(), audio->samples.size());
    return audio;
}

std::string CartButton::labelFromPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    std::string name = path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return name;
}

}  // namespace qln
