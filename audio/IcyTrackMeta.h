#pragma once

#include <QMetaType>

#include <string>

namespace qln {

// One in-stream metadata block.
struct IcyTrackMeta {
    std::string title;  // StreamTitle
    std::string url;    // StreamUrl
    std::string raw;    // the whole block as received, padding included
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::IcyTrackMeta)
