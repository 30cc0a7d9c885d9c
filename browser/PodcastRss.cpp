/*
 * Reads a podcast feed in one forward pass over its XML and builds a show with its episodes. parse
 * drives the reader and tracks whether it is inside a channel or an item; it hands other start
 * elements to handleItemElement or handleChannelElement, which fill in the current episode or
 * show. A helper that returns false stops the pass, and parse returns what it has gathered so far.
 * durationSeconds turns an episode's duration text into seconds.
 */
#include "browser/PodcastRss.h"

#include <QStringList>
#include <QXmlStreamReader>

#include <limits>

namespace qln {

namespace {

bool isItunes(const QXmlStreamReader& xml) {
    return xml.namespaceUri().contains(u"itunes");
}

// The element's text up to its end tag, trimmed; false when reading it hit an
// error (the parse then stops without taking the text).
bool readText(QXmlStreamReader& xml, QString& out) {
    const QString text = xml.readElementText().trimmed();
    if (xml.hasError()) return false;
    out = text;
    return true;
}

// Handles a start element inside an item; false when the parse must stop.
bool handleItemElement(QXmlStreamReader& xml, PodcastEpisode& episode) {
    // The view points into the reader's current token and is not valid once the reader moves on,
    // so each branch that reads text returns right after it.
    const QStringView name = xml.name();
    if (name == u"title") return readText(xml, episode.title);
    if (name == u"guid") return readText(xml, episode.guid);
    if (name == u"pubDate") return readText(xml, episode.pubDate);
    if (name == u"description") return readText(xml, episode.description);
    // Shares its field with the plain description: whichever comes later in the item wins.
    if (name == u"summary" && isItunes(xml)) return readText(xml, episode.description);
    if (name == u"enclosure") {
        const QXmlStreamAttributes attributes = xml.attributes();
        episode.enclosureUrl = attributes.value(QLatin1String("url")).toString();
        episode.enclosureType = attributes.value(QLatin1String("type")).toString();
        bool ok = false;
        const qint64 length = attributes.value(QLatin1String("length")).toLongLong(&ok, 10);
        // A missing length, or one that is not a decimal number, such as "unknown", becomes 0.
        episode.enclosureLength = ok ? length : 0;
        return true;
    }
    if (name == u"duration" && isItunes(xml)) {
        QString text;
        if (!readText(xml, text)) return false;
        episode.durationSecs = PodcastRss::durationSeconds(text);
        return true;
    }
    return true;
}

bool handleChannelElement(QXmlStreamReader& xml, PodcastShow& show) {
    const QStringView name = xml.name();
    if (name == u"title") return readText(xml, show.title);
    if (name == u"description") return readText(xml, show.description);
    if (name == u"summary" && isItunes(xml)) return readText(xml, show.description);
    if (name == u"link") return readText(xml, show.link);
    if (name == u"author" && isItunes(xml)) return readText(xml, show.author);
    if (name == u"image") {
        if (isItunes(xml)) {
            const QString href = xml.attributes().value(QLatin1String("href")).toString();
            // An empty href keeps the artwork address found earlier.
            if (!href.isEmpty()) show.imageUrl = href;
            return true;
        }
        // A plain RSS image: its url child names the artwork; what follows
        // the url is read as channel elements again.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"url") return readText(xml, show.imageUrl);
            if (xml.isEndElement() && xml.name() == u"image") return true;
        }
        return !xml.hasError();
    }
    return true;
}

}  // namespace

PodcastShow PodcastRss::parse(const QByteArray& body, const QString& feedUrl) {
    PodcastShow show;
    show.feedUrl = feedUrl;
    QXmlStreamReader xml(body);
    if (xml.atEnd()) return show;
    bool inChannel = false;
    bool inItem = false;
    PodcastEpisode episode;
    while (true) {
        xml.readNext();
        // An item still open at the error is lost, because episodes are appended only at their end
        // tag.
        if (xml.hasError()) break;
        if (xml.isStartElement()) {
            const QStringView name = xml.name();
            bool go = true;
            if (name == u"channel") {
                inChannel = true;
            } else if (name == u"item") {
                // Starts from a blank episode, so a field this item lacks does not keep the
                // previous item's value.
                episode = PodcastEpisode();
                inItem = true;
            } else if (inItem) {
                // Tested before the channel: an item normally lies inside one, and its title must
                // not replace the show's.
                go = handleItemElement(xml, episode);
            } else if (inChannel) {
                go = handleChannelElement(xml, show);
            }
            if (!go) break;
        } else if (xml.isEndElement()) {
            if (xml.name() == u"item") {
                if (!episode.enclosureUrl.isEmpty()) {
                    // Downloads are keyed by guid, so the episode needs one that is not empty.
                    if (episode.guid.isEmpty()) episode.guid = episode.enclosureUrl;
                    show.episodes.append(episode);
                }
                inItem = false;
            } else if (xml.name() == u"channel") {
                inChannel = false;
            }
        }
        if (xml.atEnd()) break;
    }
    return show;
}

qint32 PodcastRss::durationSeconds(const QString& text) {
    if (text.isEmpty()) return 0;
    bool ok = false;
    const int whole = text.toInt(&ok, 10);
    if (ok) return whole;
    // Empty parts are kept so that ":30" still counts as two parts and gives 30. Any count other
    // than two or three, as in "1:2:3:4", gives 0.
    const QStringList parts = text.split(u':', Qt::KeepEmptyParts);
    if (parts.size() != 2 && parts.size() != 3) return 0;
    // h*3600 + m*60 + s or m*60 + s, in 64 bits: the hours of a hostile feed
    // must not overflow.
    qint64 total = 0;
    // "1:02:03" runs 1, then 1 * 60 + 2 = 62, then 62 * 60 + 3 = 3723.
    for (const QString& part : parts) total = total * 60 + part.toInt(nullptr, 10);
    total = qBound(qint64(std::numeric_limits<qint32>::min()), total, qint64(std::numeric_limits<qint32>::max()));
    return qint32(total);
}

}  // namespace qln
