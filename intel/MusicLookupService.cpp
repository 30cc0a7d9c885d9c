/*
 * Looks up one track at several web services at once: MusicBrainz, Wikipedia, a lyrics service,
 * and iTunes and Deezer for artwork. A MusicBrainz hit can add two more steps, the release cover
 * and the artist's albums. Steps announce their results by signal and end in finishStep(), which
 * counts pendingLookups down and reports completion at zero. A generation number ties replies and
 * decoded pictures to their lookup, so those of a replaced or cancelled one change neither the
 * results nor the counter.
 */
#include "intel/MusicLookupService.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <algorithm>

#include "intel/MusicWebConfig.h"
#include "intel/MusicWebRequest.h"
#include "platform/ArtImage.h"

namespace qln {

namespace {

// shortenBio() ends the text at a blank only when that blank lies beyond this index; an earlier
// one would throw away too much text.
constexpr int kBioCutBlankAfter = 900;

// Takes the first four characters: "1997-05-21" gives 1997. A shorter date, or one that does not
// start with a number, gives 0, which the callers treat as unknown.
int yearOf(const QString& date) {
    return date.size() >= 4 ? date.left(4).toInt() : 0;
}

}  // namespace

MusicLookupService::MusicLookupService(QObject* parent) : QObject(parent), manager(new QNetworkAccessManager(this)) {
    // Follows redirects, but not from https down to http.
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void MusicLookupService::lookup(const QString& title, const QString& artist) {
    // Raised before anything is sent, so that replies to the previous lookup no longer match and
    // cannot count down the new counter.
    ++generation;
    covers.dropAll();
    // One for each of the five calls below, set before the first of them. The number must follow
    // the calls: too low announces completion early, too high never does.
    pendingLookups = 5;
    emit lookupStarted();
    searchRecording(title, artist);
    fetchArtistBio(artist);
    fetchLyrics(title, artist);
    searchItunesArtwork(title, artist);
    searchDeezerArtwork(title, artist);
}

void MusicLookupService::cancel() {
    // Requests already sent are not aborted; their replies still arrive and are deleted, but their
    // handlers do not run. No lookupComplete follows a cancel.
    ++generation;
    covers.dropAll();
    pendingLookups = 0;
}

// The way out for each request of this service: it adds the time limit, the size cap and the
// generation check. A handler runs at most once and has to see that its step ends in exactly one
// finishStep(), or the lookup would finish early or never.
template <typename Handler>
void MusicLookupService::send(const QUrl& url, qint64 maxBytes, Handler handler) {
    QNetworkReply* reply = manager->get(MusicWebRequest::request(url, MusicWebConfig::current().lookupTimeoutMs));
    MusicWebRequest::capBody(reply, maxBytes);
    // Copied when the request is sent; comparing it with the member on arrival shows whether the
    // lookup is still the same.
    const int captured = generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, captured, handler] {
        // Runs for outdated replies too, which would otherwise pile up. The deletion is deferred
        // because the reply is still emitting its signal.
        reply->deleteLater();
        if (captured == generation) handler(reply);
    });
}

// A step that starts further steps must add them to the counter before it calls this. If the
// recording search is the last one open, the counter goes from 1 to 3 with its two follow-ups and
// then to 2, so completion waits for both.
void MusicLookupService::finishStep() {
    --pendingLookups;
    if (pendingLookups <= 0) {
        pendingLookups = 0;
        emit lookupComplete();
    }
}

// Cuts at the last blank within the limit, and drops that blank, if it lies beyond index 900;
// otherwise the cut stays at kMaxBioLength, even inside a word. The dots come on top, so the
// result can be three characters longer than the limit.
QString MusicLookupService::shortenBio(const QString& text) {
    if (text.size() <= kMaxBioLength) return text;
    QString cut = text.left(kMaxBioLength);
    const int blank = int(cut.lastIndexOf(u' '));
    if (blank > kBioCutBlankAfter) cut.truncate(blank);
    return cut + QLatin1String("...");
}

void MusicLookupService::searchRecording(const QString& title, const QString& artist) {
    // Both texts are filled in by a single arg() call, so a title that contains "%2" is not taken
    // for a placeholder.
    const QString query =
        QStringLiteral("recording:\"%1\" AND artist:\"%2\"")
            .arg(MusicWebRequest::phraseText(title.trimmed()), MusicWebRequest::phraseText(artist.trimmed()));
    send(MusicWebRequest::url(MusicWebConfig::current().musicBrainz, QStringLiteral("/ws/2/recording/"),
                              {{"query", query}, {"limit", "5"}, {"fmt", "json"}}),
         MusicWebRequest::kMaxJsonBytes, [this, artist](QNetworkReply* reply) { onRecordingReply(reply, artist); });
}

