#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/DeviceOutput.h"
#include "broadcast/CartButton.h"
#include "broadcast/CartTimeline.h"
#include "broadcast/RenderEpoch.h"

namespace qln {

// The cart wall: banks × slots of carts (jingles, IDs, beds) played on top of
// the programme through a PortAudio output stream of the wall's own, opened
// on the system's default output device at the first fire and kept running
// (silent when nothing plays) until the wall is destroyed. Independent of the
// playback engine's device, DSP and volume; the engine initialises PortAudio.
//
// Files are decoded whole on the worker pool's General lane: loadCart()
// returns at once with the slot Loading, and the finished load publishes the
// audio and emits cartStateChanged and cartLoaded on the GUI thread; the
// newest load of a slot wins. The wall's own timer advances playlist carts
// that have played to their end (tick()): the next file is decoded in the
// same way, the cart keeping its file meanwhile, and starts when the load
// ends, with cartStateChanged and cartLoaded.
//
// Threads: everything runs on the GUI thread except audioCallback(), which
// runs on PortAudio's thread and never allocates, locks, logs or waits.
class CartWall : public QObject {
    Q_OBJECT

public:
    static constexpr int kFramesPerBuffer = 256;
    // The wall's stream asks for the engine's depth of device buffer
    // (requestedOutputLatency()), so that a busy machine does not starve it.
    // A fire, stop or cue does not wait behind what the device holds: the
    // stream is stopped at once (what it holds is dropped), each playing cart
    // goes back to the sample being heard, the change is made and the stream
    // starts again. The change is heard from the front of the buffer, and
    // carts already playing lose nothing: they pause for the restart. A cart
    // is stopped or cued so while it is heard, also when the callback has
    // already played it to its end; the wall's end drops what the device
    // holds as well. A playlist cart is its file playing for as long as that
    // file is heard, also once the tick has taken its advance and while the
    // next file is decoded or has started behind it, however many files
    // shorter than the device's buffer have started and ended since
    // (CartButton::endedForAdvance()).
    //
    // The sample being heard, and each cart's state and position there (what
    // the carts show), come from the wall's CartTimeline.
    static constexpr int kMixFrames = 4096;
    static constexpr int kTickIntervalMs = 200;

    CartWall(int banks, int slotsPerBank, int sampleRate, int channels, QObject* parent = nullptr);
    ~CartWall() override;

    int banks() const { return banks_; }
    int slotsPerBank() const { return slotsPerBank_; }
    int slotCount() const { return int(carts_.size()); }
    int sampleRate() const { return sampleRate_; }
    int channels() const { return channels_; }

    // Null for an index outside the grid.
    CartButton* cartAt(int index) const;

    // Starts decoding path into the slot; false for a bad index or an empty
    // path. The slot is Loading until cartLoaded(index, ok).
    bool loadCart(int index, const std::string& path);
    // Makes the slot a playlist cart and loads its first file that decodes.
    // `done`, if given, is called with cartLoaded's outcome once this load
    // finishes; a load replaced or cleared first never calls it.
    void loadCartPlaylist(int index, const std::vector<std::string>& files, std::function<void(bool)> done = {});
    void fire(int index);
    void cue(int index);
    void stop(int index);
    void stopAll();
    // Empties the slot, keeping only its colour and volume.
    void clearCart(int index);
    // Starts the next file of every playlist cart that has played to its end
    // and frees audio the callback has let go of.
    void tick();
    // The tick timer's interval; 0 or less stops it (tests call tick()).
    void setTickInterval(int ms);

    bool isStreamOpen() const { return output_.isOpen(); }

    // Sets up the conversion from the wall's format to the device's; opening
    // the stream calls it, and tests and benchmarks call it to drive
    // audioCallback() without a device.
    bool prepareOutput(int deviceRate, int deviceChannels);
    // The output callback's body: `frames` frames in the device's format.
    void audioCallback(float* out, size_t frames);

signals:
    void cartStateChanged(int index);
    void cartFired(int index);
    void cartLoaded(int index, bool ok);
    void errorOccurred(QString message);

private:
    struct Job;
    struct Shared;
    struct LoadResult;

    bool openStream();
    // Before a change that must be heard at once: opens the stream (not yet
    // started), or stops a running one and takes every cart back to what
    // was heard. False when the stream cannot be opened (said).
    bool holdOutput();
    // After the change: starts the stream again. When it will not start it
    // is closed, said, and the carts that would play in silence stop.
    bool resumeOutput();
    // Makes `change` (a stop or cue) heard at once where a cart it may
    // silence is heard or rendered playing.
    void silenceAtOnce(bool playing, const std::function<void()>& change);
    // A command on a playlist cart drops its advance: the next file's
    // decode stops.
    void cancelAdvance(int index);
    static bool isPlaying(const CartButton& cart);
    void rewindToHeard(int64_t stoppedAtNs);
    void renderBlock(float* out, size_t frames);
    void mixCarts(float* out, size_t frames);
    void startLoad(int index, std::function<LoadResult(const std::atomic<bool>*)> work, int kind,
                   std::function<void(bool)> done = {});
    void finishLoad(int index, const std::shared_ptr<Job>& job, const LoadResult& result);

    const int banks_;
    const int slotsPerBank_;
    const int sampleRate_;
    const int channels_;
    RenderEpoch epoch_;
    CartTimeline timeline_;  // before the carts, which read it
    std::vector<std::unique_ptr<CartButton>> carts_;
    std::vector<std::shared_ptr<Job>> jobs_;  // the newest load of each slot
    std::shared_ptr<Shared> shared_;
    std::vector<float> mixBuffer_;  // one cart's block; callback only
    DeviceOutput output_;
    QTimer tickTimer_;
};

}  // namespace qln
