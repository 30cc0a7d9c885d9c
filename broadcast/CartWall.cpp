#include "broadcast/CartWall.h"

#include <portaudio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "audio/OutputStreamOpener.h"
#include "platform/QueuedCall.h"
#include "platform/WorkerPool.h"

namespace qln {

namespace {

enum LoadKind { PlainLoad, PlaylistFirst, PlaylistAdvance };

}  // namespace

// One background load; a newer load of the slot (or a clear, or the wall's
// end) raises cancel, which also stops the decoder early.
struct CartWall::Job {
    std::atomic<bool> cancel{false};
    int kind = PlainLoad;
    // A playlist advance: the cart's advanceSerial() when it began.
    uint64_t serial = 0;
    // Called once the load has finished; a load cancelled first drops it
    // with the job, uncalled.
    std::function<void(bool loaded)> done;
};

// What outlives the wall for the worker: whether it still exists. Posting the
// result under the mutex means the wall cannot be destroyed in between; once
// posted, Qt drops the call if the wall goes first.
struct CartWall::Shared {
    std::mutex mutex;
    CartWall* wall = nullptr;
    bool alive = true;
};

struct CartWall::LoadResult {
    std::shared_ptr<const CartAudio> audio;
    std::string path;
    int playlistIndex = -1;
};

CartWall::CartWall(int banks, int slotsPerBank, int sampleRate, int channels, QObject* parent)
    : QObject(parent),
      banks_(std::max(0, banks)),
      slotsPerBank_(std::max(0, slotsPerBank)),
      sampleRate_(sampleRate > 0 ? sampleRate : 44100),
      // The decoders deliver mono or stereo.
      channels_(channels == 1 ? 1 : 2),
      timeline_(size_t(banks_) * size_t(slotsPerBank_), sampleRate_),
      shared_(std::make_shared<Shared>()),
      output_(
          sampleRate_, channels_, size_t(kMixFrames),
          [](void* self, float* buf, size_t frames) { static_cast<CartWall*>(self)->renderBlock(buf, frames); }, this) {
    shared_->wall = this;
    const int count = banks_ * slotsPerBank_;
    carts_.reserve(size_t(count));
    for (int i = 0; i < count; ++i) carts_.push_back(std::make_unique<CartButton>(&epoch_, &timeline_, size_t(i)));
    jobs_.resize(size_t(count));
    mixBuffer_.assign(size_t(CartTimeline::kMarkFrames) * size_t(channels_), 0.0f);
    connect(&tickTimer_, &QTimer::timeout, this, &CartWall::tick);
    tickTimer_.start(kTickIntervalMs);
}

CartWall::~CartWall() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->alive = false;
    }
    for (auto& job : jobs_)
        if (job) job->cancel.store(true);
    // What the device still holds is dropped, as by a stop: the wall does
    // not keep its owner waiting for it.
    output_.abort();
    output_.close();
}

CartButton* CartWall::cartAt(int index) const {
    return index >= 0 && index < int(carts_.size()) ? carts_[size_t(index)].get() : nullptr;
}

void CartWall::setTickInterval(int ms) {
    if (ms <= 0)
        tickTimer_.stop();
    else
        tickTimer_.start(ms);
}

bool CartWall::loadCart(int index, const std::string& path) {
    if (!cartAt(index) || path.empty()) return false;
    const int rate = sampleRate_, chans = channels_;
    startLoad(
        index,
        [path, rate, chans](const std::atomic<bool>* cancel) {
            LoadResult r;
            r.audio = CartButton::decodeFile(path, rate, chans, cancel);
            r.path = path;
            return r;
        },
        PlainLoad);
    return true;
}

void CartWall::loadCartPlaylist(int index, const std::vector<std::string>& files, std::function<void(bool)> done) {
    CartButton* cart = cartAt(index);
    if (!cart || files.empty()) return;
    cart->setPlaylist(files, 0);
    const int rate = sampleRate_, chans = channels_;
    startLoad(
        index,
        [files, rate, chans](const std::atomic<bool>* cancel) {
            LoadResult r;
            r.playlistIndex = CartButton::decodeFromPlaylist(files, 0, rate, chans, cancel, r.audio);
            if (r.playlistIndex >= 0) r.path = files[size_t(r.playlistIndex)];
            return r;
        },
        PlaylistFirst, std::move(done));
}

