/*
 * Gathers facts about one artist from MusicBrainz, Wikipedia and the Cover Art Archive by a chain
 * of asynchronous requests, then starts an AI report. Artist search, detail and release-group
 * pages run one after another, spaced by timers; the biography and the cover lookups then run side
 * by side and meet again in maybeStartReport. Each reply fills the shared intel record and starts
 * the next step. A generation counter ties every timer and reply to the fetch that started it, so
 * leftovers of an earlier fetch are dropped. A failed search ends the chain with fetchFailed,
 * while the later lookups carry on with whatever has been gathered.
 */
#include "intel/ArtistIntelFetcher.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "intel/MusicWebConfig.h"
#include "intel/MusicWebRequest.h"

namespace qln {

namespace {

constexpr int kPageSize = 100;
// Tested between pages against the next offset: with full pages of 100 the fifth one brings the
// offset to 500 and no sixth is asked for.
constexpr int kMaxReleaseGroups = 500;
constexpr int kMaxCovers = 6;

// Takes the year from a date such as "1973-03-01", giving "1973". Shorter text comes back whole,
// and empty text stays empty.
QString firstFour(const QString& text) {
    return text.left(4);
}

// The page title of a Wikipedia address: the path after "/wiki/", decoded,
// so that titles holding a slash ("AC/DC") stay whole.
QString wikipediaTitle(const QString& resource) {
    const QUrl url(resource);
    // Decoding comes before the search for "/wiki/", so a path "/wiki/Bj%C3%B6rk" yields "Björk".
    const QString path = url.path(QUrl::FullyDecoded);
    const int wiki = path.indexOf(QLatin1String("/wiki/"));
    if (wiki >= 0) return path.mid(wiki + 6);
    const int slash = resource.lastIndexOf(u'/');
    // Without "/wiki/" the last segment is used, decoded by hand because it is cut from the raw
    // text; with no slash at all the title is empty.
    return slash >= 0 ? QUrl::fromPercentEncoding(resource.mid(slash + 1).toUtf8()) : QString();
}

}  // namespace

ArtistIntelFetcher::ArtistIntelFetcher(QObject* parent) : QObject(parent), manager(new QNetworkAccessManager(this)) {
    // Registered under its full name so that a signal carrying the list can also cross a queued
    // connection.
    qRegisterMetaType<QList<qln::ArtistIntelData::ReleaseGroup>>("QList<qln::ArtistIntelData::ReleaseGroup>");
    // Redirects are followed except from https to http. Cover lookups depend on this, since the
    // address they keep is the one reached at the end.
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Starts over for a new name. The generation moves on first, which makes replies and timers of a
// running fetch stale, and then all state that the steps add to or test is reset before the search
// goes out.
void ArtistIntelFetcher::fetch(const QString& artistName) {
    ++generation;
    pendingCoverArt = 0;
    aiRequestId = -1;
    intel = ArtistIntelData();
    intel.artist = artistName.trimmed();
    collectedReleaseGroups.clear();
    releaseGroupTotal = 0;
    biographyDone = false;
    reportStarted = false;
    emit fetchStarted(intel.artist);
    emit fetchStatus(QStringLiteral("Searching MusicBrainz for artist..."));
    searchArtist();
}

// Requests already sent are not aborted. They run to their end, find that the generation has
// changed, and are freed without being read.
void ArtistIntelFetcher::cancel() {
    ++generation;
    pendingCoverArt = 0;
    aiRequestId = -1;
}

// Gives every lookup the same timeout and body cap. The caller connects to finished and has to
// release the reply there.
QNetworkReply* ArtistIntelFetcher::get(const QUrl& url) {
    QNetworkReply* reply = manager->get(MusicWebRequest::request(url, MusicWebConfig::current().artistIntelTimeoutMs));
    MusicWebRequest::capBody(reply, MusicWebRequest::kMaxJsonBytes);
    return reply;
}

// Runs a step after the pause kept between MusicBrainz requests. The generation is captured now
// and compared when the timer fires, so a cancel or a new fetch during the pause stops the step.
void ArtistIntelFetcher::afterSpacing(void (ArtistIntelFetcher::*step)()) {
    const int captured = generation;
    QTimer::singleShot(MusicWebConfig::current().musicBrainzSpacingMs, Qt::PreciseTimer, this, [this, captured, step] {
        if (captured == generation) (this->*step)();
    });
}

void ArtistIntelFetcher::searchArtist() {
    const QString query = QStringLiteral("artist:\"%1\"").arg(MusicWebRequest::phraseText(intel.artist));
    QNetworkReply* reply =
        get(MusicWebRequest::url(MusicWebConfig::current().musicBrainz, QStringLiteral("/ws/2/artist/"),
                                 {{"query", query}, {"limit", "5"}, {"fmt", "json"}}));
    const int captured = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, captured] {
        // Released before the generation test so that stale replies are freed too. The deletion
        // waits for the event loop, so the handler can still read the reply.
        reply->deleteLater();
        if (captured == generation) onSearchReply(reply);
    });
}

