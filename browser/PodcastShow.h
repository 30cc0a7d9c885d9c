#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

#include "browser/PodcastEpisode.h"

namespace qln {

// One subscribed podcast feed and its episodes in feed order. A plain value.
struct PodcastShow {
    QString feedUrl;  // as subscribed; the key of the show
    QString title;    // the feed URL until the feed has been read
    QString author;
    QString description;
    QString imageUrl;
    QString link;
    QList<PodcastEpisode> episodes;
    bool loaded = false;  // the feed has been read at least once
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::PodcastShow)
