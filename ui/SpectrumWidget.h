#pragma once

#include <QTimer>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qln {

// 64 bars of the playing audio's spectrum, 20 Hz to 20 kHz in equal ratios.
//
// Threads: pushSamples runs on the audio thread (the engine's tap) and only
// mixes the block to mono into preallocated buffers; it never locks,
// allocates or waits. Every 80 ms the GUI thread takes the newest 1024
// samples handed over and, when some came since the last tick, posts their
// analysis to the worker pool's spectrum lane; the bands come back by value
// through a queued call that checks the widget still exists, so the lane
// never touches the widget. Everything else is GUI thread only. Whoever
// installs pushSamples as the engine's tap removes it before the widget is
// destroyed.
//
// The refresh timer idles while the widget is hidden and once the bars have
// settled with no new block coming (stopped, paused, at rest): the audio
// thread cannot start it, so whoever feeds the widget calls wake() from the
// GUI thread while audio plays (the window does with every level report).
class SpectrumWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBlockSize = 1024;
    static constexpr int kBandCount = 64;
    static constexpr int kRefreshIntervalMs = 80;
    static constexpr float kFloorDb = -60.0f;

    using Block = std::array<float, kBlockSize>;
    using Bands = std::array<float, kBandCount>;

    // The FFT bins a band averages: low to high - 1.
    struct BinRange {
        int low;
        int high;
    };

    explicit SpectrumWidget(QWidget* parent = nullptr);

    // Audio thread. Mixes interleaved frames to mono (the mean of the first
    // two channels, or the first alone) after the samples pushed before,
    // then hands over the newest 1024 samples, oldest first, whatever the
    // size of the pushes. A null pointer or no channel writes and hands over
    // nothing.
    void pushSamples(const float* samples, size_t frames, int channels);

    // GUI thread (the reader of pushSamples' blocks): copies the newest block
    // handed over since the last call into out; false when none came.
    bool takeBlock(Block& out);

    // Band levels in dB, each within [-60, 0], of one block of mono samples
    // at 44,100 Hz: Hann window, 1024-point FFT in single precision, mean
    // power of each band's bins. Pure; any thread.
    static Bands computeBands(const Block& block);
    static BinRange bandBins(int band);

    // GUI thread: takes new target levels and moves the displayed bars one
    // step toward them (fast attack, slow release); a bar within 0.01 dB of
    // its target lands on it. True when a bar moved.
    bool smoothBands(const Bands& target);

    // GUI thread: blocks are coming (or the bars have somewhere to go); the
    // refresh timer runs again if it idled.
    void wake();
    bool isRefreshing() const { return refreshTimer.isActive(); }

    // GUI thread: playback has stopped or paused. The bars fall to the floor
    // as they release under silence; a block or analysis from before the
    // stop does not raise them again, nor does a block that comes after it
    // (the tail of a track that the device plays out after its end) until
    // resume().
    void rest();
    // GUI thread: playback runs again; new blocks are shown.
    void resume();

    const Bands& targetLevels() const { return targetBands; }
    const Bands& displayLevels() const { return displayBands; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void onRefreshTimer();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The pixels band's bar covers at a level.
    QRect barRect(int band, float db) const;

    // Three blocks passed between the audio thread and the GUI thread: the
    // writer owns one, the reader owns one, and the third (middle) is the
    // newest complete block, swapped in and out with one atomic exchange so
    // neither side ever waits and the reader never sees a block being written.
    static constexpr uint8_t kIndexMask = 0x3;
    static constexpr uint8_t kFresh = 0x4;
    std::array<Block, 3> sampleBuffers{};
    int writeBlock = 0;  // audio thread only
    // Audio thread only: the newest mono samples, each stored at p and again
    // at p + 1024, the next one going to historyPos.
    std::array<float, 2 * kBlockSize> history{};
    size_t historyPos = 0;
    int readBlock = 2;   // GUI thread only
    std::atomic<uint8_t> middleBlock{1};
    static_assert(std::atomic<uint8_t>::is_always_lock_free);

    bool haveBlock = false;   // a block was ever taken
    int pendingAnalyses = 0;  // posted to the lane, not yet smoothed
    bool resting = false;
    int restCount = 0;        // analyses posted before the last rest() are dropped
    Block latestBlock{};      // GUI thread's copy of the newest block
    Bands targetBands;
    Bands displayBands;
    QTimer refreshTimer;
};

}  // namespace qln
