/*
 * Reads raw float frames from a monitor process and keeps only counts and positions. start()
 * resets them and launches the process, poll() cuts the bytes into frames and measures the gap
 * between loud ones, and stop() polls a last time before ending the process. Silence before the
 * first sound, or not yet followed by sound, is not a dropout.
 */
#include "support/DropoutMeter.h"

#include <cmath>
#include <cstring>

#include "support/ChildProcessSupport.h"
#include "support/PulseDevice.h"

namespace qln::test {

DropoutMeter::DropoutMeter(const QString& sink, double minMs, float level)
    : sink_(sink), minFrames_(qint64(std::ceil(minMs * PulseDevice::kRate / 1000.0))), level_(level) {}

DropoutMeter::~DropoutMeter() {
    stop();
}

bool DropoutMeter::start() {
    pending_.clear();
    frames_ = 0;
    firstSound_ = lastSound_ = -1;
    dropouts_.clear();
    if (!PulseDevice::startMonitor(parec_, sink_, error_)) return false;
    parec_.readAllStandardOutput();
    return true;
}

void DropoutMeter::stop() {
    poll();
    endProcess(parec_);
}

qint64 DropoutMeter::poll() {
    if (parec_.state() != QProcess::Running) return frames_;
    // Without an event loop the pipe is read only when asked to.
    parec_.waitForReadyRead(0);
    pending_ += parec_.readAllStandardOutput();
    constexpr int kChannels = PulseDevice::kChannels;
    const qsizetype frameBytes = kChannels * qsizetype(sizeof(float));
    const qsizetype whole = pending_.size() / frameBytes;
    float frame[kChannels];
    for (qsizetype i = 0; i < whole; ++i, ++frames_) {
        std::memcpy(frame, pending_.constData() + i * frameBytes, size_t(frameBytes));
        bool loud = false;
        for (float v : frame) loud = loud || std::fabs(v) > level_;
        if (!loud) continue;
        // A silence that sound follows: a dropout when long enough.
        const qint64 silence = lastSound_ < 0 ? 0 : frames_ - lastSound_ - 1;
        // With the last sound at frame 99 and the next at 340, the silence is 240 frames and
        // starts at 100.
        if (silence >= minFrames_) dropouts_.push_back({lastSound_ + 1, silence});
        if (firstSound_ < 0) firstSound_ = frames_;
        lastSound_ = frames_;
    }
    // Bytes of an unfinished frame stay for the next poll, or the channels would shift.
    pending_.remove(0, whole * frameBytes);
    return frames_;
}

double DropoutMeter::longestDropoutMs() const {
    qint64 longest = 0;
    for (const Dropout& d : dropouts_) longest = std::max(longest, d.frames);
    return double(longest) * 1000.0 / PulseDevice::kRate;
}

}  // namespace qln::test
