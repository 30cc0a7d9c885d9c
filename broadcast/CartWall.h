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
// that have played to their end (tick()).
//
// Threads: everything runs on the GUI thread except audioCallback(), which
// runs on PortAudio's thread and never allocates, locks, logs or waits.
class CartWall : public QObject {
    Q_OBJECT

public:
    static constexpr int kFramesPerBuffer = 256;
    // The wall's device buffer, in seconds: a fired cart is mixed into the
    // next block the callback fills, so it is heard after what the device
    // already holds. A buffer as deep as the engine's would put a cart
    // hundreds of milliseconds behind its button; the wall's callback only
    // mixes audio already in memory, never waiting on a decoder.
    static constexpr double kCartOutputLatency = 0.04;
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
    std::vector<std::unique_ptr<CartButton>> carts_;
    std::vector<std::shared_ptr<Job>> jobs_;  // the newest load of each slot
    std::shared_ptr<Shared> shared_;
    std::vector<float> mixBuffer_;  // one cart's block; callback only
    DeviceOutput output_;
    QTimer tickTimer_;
};

}  // namespace qln
