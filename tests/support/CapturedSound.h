#pragma once

#include <QVector>

namespace qln::test {

// Follows what the default test device receives from the moment it is made,
// keeping the frames that carry sound. The device runs far faster than real
// time and pads every wait for a live stream with silence (gigabytes within
// seconds), so each poll reads only what is new and drops the padding.
//
// Threads: the owner's only.
class CapturedSound {
public:
    explicit CapturedSound(int channels = 2);

    // Reads what arrived since the last poll; the frames with sound so far.
    qint64 poll();
    qint64 frames() const { return sound_.size() / channels_; }
    // Interleaved, padding left out.
    const QVector<float>& samples() const { return sound_; }

private:
    const int channels_;
    qint64 offset_;
    QVector<float> sound_;
};

}  // namespace qln::test