void ArtistIntelFetcher::onSearchReply(QNetworkReply* reply) {
    QByteArray body;
    switch (MusicWebRequest::read(reply, MusicWebRequest::kMaxJsonBytes, &body)) {
        case MusicWebRequest::Outcome::NetworkError:
            emit fetchFailed(QStringLiteral("MusicBrainz search failed: %1").arg(reply->errorString()));
            return;
        case MusicWebRequest::Outcome::TooLarge:
            emit fetchFailed(QStringLiteral("MusicBrainz response too large (>1 MB)"));
            return;
        case MusicWebRequest::Outcome::Ok:
            break;
    }
    const QJsonArray artists = MusicWebRequest::jsonObject(body).value(QLatin1String("artists")).toArray();
    // With no match there is no id to look up, so detail, discography and covers are skipped. No
    // covers are pending then, and the report waits for the biography alone.
    if (artists.isEmpty()) {
        emit fetchStatus(QStringLiteral("Artist not in MusicBrainz — fetching Wikipedia..."));
        fetchBiography();
        return;
    }
    const QJsonObject hit = artists.first().toObject();
    intel.mbid = hit.value(QLatin1String("id")).toString();
    intel.country = hit.value(QLatin1String("country")).toString();
    intel.origin = hit.value(QLatin1String("begin-area")).toObject().value(QLatin1String("name")).toString();
    // The place where the artist began is preferred; the general area stands in when that is
    // missing.
    if (intel.origin.isEmpty())
        intel.origin = hit.value(QLatin1String("area")).toObject().value(QLatin1String("name")).toString();
    const QJsonObject lifeSpan = hit.value(QLatin1String("life-span")).toObject();
    intel.formed = firstFour(lifeSpan.value(QLatin1String("begin")).toString());
    if (lifeSpan.value(QLatin1String("ended")).toBool())
        intel.disbanded = firstFour(lifeSpan.value(QLatin1String("end")).toString());
    intel.type = hit.value(QLatin1String("type")).toString();
    intel.gender = hit.value(QLatin1String("gender")).toString();
    for (const QJsonValue& tag : hit.value(QLatin1String("tags")).toArray())
        intel.tags << tag.toObject().value(QLatin1String("name")).toString();
    emit artistFoundInMb(intel.mbid, intel.type, intel.country);
    emit fetchStatus(QStringLiteral("Found in MusicBrainz — fetching artist detail..."));
    afterSpacing(&ArtistIntelFetcher::fetchArtistDetail);
}

void ArtistIntelFetcher::fetchArtistDetail() {
    // The includes are separated by blanks, which is what the service reads
    // the "+" of "artist-rels+url-rels+tags" in a query as.
    QNetworkReply* reply =
        get(MusicWebRequest::url(MusicWebConfig::current().musicBrainz,
                                 QStringLiteral("/ws/2/artist/") + MusicWebRequest::pathSegment(intel.mbid),
                                 {{"inc", "artist-rels url-rels tags"}, {"fmt", "json"}}));
    const int captured = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, captured] {
        reply->deleteLater();
        if (captured == generation) onDetailReply(reply);
    });
}

// A failed or oversized answer costs only the members and the links: the chain goes on to the
// discography either way.
void ArtistIntelFetcher::onDetailReply(QNetworkReply* reply) {
    QByteArray body;
    const MusicWebRequest::Outcome outcome = MusicWebRequest::read(reply, MusicWebRequest::kMaxJsonBytes, &body);
    if (outcome == MusicWebRequest::Outcome::TooLarge)
        qDebug().noquote() << "[ArtistIntelFetcher] Artist detail response too large (>1 MB), skipping";
    if (outcome == MusicWebRequest::Outcome::Ok) {
        QStringList members;
        const QJsonArray relations = MusicWebRequest::jsonObject(body).value(QLatin1String("relations")).toArray();
        for (const QJsonValue& value : relations) {
            const QJsonObject relation = value.toObject();
            const QString type = relation.value(QLatin1String("type")).toString();
            const QString resource =
                relation.value(QLatin1String("url")).toObject().value(QLatin1String("resource")).toString();
            if (type == u"member of band" || type == u"collaboration") {
                QString name =
                    relation.value(QLatin1String("artist")).toObject().value(QLatin1String("name")).toString();
                QStringList attributes;
                for (const QJsonValue& attribute : relation.value(QLatin1String("attributes")).toArray())
                    attributes << attribute.toString();
                // Attributes follow the name in brackets, for example "Name (guitar, vocals)".
                if (!attributes.isEmpty()) name += QStringLiteral(" (%1)").arg(attributes.join(QLatin1String(", ")));
                if (!name.isEmpty()) members << name;
            }
            // The slash test keeps a resource that holds no title from overwriting one already
            // found. With several Wikipedia relations the last one wins.
            if (type == u"wikipedia" && resource.contains(u'/')) intel.biography = wikipediaTitle(resource);
            if (type == u"official homepage") intel.officialWebsite = resource;
        }
        if (!members.isEmpty()) {
            intel.members = members;
            emit membersReady(members);
        }
    }
    emit fetchStatus(QStringLiteral("Fetching discography..."));
    afterSpacing(&ArtistIntelFetcher::fetchFirstReleaseGroups);
}