// Ends its own step on each path, and on success only after the follow-up steps have been counted.
void MusicLookupService::onRecordingReply(QNetworkReply* reply, const QString& artist) {
    QByteArray body;
    switch (MusicWebRequest::read(reply, MusicWebRequest::kMaxJsonBytes, &body)) {
        case MusicWebRequest::Outcome::NetworkError:
            emit lookupFailed(QStringLiteral("musicbrainz"), reply->errorString());
            finishStep();
            return;
        case MusicWebRequest::Outcome::TooLarge:
            emit lookupFailed(QStringLiteral("musicbrainz"), QStringLiteral("Response too large (>1 MB)"));
            finishStep();
            return;
        case MusicWebRequest::Outcome::Ok:
            break;
    }
    // A body without such an array gives an empty one, so an unusable answer is reported like a
    // search without hits.
    const QJsonArray recordings = MusicWebRequest::jsonObject(body).value(QLatin1String("recordings")).toArray();
    if (recordings.isEmpty()) {
        emit lookupFailed(QStringLiteral("musicbrainz"), QStringLiteral("No recordings found"));
        finishStep();
        return;
    }
    const QJsonObject recording = recordings.first().toObject();
    const QString recordingId = recording.value(QLatin1String("id")).toString();
    const QJsonArray credits = recording.value(QLatin1String("artist-credit")).toArray();
    // Only the first credited artist is used for the album list. Qt answers absent members with
    // empty objects and strings, so a gap anywhere in the chain ends in an empty id and no album
    // request.
    const QString artistId = credits.isEmpty() ? QString()
                                               : credits.first()
                                                     .toObject()
                                                     .value(QLatin1String("artist"))
                                                     .toObject()
                                                     .value(QLatin1String("id"))
                                                     .toString();
    const QJsonArray releases = recording.value(QLatin1String("releases")).toArray();
    const QJsonObject release = releases.isEmpty() ? QJsonObject() : releases.first().toObject();
    const QString releaseId = release.value(QLatin1String("id")).toString();
    // The artist is the name that was asked for, not the one in the answer. Without a release the
    // album title is empty and the year 0.
    emit trackInfoReady(recording.value(QLatin1String("title")).toString(), artist,
                        release.value(QLatin1String("title")).toString(),
                        yearOf(release.value(QLatin1String("date")).toString()), recordingId);
    // Counted before the request and before this step's own finishStep(), so the counter cannot
    // reach zero in between.
    if (!releaseId.isEmpty()) {
        ++pendingLookups;
        fetchReleaseCover(releaseId);
    }
    if (!artistId.isEmpty()) {
        ++pendingLookups;
        fetchAlbums(artistId);
    }
    finishStep();
}

void MusicLookupService::fetchAlbums(const QString& artistMbid) {
    send(MusicWebRequest::url(MusicWebConfig::current().musicBrainz, QStringLiteral("/ws/2/release-group/"),
                              {{"artist", artistMbid}, {"type", "album"}, {"limit", "25"}, {"fmt", "json"}}),
         MusicWebRequest::kMaxJsonBytes, [this](QNetworkReply* reply) { onAlbumsReply(reply); });
}

void MusicLookupService::onAlbumsReply(QNetworkReply* reply) {
    QByteArray body;
    // A failed or oversized answer is not announced through lookupFailed; the step just ends
    // without a discography.
    if (MusicWebRequest::read(reply, MusicWebRequest::kMaxJsonBytes, &body) == MusicWebRequest::Outcome::Ok) {
        QList<QPair<QString, int>> albums;
        for (const QJsonValue& value :
             MusicWebRequest::jsonObject(body).value(QLatin1String("release-groups")).toArray()) {
            const QJsonObject group = value.toObject();
            const QString title = group.value(QLatin1String("title")).toString();
            if (!title.isEmpty())
                albums.append({title, yearOf(group.value(QLatin1String("first-release-date")).toString())});
        }
        // Newest first. Albums without a known year carry 0 and sink to the end, and the stable
        // sort keeps the server's order within a year.
        std::stable_sort(albums.begin(), albums.end(), [](const QPair<QString, int>& a, const QPair<QString, int>& b) {
            return a.second > b.second;
        });
        // A title with the year 1999 becomes "Title (1999)"; with year 0 the title stands alone.
        QStringList list;
        for (const auto& album : albums)
            list << (album.second > 0 ? QStringLiteral("%1 (%2)").arg(album.first, QString::number(album.second))
                                      : album.first);
        if (!list.isEmpty()) emit discographyReady(list);
    }
    finishStep();
}

