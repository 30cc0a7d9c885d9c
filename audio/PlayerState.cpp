/*
 * Registers the audio enums, the ICY types and int64_t with Qt's metatype system under their
 * spelled names, so queued signals can carry them.
 */
#include "audio/PlayerState.h"

#include "audio/IcyHeaders.h"
#include "audio/IcyTrackMeta.h"

namespace qln {

void registerAudioMetaTypes() {
    qRegisterMetaType<qln::PlayerState>("qln::PlayerState");
    qRegisterMetaType<qln::StreamState>("qln::StreamState");
    qRegisterMetaType<qln::IcyHeaders>("qln::IcyHeaders");
    qRegisterMetaType<qln::IcyTrackMeta>("qln::IcyTrackMeta");
    qRegisterMetaType<int64_t>("int64_t");
}

}  // namespace qln
