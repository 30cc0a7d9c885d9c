#pragma once

#include <QMetaType>
#include <QString>

namespace qln {

// One track as yt-dlp describes it: a resolved track (with its stream
// address), a playlist entry (page address only) or a finished download
// (the local file in audioUrl). Passed by value in signals and lists.
struct YtTrackInfo {
    QString videoId;
    QString audioUrl;
    QString pageUrl;
    QString title;
    QString artist;
    QString album;
    qint32 durationSecs = 0;
    bool hasVideo = false;
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::YtTrackInfo)