// The name is used as an article title, not as a search term; the redirects option lets an
// alternative spelling lead to its article. The other options ask for the introduction as plain
// text.
void MusicLookupService::fetchArtistBio(const QString& artist) {
    send(MusicWebRequest::url(MusicWebConfig::current().wikipedia, QStringLiteral("/w/api.php"),
                              {{"action", "query"},
                               {"titles", artist},
                               {"prop", "extracts"},
                               {"exintro", "1"},
                               {"explaintext", "1"},
                               {"redirects", "1"},
                               {"format", "json"}}),
         MusicWebRequest::kMaxJsonBytes, [this, artist](QNetworkReply* reply) { onArtistBioReply(reply, artist); });
}

void MusicLookupService::onArtistBioReply(QNetworkReply* reply, const QString& artist) {
    QByteArray body;
    switch (MusicWebRequest::read(reply, MusicWebRequest::kMaxJsonBytes, &body)) {
        case MusicWebRequest::Outcome::NetworkError:
            emit lookupFailed(QStringLiteral("wikipedia"), reply->errorString());
            finishStep();
            return;
        case MusicWebRequest::Outcome::TooLarge:
            emit lookupFailed(QStringLiteral("wikipedia"), QStringLiteral("Response too large (>1 MB)"));
            finishStep();
            return;
        case MusicWebRequest::Outcome::Ok:
            break;
    }
    // An empty extract is treated as a missing article, so artistBioReady is not emitted with an
    // empty text.
    const QString text = MusicWebRequest::wikipediaExtract(MusicWebRequest::jsonObject(body));
    if (text.isEmpty())
        emit lookupFailed(QStringLiteral("wikipedia"), QStringLiteral("No article found"));
    else
        emit artistBioReady(artist, shortenBio(text));
    finishStep();
}

void MusicLookupService::fetchLyrics(const QString& title, const QString& artist) {
    // Artist and title are one path segment each, so a slash inside them must be encoded: "a/b"
    // becomes "a%2Fb".
    const QByteArray path =
        "/v1/" + QUrl::toPercentEncoding(artist.trimmed()) + '/' + QUrl::toPercentEncoding(title.trimmed());
    // fromEncoded() takes the bytes as already encoded, which keeps the percent signs from being
    // encoded a second time.
    const QUrl url = QUrl::fromEncoded(MusicWebConfig::current().lyrics.toUtf8() + path);
    send(url, MusicWebRequest::kMaxJsonBytes, [this](QNetworkReply* reply) { onLyricsReply(reply); });
}

void MusicLookupService::onLyricsReply(QNetworkReply* reply) {
    QByteArray body;
    switch (MusicWebRequest::read(reply, MusicWebRequest::kMaxJsonBytes, &body)) {
        case MusicWebRequest::Outcome::NetworkError:
            emit lookupFailed(QStringLiteral("lyrics"), reply->errorString());
            finishStep();
            return;
        case MusicWebRequest::Outcome::TooLarge:
            emit lookupFailed(QStringLiteral("lyrics"), QStringLiteral("Response too large (>1 MB)"));
            finishStep();
            return;
        case MusicWebRequest::Outcome::Ok:
            break;
    }
    const QJsonObject answer = MusicWebRequest::jsonObject(body);
    // An answer that arrives without a network error can still carry an error member. Going
    // through a variant also turns a number or boolean there into text.
    if (answer.contains(QLatin1String("error"))) {
        emit lookupFailed(QStringLiteral("lyrics"), answer.value(QLatin1String("error")).toVariant().toString());
    } else {
        const QString lyrics = answer.value(QLatin1String("lyrics")).toString().trimmed();
        // An absent member and one of white space alone both end up empty here and count as a
        // failure.
        if (lyrics.isEmpty())
            emit lookupFailed(QStringLiteral("lyrics"), QStringLiteral("Empty lyrics response"));
        else
            emit lyricsReady(lyrics);
    }
    finishStep();
}

void MusicLookupService::searchItunesArtwork(const QString& title, const QString& artist) {
    // The search term is free text, artist and title joined by a blank, unlike the quoted fields
    // of the Deezer query.
    send(MusicWebRequest::url(MusicWebConfig::current().itunes, QStringLiteral("/search"),
                              {{"term", artist.trimmed() + u' ' + title.trimmed()},
                               {"media", "music"},
                               {"entity", "song"},
                               {"limit", "5"}}),
         MusicWebRequest::kMaxJsonBytes, [this](QNetworkReply* reply) { onArtworkSearchReply(reply, true); });
}