void CartWall::startLoad(int index, std::function<LoadResult(const std::atomic<bool>*)> work, int kind,
                         std::function<void(bool)> done) {
    std::shared_ptr<Job>& current = jobs_[size_t(index)];
    if (current) current->cancel.store(true);
    auto job = std::make_shared<Job>();
    job->kind = kind;
    job->done = std::move(done);
    current = job;
    CartButton* cart = carts_[size_t(index)].get();
    if (kind == PlaylistAdvance) {
        // The cart keeps the file it ended meanwhile: its end may still be
        // heard.
        job->serial = cart->advanceSerial();
    } else {
        cart->beginLoading();
        emit cartStateChanged(index);
    }

    WorkerPool::instance().post(WorkerLane::General, [shared = shared_, job, work = std::move(work), index] {
        if (job->cancel.load()) return;
        const LoadResult result = work(&job->cancel);
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (!shared->alive || job->cancel.load()) return;
        CartWall* wall = shared->wall;
        QueuedCall::post(wall, [wall, index, job, result] { wall->finishLoad(index, job, result); });
    });
}

void CartWall::finishLoad(int index, const std::shared_ptr<Job>& job, const LoadResult& result) {
    std::shared_ptr<Job>& current = jobs_[size_t(index)];
    if (current != job || job->cancel.load()) return;  // a newer load or a clear came since
    current.reset();
    CartButton* cart = carts_[size_t(index)].get();
    if (job->kind == PlaylistAdvance) {
        if (!cart->finishAdvance(job->serial, result.audio, result.path, result.playlistIndex)) return;
        emit cartStateChanged(index);
        emit cartLoaded(index, result.audio != nullptr);
        return;
    }
    if (job->kind == PlaylistFirst && result.playlistIndex != 0 && !cart->playlist().empty())
        std::fprintf(stderr, "[CartWall] loadCartPlaylist: failed to load first track: %s\n",
                     cart->playlist().front().c_str());
    if (result.playlistIndex >= 0) cart->playlistIndex = result.playlistIndex;
    cart->finishLoading(result.audio, result.path, false);
    emit cartStateChanged(index);
    emit cartLoaded(index, result.audio != nullptr);
    if (job->done) job->done(result.audio != nullptr);
}

void CartWall::fire(int index) {
    CartButton* cart = cartAt(index);
    if (!cart) return;
    const CartButton::State s = cart->state();
    if (s == CartButton::Empty || s == CartButton::Loading) return;
    // Without a running output the cart would show as playing in silence.
    if (!holdOutput()) return;
    cancelAdvance(index);
    cart->fire();
    if (!resumeOutput()) return;
    emit cartFired(index);
    emit cartStateChanged(index);
}

void CartWall::cue(int index) {
    CartButton* cart = cartAt(index);
    if (!cart || cart->state() == CartButton::Loading) return;
    // Cueing a playing cart stops it: at once, as a stop.
    cancelAdvance(index);
    silenceAtOnce(isPlaying(*cart), [cart] { cart->cue(); });
    emit cartStateChanged(index);
}

void CartWall::stop(int index) {
    CartButton* cart = cartAt(index);
    if (!cart || cart->state() == CartButton::Loading) return;
    cancelAdvance(index);
    silenceAtOnce(isPlaying(*cart), [cart] { cart->stop(); });
    emit cartStateChanged(index);
}

void CartWall::stopAll() {
    const bool playing = std::any_of(carts_.begin(), carts_.end(),
                                     [](const std::unique_ptr<CartButton>& cart) { return isPlaying(*cart); });
    for (int i = 0; i < slotCount(); ++i) cancelAdvance(i);
    silenceAtOnce(playing, [this] {
        for (const auto& cart : carts_) cart->stop();
    });
    for (int i = 0; i < slotCount(); ++i) emit cartStateChanged(i);
}

void CartWall::clearCart(int index) {
    CartButton* cart = cartAt(index);
    if (!cart) return;
    std::shared_ptr<Job>& current = jobs_[size_t(index)];
    if (current) current->cancel.store(true);
    current.reset();
    cart->clear();
    emit cartStateChanged(index);
}

void CartWall::cancelAdvance(int index) {
    std::shared_ptr<Job>& job = jobs_[size_t(index)];
    if (!job || job->kind != PlaylistAdvance) return;
    job->cancel.store(true);
    job.reset();
}

void CartWall::tick() {
    epoch_.reclaim();
    for (int i = 0; i < slotCount(); ++i) {
        CartButton* cart = carts_[size_t(i)].get();
        cart->releaseEndedFiles();
        if (!cart->endedForAdvance()) continue;
        // Decoded already, while a rewind had the cart play its end again.
        if (cart->playKeptNext()) {
            emit cartStateChanged(i);
            emit cartLoaded(i, true);
            continue;
        }
        if (jobs_[size_t(i)]) continue;  // its next file is being decoded
        const std::vector<std::string> files = cart->playlist();
        const int next = (cart->playlistIndex + 1) % int(files.size());
        const int rate = sampleRate_, chans = channels_;
        startLoad(
            i,
            [files, next, rate, chans](const std::atomic<bool>* cancel) {
                LoadResult r;
                r.playlistIndex = CartButton::decodeFromPlaylist(files, next, rate, chans, cancel, r.audio);
                if (r.playlistIndex >= 0) r.path = files[size_t(r.playlistIndex)];
                return r;
            },
            PlaylistAdvance);
    }
}

