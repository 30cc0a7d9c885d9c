#include "support/CapturedSound.h"

#include "support/AlsaCapture.h"

namespace qln::test {

CapturedSound::CapturedSound(int channels) : channels_(channels), offset_(AlsaCapture::mark()) {}

qint64 CapturedSound::poll() {
    const QVector<float> fresh = AlsaCapture::samplesSince(offset_);
    // Whole frames only: the device may be half-way through writing one.
    const qsizetype whole = fresh.size() / channels_ * channels_;
    offset_ += qint64(whole) * qint64(sizeof(float));
    sound_ += withoutPadding(fresh.first(whole), channels_);
    return frames();
}

}  // namespace qln::test