void MusicLookupService::searchDeezerArtwork(const QString& title, const QString& artist) {
    const QString query =
        QStringLiteral("artist:\"%1\" track:\"%2\"")
            .arg(MusicWebRequest::phraseText(artist.trimmed()), MusicWebRequest::phraseText(title.trimmed()));
    send(MusicWebRequest::url(MusicWebConfig::current().deezer, QStringLiteral("/search"),
                              {{"q", query}, {"limit", "5"}}),
         MusicWebRequest::kMaxJsonBytes, [this](QNetworkReply* reply) { onArtworkSearchReply(reply, false); });
}

// Serves both artwork searches, which differ only in where the first hit keeps its picture
// address. A failure or a search without hits leaves the address empty and ends the step without a
// message.
void MusicLookupService::onArtworkSearchReply(QNetworkReply* reply, bool itunes) {
    QByteArray body;
    QString address;
    if (MusicWebRequest::read(reply, MusicWebRequest::kMaxJsonBytes, &body) == MusicWebRequest::Outcome::Ok) {
        const QJsonObject answer = MusicWebRequest::jsonObject(body);
        if (itunes) {
            const QJsonArray results = answer.value(QLatin1String("results")).toArray();
            if (!results.isEmpty()) {
                address = results.first().toObject().value(QLatin1String("artworkUrl100")).toString();
                // The size is part of the picture's address, so replacing it asks for a larger
                // version; an address without this text stays as it is.
                address.replace(QLatin1String("100x100bb"), QLatin1String("600x600bb"));
            }
        } else {
            const QJsonArray data = answer.value(QLatin1String("data")).toArray();
            if (!data.isEmpty())
                address = data.first()
                              .toObject()
                              .value(QLatin1String("album"))
                              .toObject()
                              .value(QLatin1String("cover_big"))
                              .toString();
        }
    }
    // The address comes from a peer: only web addresses are fetched.
    const QUrl url(address);
    if (address.isEmpty() || !MusicWebRequest::isWebUrl(url)) {
        finishStep();
        return;
    }
    // The step is not over yet: its place in the counter passes to the download, which ends it.
    downloadCover(url);
}

void MusicLookupService::fetchReleaseCover(const QString& releaseMbid) {
    downloadCover(QUrl(MusicWebConfig::current().coverArtArchive +
                       QStringLiteral("/release/%1/front-250").arg(MusicWebRequest::pathSegment(releaseMbid))));
}

// Shared by the two artwork searches and the release cover, so one lookup can emit coverArtReady
// up to three times. Each call takes over one place in the counter.
void MusicLookupService::downloadCover(const QUrl& url) {
    send(url, MusicWebRequest::kMaxImageBytes, [this](QNetworkReply* reply) { onCoverDownloaded(reply); });
}

void MusicLookupService::onCoverDownloaded(QNetworkReply* reply) {
    QByteArray body;
    if (MusicWebRequest::read(reply, MusicWebRequest::kMaxImageBytes, &body) != MusicWebRequest::Outcome::Ok) {
        finishStep();
        return;
    }
    const QString source = reply->url().toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    // The job gets its own copies of the body, the source and the generation. The reply may be
    // gone by the time it runs, and the member may have moved on to another lookup.
    covers.post([this, body, source, decodedFor = generation](const std::atomic<bool>& stop,
                                                              const PictureWorkers::Deliver& deliver) {
        QImage cover = ArtImage::decode(body, QSize(), source, false, &stop);
        // A pixmap takes a picture of its own format as it is: converted
        // here, a large cover costs the GUI thread no copy.
        ArtImage::toPixmapFormat(cover);
        // Only the image is handed over: a QPixmap belongs to the GUI thread, so onCoverDecoded()
        // creates it.
        deliver(
            [this, cover = std::move(cover), decodedFor]() mutable { onCoverDecoded(std::move(cover), decodedFor); });
    });
}

void MusicLookupService::onCoverDecoded(QImage cover, int decodedFor) {
    // A picture of an earlier lookup must not reach finishStep(), as the counter now belongs to
    // another lookup.
    if (decodedFor != generation) return;
    // A picture that could not be decoded is null and is skipped, but its step still has to end.
    if (!cover.isNull()) emit coverArtReady(QPixmap::fromImage(std::move(cover)));
    finishStep();
}

}  // namespace qln
