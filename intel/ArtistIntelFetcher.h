#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "intel/ArtistIntelData.h"

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

namespace qln {

class AiService;

// Gathers what the artist intel dialog shows about one artist: a MusicBrainz
// search, the artist's detail and release groups page by page (requests
// spaced as MusicBrainz asks), then the Wikipedia extract and up to six
// Cover Art Archive fronts together, and at the end an AI report written from
// all of it. Each step announces its result as soon as it has it; everything
// also accumulates in data().
//
// A new fetch or cancel abandons the running one: its replies, timers and AI
// events still arrive but change nothing (a generation counter). Requests are
// not aborted. Addresses and time limits come from MusicWebConfig.
//
// Threads: GUI thread only.
class ArtistIntelFetcher : public QObject {
    Q_OBJECT
public:
    explicit ArtistIntelFetcher(QObject* parent = nullptr);

    // The service the report step uses (not owned; may be null).
    void setAiService(AiService* service);
    void fetch(const QString& artistName);
    void cancel();
    const ArtistIntelData& data() const { return intel; }

    // The report's user prompt, built from data() (or from any record).
    QString buildReportPrompt() const { return buildReportPrompt(intel); }
    static QString buildReportPrompt(const ArtistIntelData& intel);
    static QString reportSystemPrompt();

signals:
    void fetchStarted(QString artist);
    void fetchStatus(QString message);
    void artistFoundInMb(QString mbid, QString type, QString country);
    void membersReady(QStringList members);
    void discographyReady(QList<qln::ArtistIntelData::ReleaseGroup> releases);
    void biographyReady(QString bio);
    void imagesReady(QStringList urls);
    void aiTokenReady(QString token);
    void aiReportReady(QString full_report);
    void aiError(QString error);
    void fetchFailed(QString reason);

private:
    QNetworkReply* get(const QUrl& url);
    // Runs `step` after the MusicBrainz spacing unless the run changed meanwhile.
    void afterSpacing(void (ArtistIntelFetcher::*step)());

    void searchArtist();
    void fetchArtistDetail();
    void fetchFirstReleaseGroups() { fetchReleaseGroups(0); }
    void fetchReleaseGroups(int offset);
    void fetchBiography();
    void fetchCoverArt(int index);

    void onSearchReply(QNetworkReply* reply);
    void onDetailReply(QNetworkReply* reply);
    void onReleaseGroupsReply(QNetworkReply* reply, int offset);
    void onBiographyReply(QNetworkReply* reply);
    void onCoverReply(QNetworkReply* reply, int index);
    void publishDiscography();
    void coverLookupDone();
    void collectImages();
    // Starts the report once both the biography and the cover steps are over.
    void maybeStartReport();

    // Report (ArtistIntelReport.cpp).
    void requestAiReport();
    void onAiToken(int requestId, const QString& token);
    void onAiResponse(int requestId, const QString& text);
    void onAiError(int requestId, const QString& error);

    QNetworkAccessManager* manager;
    QPointer<AiService> aiService;
    int generation = 0;
    int aiRequestId = -1;
    ArtistIntelData intel;
    QList<ArtistIntelData::ReleaseGroup> collectedReleaseGroups;
    int releaseGroupTotal = 0;
    int pendingCoverArt = 0;
    bool biographyDone = false;
    bool reportStarted = false;
};

}  // namespace qln
