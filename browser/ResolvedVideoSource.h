#pragma once

#include <QMetaType>
#include <QString>

namespace qln {

// How the video player plays an address; the values of
// ResolvedVideoSource::kind and of VideoStreamResolver::classifyUrl.
enum VideoSourceKind {
    Unsupported = 0,  // no supported form; never resolved, failed instead
    Direct = 1,       // http(s), file:// or an existing local file, played as it is
    Hls = 2,          // an HLS playlist, played as it is, live
    YtDlp = 3,        // a video page; yt-dlp gives the media address
    FfmpegPipe = 4,   // RTMP or WebM, played through an ffmpeg child
};

// The video stream resolver's answer to the player: what to play and how.
struct ResolvedVideoSource {
    int kind = Unsupported;
    QString url;           // for the media player; empty for FfmpegPipe
    QString pipeUrl;       // FfmpegPipe only: the address ffmpeg reads
    QString title;         // YtDlp only
    QString thumbnailUrl;  // YtDlp only
    bool isLive = false;
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::ResolvedVideoSource)