void ArtistIntelFetcher::fetchReleaseGroups(int offset) {
    QNetworkReply* reply =
        get(MusicWebRequest::url(MusicWebConfig::current().musicBrainz, QStringLiteral("/ws/2/release-group/"),
                                 {{"artist", intel.mbid},
                                  {"limit", QString::number(kPageSize)},
                                  {"offset", QString::number(offset)},
                                  {"fmt", "json"}}));
    const int captured = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, captured, offset] {
        reply->deleteLater();
        if (captured == generation) onReleaseGroupsReply(reply, offset);
    });
}

// Adds one page to the collected groups and either asks for the next or publishes. If a page
// fails, the groups from the earlier pages are still published.
void ArtistIntelFetcher::onReleaseGroupsReply(QNetworkReply* reply, int offset) {
    QByteArray body;
    const MusicWebRequest::Outcome outcome = MusicWebRequest::read(reply, MusicWebRequest::kMaxJsonBytes, &body);
    if (outcome == MusicWebRequest::Outcome::TooLarge)
        qDebug().noquote() << "[ArtistIntelFetcher] Release-group response too large (>1 MB)";
    if (outcome == MusicWebRequest::Outcome::Ok) {
        const QJsonObject page = MusicWebRequest::jsonObject(body);
        releaseGroupTotal = page.value(QLatin1String("release-group-count")).toInt();
        const QJsonArray groups = page.value(QLatin1String("release-groups")).toArray();
        for (const QJsonValue& value : groups) {
            const QJsonObject object = value.toObject();
            ArtistIntelData::ReleaseGroup group;
            group.title = object.value(QLatin1String("title")).toString();
            group.year = firstFour(object.value(QLatin1String("first-release-date")).toString());
            group.type = object.value(QLatin1String("primary-type")).toString();
            group.mbid = object.value(QLatin1String("id")).toString();
            collectedReleaseGroups << group;
        }
        // The offset advances by what really arrived. With a total of 230 the pages start at 0,
        // 100 and 200, and the next offset of 230 ends the loop. An empty page also ends it, as
        // the offset would otherwise stay the same and be requested forever.
        const int next = offset + int(groups.size());
        if (next < releaseGroupTotal && next < kMaxReleaseGroups && !groups.isEmpty()) {
            emit fetchStatus(QStringLiteral("Fetching discography (%1/%2)...").arg(next).arg(releaseGroupTotal));
            const int captured = generation;
            // A timer of its own, because afterSpacing takes only steps without an argument and
            // this one needs the offset.
            QTimer::singleShot(MusicWebConfig::current().musicBrainzSpacingMs, Qt::PreciseTimer, this,
                               [this, captured, next] {
                                   if (captured == generation) fetchReleaseGroups(next);
                               });
            return;
        }
    }
    publishDiscography();
}

void ArtistIntelFetcher::publishDiscography() {
    // Years are compared as text, which puts groups without a date first. The stable sort leaves
    // groups of the same year in the order the service sent them.
    std::stable_sort(
        collectedReleaseGroups.begin(), collectedReleaseGroups.end(),
        [](const ArtistIntelData::ReleaseGroup& a, const ArtistIntelData::ReleaseGroup& b) { return a.year < b.year; });
    intel.releaseGroups = collectedReleaseGroups;
    emit discographyReady(intel.releaseGroups);
    emit fetchStatus(QStringLiteral("Fetching biography..."));
    fetchBiography();
    const int covers = std::min<int>(int(intel.releaseGroups.size()), kMaxCovers);
    if (covers > 0) {
        // The full count is set before the first lookup: counting up inside the loop could let an
        // early coverLookupDone reach zero while others are still to be started.
        pendingCoverArt = covers;
        for (int i = 0; i < covers; ++i) fetchCoverArt(i);
    }
}

