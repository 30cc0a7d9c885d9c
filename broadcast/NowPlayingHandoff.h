#pragma once

#include <QString>

#include <cstdint>

#include "broadcast/NowPlayingInfo.h"

namespace qln {

class PlayerEngine;

// The track the window hands to the on-air state when the engine reports a
// new one: title and artist from the engine's trackChanged, the album from
// the engine's tags (never the file's path, which must not reach the encoder,
// the callout, the listener or public files; empty for a stream) and the
// duration in whole seconds, 0 for a stream. Genre and year stay empty.
//
// Threads: GUI thread (the engine's).
NowPlayingInfo nowPlayingHandoff(const QString& title, const QString& artist, const PlayerEngine& engine);
NowPlayingInfo nowPlayingHandoff(const QString& title, const QString& artist, const QString& album, bool isStream,
                                 int64_t durationMs);

}  // namespace qln
