#pragma once

#include <QMetaType>
#include <QString>

namespace qln {

// One episode (RSS item) of a podcast feed. A plain value.
struct PodcastEpisode {
    QString guid;  // the item's guid, else its enclosure URL; keys downloads
    QString title;
    QString description;
    QString enclosureUrl;  // never empty in a parsed show
    QString enclosureType;
    QString pubDate;  // as written in the feed
    qint32 durationSecs = 0;
    qint64 enclosureLength = 0;
    QString localPath;  // the downloaded file; empty until downloaded
    bool downloaded = false;
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::PodcastEpisode)