bool CartWall::openStream() {
    auto fail = [this](PaError err) {
        emit errorOccurred(tr("The cart wall's audio output could not be opened: %1").arg(Pa_GetErrorText(err)));
        return false;
    };
    // Only the system's default device: no default (or PortAudio not
    // initialised by the engine) counts as a failed open.
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    const PaDeviceInfo* info = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
    if (!info || info->maxOutputChannels < 1) {
        std::fprintf(stderr, "[CartWall] Pa_OpenStream failed: %s\n", Pa_GetErrorText(paDeviceUnavailable));
        return fail(paDeviceUnavailable);
    }
    // The output converts to whatever rate the device insists on.
    const PaError err = output_.open(device, *info, kFramesPerBuffer, requestedOutputLatency(), "[CartWall]");
    if (err != paNoError) return fail(err);
    return true;
}

bool CartWall::holdOutput() {
    if (!output_.isOpen()) return openStream();
    // What has been heard is reckoned from the moment the device stops
    // playing: just before the stop drops the rest.
    const int64_t stoppedAt = DeviceOutput::clockNs();
    output_.abort();
    rewindToHeard(stoppedAt);
    timeline_.stopped();
    return true;
}

// Heard playing, or playing in the callback's view and soon heard: either
// way the device holds some of it.
bool CartWall::isPlaying(const CartButton& cart) {
    return cart.state() == CartButton::Playing || cart.renderedState() == CartButton::Playing;
}

void CartWall::silenceAtOnce(bool playing, const std::function<void()>& change) {
    const bool audible = playing && output_.isOpen();
    if (audible) holdOutput();
    change();
    if (audible) resumeOutput();
}

bool CartWall::resumeOutput() {
    timeline_.started();
    const PaError err = output_.start();
    if (err == paNoError) return true;
    timeline_.stopped();
    std::fprintf(stderr, "[CartWall] Pa_StartStream failed: %s\n", Pa_GetErrorText(err));
    output_.close();
    output_.prepare(sampleRate_, channels_);
    emit errorOccurred(tr("The cart wall's audio output could not be opened: %1").arg(Pa_GetErrorText(err)));
    for (int i = 0; i < slotCount(); ++i) {
        if (carts_[size_t(i)]->state() != CartButton::Playing) continue;
        carts_[size_t(i)]->stop();
        emit cartStateChanged(i);
    }
    return false;
}

// The callback has stopped for good: what it handed over since the stream
// started and the device had not yet played is dropped. Each cart goes back
// to where it was at the sample being heard; one that only began to play
// after it goes back to where it began.
void CartWall::rewindToHeard(int64_t stoppedAtNs) {
    uint64_t heard = 0, first = 0, into = 0;
    // No device clock since the stream started: nothing handed over waits.
    if (!timeline_.heardFrame(stoppedAtNs, heard) || heard >= timeline_.rendered()) return;
    if (!timeline_.find(heard, first, into)) return;
    const uint64_t entries = timeline_.entries();
    CartButton::Mark mark;
    for (size_t i = 0; i < carts_.size(); ++i) {
        for (uint64_t e = first; e < entries && timeline_.read(e, i, mark); ++e)
            if (carts_[i]->resumeFrom(mark, e == first ? into : 0)) break;
    }
}

bool CartWall::prepareOutput(int deviceRate, int deviceChannels) {
    return output_.prepare(deviceRate, deviceChannels);
}

void CartWall::audioCallback(float* out, size_t frames) {
    output_.render(out, frames);
}

void CartWall::renderBlock(float* out, size_t frames) {
    epoch_.enter();
    timeline_.beginFill(output_.blockClockNs(), output_.queuedAhead());
    mixCarts(out, frames);
    timeline_.publish();
    epoch_.leave();
}

// Sums every playing cart into out, in stretches of kMarkFrames (the scratch
// buffer holds one, so a large host block never makes the callback
// allocate), each begun by a mark of every cart.
void CartWall::mixCarts(float* out, size_t frames) {
    const size_t ch = size_t(channels_);
    std::memset(out, 0, frames * ch * sizeof(float));
    float* mix = mixBuffer_.data();
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min(frames - done, size_t(CartTimeline::kMarkFrames));
        float* dst = out + done * ch;
        timeline_.mark(carts_);
        for (const auto& cart : carts_) {
            const size_t got = cart->render(mix, n, channels_);
            for (size_t i = 0; i < got * ch; ++i) dst[i] += mix[i];
        }
        done += n;
        timeline_.advance(n);
    }
}

}  // namespace qln
