#pragma once

#include <QMetaType>

namespace qln {

// The engine's player state; travels in queued signals.
enum class PlayerState : int {
    Stopped = 0,
    Loading = 1,
    Playing = 2,
    Paused = 3,
};

// The stream reader's connection state; travels in queued signals.
enum class StreamState : int {
    Idle = 0,
    Connecting = 1,
    Buffering = 2,
    Playing = 3,
    Reconnecting = 4,
    Error = 5,
};

// Registers the audio types that cross threads in signals. Safe to call
// more than once; the engine calls it on construction.
void registerAudioMetaTypes();

}  // namespace qln

Q_DECLARE_METATYPE(qln::PlayerState)
Q_DECLARE_METATYPE(qln::StreamState)
