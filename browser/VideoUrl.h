#pragma once

#include <QString>

namespace qln {

// True when the URL is for the video player rather than the audio engine:
// an rtmp(s) address, or one naming a video container or an HLS playlist
// anywhere in it (case-insensitive); a local file by its own name only, not
// its folder's. The one rule for routing URLs: the command line and the
// main window both use it.
bool isVideoUrl(const QString& url);

}  // namespace qln
