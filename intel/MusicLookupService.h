#pragma once

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include "platform/PictureWorkers.h"

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace qln {

// Gathers facts about the playing track for the track intel panel: the
// recording and the artist's albums from MusicBrainz, an introduction from
// Wikipedia, lyrics, and covers from the Cover Art Archive, iTunes and
// Deezer. The first five requests go out together; each finding is emitted as
// it arrives, and lookupComplete follows once every started step (follow-ups
// included) has answered, failed or timed out.
//
// A new lookup or cancel abandons the running one: its replies still arrive
// but emit nothing and leave the count alone. Addresses and the time limit
// come from MusicWebConfig.
//
// Threads: GUI thread only. Covers are decoded on a thread of the service's
// own (ArtImage, within its bound) and come back to the GUI thread ready to
// show; a decode of an abandoned look-up is stopped.
class MusicLookupService : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxBioLength = 1200;

    explicit MusicLookupService(QObject* parent = nullptr);

    void lookup(const QString& title, const QString& artist);
    void cancel();
    int pendingLookupCount() const { return pendingLookups; }

    // An introduction as emitted: over 1200 characters it is cut, at the last
    // blank when that lies past 900, and "..." follows.
    static QString shortenBio(const QString& text);

signals:
    void lookupStarted();
    void trackInfoReady(QString title, QString artist, QString album, int year, QString recording_mbid);
    void artistBioReady(QString artist, QString bio);
    void lyricsReady(QString lyrics);
    void coverArtReady(QPixmap pixmap);
    void discographyReady(QStringList albums);
    void lookupFailed(QString source, QString reason);
    void lookupComplete();

private:
    // Sends a request of the current look-up; the handler runs only while
    // that look-up is still the current one.
    template <typename Handler>
    void send(const QUrl& url, qint64 maxBytes, Handler handler);
    void finishStep();

    void searchRecording(const QString& title, const QString& artist);
    void fetchAlbums(const QString& artistMbid);
    void fetchArtistBio(const QString& artist);
    void fetchLyrics(const QString& title, const QString& artist);
    void searchItunesArtwork(const QString& title, const QString& artist);
    void searchDeezerArtwork(const QString& title, const QString& artist);
    void fetchReleaseCover(const QString& releaseMbid);
    void downloadCover(const QUrl& url);

    void onRecordingReply(QNetworkReply* reply, const QString& artist);
    void onAlbumsReply(QNetworkReply* reply);
    void onArtistBioReply(QNetworkReply* reply, const QString& artist);
    void onLyricsReply(QNetworkReply* reply);
    // iTunes and Deezer: download the artwork the answer names, if any.
    void onArtworkSearchReply(QNetworkReply* reply, bool itunes);
    void onCoverDownloaded(QNetworkReply* reply);
    void onCoverDecoded(QImage cover, int decodedFor);

    QNetworkAccessManager* manager;
    int generation = 0;
    int pendingLookups = 0;
    PictureWorkers covers{this, "qln-lookup-art"};
};

}  // namespace qln
