#include "broadcast/NowPlayingHandoff.h"

#include "audio/PlayerEngine.h"
#include "broadcast/SingleLine.h"

namespace qln {

NowPlayingInfo nowPlayingHandoff(const QString& title, const QString& artist, const PlayerEngine& engine) {
    return nowPlayingHandoff(title, artist, engine.currentAlbum(), engine.isStream(), engine.durationMs());
}

NowPlayingInfo nowPlayingHandoff(const QString& title, const QString& artist, const QString& album, bool isStream,
                                 int64_t durationMs) {
    NowPlayingInfo info;
    // Titles come from stream servers and tags: every consumer (files, log,
    // socket, encoder, callout) gets them as one line.
    info.title = singleLine(title.toStdString());
    info.artist = singleLine(artist.toStdString());
    if (!isStream) {
        info.album = singleLine(album.toStdString());
        info.duration_sec = int(durationMs / 1000);
    }
    return info;
}

}  // namespace qln
