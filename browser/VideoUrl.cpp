#include "browser/VideoUrl.h"

namespace qln {

bool isVideoUrl(const QString& url) {
    const QString u = url.toLower();
    if (u.startsWith("rtmp://") || u.startsWith("rtmps://")) return true;
    for (const char* marker : {".webm", ".mkv", ".mp4", ".m3u8", ".mov", ".avi", ".flv", ".ts", ".ogv"})
        if (u.contains(QLatin1String(marker))) return true;
    return false;
}

}  // namespace qln
