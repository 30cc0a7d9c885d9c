#pragma once

#include <QByteArray>
#include <QString>

#include "browser/PodcastShow.h"

namespace qln {

// Reading RSS 2.0 podcast feeds with the iTunes extensions. Pure functions,
// callable on any thread.
class PodcastRss {
public:
    // The show a feed body describes. Malformed XML (or markup inside an
    // element read as text, such as unescaped HTML in a description) ends the
    // parse; what was read before stays in the result. Items without an
    // enclosure are left out; an item without a guid takes its enclosure URL.
    static PodcastShow parse(const QByteArray& body, const QString& feedUrl);

    // An iTunes duration text in seconds: "3723", "62:03" and "1:02:03" all
    // give 3723; anything unreadable gives 0.
    static qint32 durationSeconds(const QString& text);
};

}  // namespace qln
