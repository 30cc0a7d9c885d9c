#pragma once

#include <QString>

#include <vector>

#include "library/PlaylistFormat.h"
#include "library/TrackRecord.h"

namespace qln {

// Writes library tracks to a playlist file (M3U, M3U8, PLS, XSPF, ASX) and
// names the formats for file dialogs. Stateless; any thread may call it.
// Each write replaces the whole file through a temporary file, so a failed
// write (no permission, full disk) returns false and leaves an existing file
// as it was.
class PlaylistExporter {
public:
    PlaylistExporter() = delete;

    static bool write(const std::vector<TrackRecord>& tracks, const QString& path, PlaylistFormat format,
                      const QString& playlistTitle);
    static bool writeM3u(const std::vector<TrackRecord>& tracks, const QString& path);
    static bool writePls(const std::vector<TrackRecord>& tracks, const QString& path);
    static bool writeXspf(const std::vector<TrackRecord>& tracks, const QString& path, const QString& playlistTitle);
    static bool writeAsx(const std::vector<TrackRecord>& tracks, const QString& path, const QString& playlistTitle);

    // By the lower-case suffix: m3u8, pls, xspf, asx; anything else is M3U.
    static PlaylistFormat formatFromPath(const QString& path);
    static QString formatName(PlaylistFormat format);
    static QString formatExtension(PlaylistFormat format);
    // "Artist — Title", the one that is present, or the file's base name.
    static QString displayTitle(const TrackRecord& track);
};

}  // namespace qln
