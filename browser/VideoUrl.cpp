#include "browser/VideoUrl.h"

#include <QFileInfo>

#include "browser/VideoStreamResolver.h"

namespace qln {

bool isVideoUrl(const QString& url) {
    // A local file is told by its own name, never by its folder's.
    const QString local = VideoStreamResolver::localPath(url);
    const QString u = (local.isEmpty() ? url : QFileInfo(local).fileName()).toLower();
    if (u.startsWith("rtmp://") || u.startsWith("rtmps://")) return true;
    for (const char* marker : {".webm", ".mkv", ".mp4", ".m3u8", ".mov", ".avi", ".flv", ".ts", ".ogv"})
        if (u.contains(QLatin1String(marker))) return true;
    return false;
}

}  // namespace qln
