#pragma once

#include <QMetaType>

#include <cstdint>
#include <string>

namespace qln {

// One in-stream metadata block.
struct IcyTrackMeta {
    std::string title;  // StreamTitle
    std::string url;    // StreamUrl
    std::string raw;    // the whole block as received, padding included
    // Frames of PCM the stream had delivered when the audio before this block
    // was decoded: the title belongs to what plays from there on.
    uint64_t pcmFrame = 0;
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::IcyTrackMeta)