void ArtistIntelFetcher::fetchBiography() {
    // The linked page title is used when the detail step found one, otherwise the artist's name.
    // The field is then cleared so that a failed lookup does not leave the title standing as the
    // biography.
    const QString title = intel.biography.isEmpty() ? intel.artist : intel.biography;
    intel.biography.clear();
    QNetworkReply* reply = get(MusicWebRequest::url(MusicWebConfig::current().wikipedia, QStringLiteral("/w/api.php"),
                                                    {{"action", "query"},
                                                     {"titles", title},
                                                     {"prop", "extracts"},
                                                     {"explaintext", "1"},
                                                     {"redirects", "1"},
                                                     {"format", "json"}}));
    const int captured = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, captured] {
        reply->deleteLater();
        if (captured == generation) onBiographyReply(reply);
    });
}

void ArtistIntelFetcher::onBiographyReply(QNetworkReply* reply) {
    QByteArray body;
    const MusicWebRequest::Outcome outcome = MusicWebRequest::read(reply, MusicWebRequest::kMaxJsonBytes, &body);
    if (outcome == MusicWebRequest::Outcome::TooLarge)
        qDebug().noquote() << "[ArtistIntelFetcher] Wikipedia response too large (>1 MB)";
    if (outcome == MusicWebRequest::Outcome::Ok) {
        intel.biography = MusicWebRequest::wikipediaExtract(MusicWebRequest::jsonObject(body));
    }
    if (!intel.biography.isEmpty()) emit biographyReady(intel.biography);
    // Set whatever the outcome, since the report waits for this lookup to end and not for it to
    // succeed.
    biographyDone = true;
    maybeStartReport();
}

// The index refers to the sorted list in intel, which keeps its order from here on, so the reply
// can store its result under the same index.
void ArtistIntelFetcher::fetchCoverArt(int index) {
    if (index < 0 || index >= intel.releaseGroups.size()) {
        coverLookupDone();
        return;
    }
    const QString path = QStringLiteral("/release-group/%1/front-250")
                             .arg(MusicWebRequest::pathSegment(intel.releaseGroups.at(index).mbid));
    QNetworkReply* reply = get(MusicWebRequest::url(MusicWebConfig::current().coverArtArchive, path));
    const int captured = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, captured, index] {
        reply->deleteLater();
        if (captured == generation) onCoverReply(reply, index);
    });
}

void ArtistIntelFetcher::onCoverReply(QNetworkReply* reply, int index) {
    // Only the image's address is kept, so a front larger than the cap still
    // counts as found: it is there, at that address.
    const bool found = reply->error() == QNetworkReply::NoError || MusicWebRequest::tooLarge(reply);
    if (found && index < intel.releaseGroups.size())
        intel.releaseGroups[index].coverUrl = reply->url().toString(QUrl::FullyEncoded);
    coverLookupDone();
}

// Runs once for each lookup, whether it found a cover, failed or was never sent; the last one to
// end triggers the collection.
void ArtistIntelFetcher::coverLookupDone() {
    --pendingCoverArt;
    if (pendingCoverArt <= 0) collectImages();
}

// Walks the groups in their sorted order, so the images are listed that way and not in the order
// the replies came. The discography takes in all groups, including those whose cover was never
// looked up.
void ArtistIntelFetcher::collectImages() {
    intel.imageUrls.clear();
    QJsonArray images;
    QJsonArray discography;
    for (const ArtistIntelData::ReleaseGroup& group : intel.releaseGroups) {
        if (!group.coverUrl.isEmpty()) {
            intel.imageUrls << group.coverUrl;
            images.append(group.coverUrl);
        }
        discography.append(
            QJsonObject{{"title", group.title}, {"year", group.year}, {"type", group.type}, {"mbid", group.mbid}});
    }
    if (!intel.imageUrls.isEmpty()) emit imagesReady(intel.imageUrls);
    intel.bandImagesJson = QString::fromUtf8(QJsonDocument(images).toJson(QJsonDocument::Compact));
    intel.discographyJson = QString::fromUtf8(QJsonDocument(discography).toJson(QJsonDocument::Compact));
    maybeStartReport();
}

// Called when the biography ends and when the covers are collected; whichever comes last gets
// through. If the biography ends with two covers pending it returns here, and the call after the
// second cover starts the report. The flag holds it to one report for each fetch.
void ArtistIntelFetcher::maybeStartReport() {
    if (reportStarted || !biographyDone || pendingCoverArt > 0) return;
    reportStarted = true;
    requestAiReport();
}

}  // namespace qln
