#include "broadcast/NowPlayingHandoff.h"

#include "audio/PlayerEngine.h"

namespace qln {

NowPlayingInfo nowPlayingHandoff(const QString& title, const QString& artist, const PlayerEngine& engine) {
    return nowPlayingHandoff(title, artist, engine.currentAlbum(), engine.isStream(), engine.durationMs());
}

NowPlayingInfo nowPlayingHandoff(const QString& title, const QString& artist, const QString& album, bool isStream,
                                 int64_t durationMs) {
    NowPlayingInfo info;
    info.title = title.toStdString();
    info.artist = artist.toStdString();
    if (!isStream) {
        info.album = album.toStdString();
        info.duration_sec = int(durationMs / 1000);
    }
    return info;
}

}  // namespace qln
