#pragma once

#include <QPixmap>
#include <QScrollArea>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "intel/StationWebInfo.h"

class QFrame;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace qln {

class AiService;
class MusicLookupService;
class StationWebFetcher;

// The broadcaster's side panel of facts about what is on air. Track mode
// shows the track's tags and audio line, playlist buttons and sections filled
// by the music look-up service (biography, lyrics, discography); station mode
// shows the station, a web-site button and the stream's now-playing line.
// With a configured AI service, briefings (a cue card, the station's about
// text and intel, the song intel) stream into their own sections; one that
// fails ends its section with a one-line reason.
//
// Every mode change rebuilds the sections from scratch and drops every
// reference to the old ones at once, so late results find no label. Text
// from outside (tags, stream titles, look-up results, AI answers) is shown as
// plain text; the now-playing line is rich text built from escaped parts.
//
// Threads: GUI thread only.
class TrackIntelPanel : public QScrollArea {
    Q_OBJECT
public:
    explicit TrackIntelPanel(QWidget* parent = nullptr);

    void clear();
    void setTrack(const QString& title, const QString& artist, const QString& album, const QString& genre,
                  int bitrateKbps, int sampleRate, int channels, qint64 durationMs, const QString& format, int year,
                  qint64 trackId);
    void setStation(const QString& name, const QString& streamUrl, const QString& genre, const QString& website);
    void setStreamMetadata(const QString& streamTitle);
    void setAiService(AiService* service);
    // No cover label is built, so this changes nothing visible (see onCoverArtReady).
    void setCoverArt(const QPixmap& pixmap);
    QSize sizeHint() const override;

    // The audio line: format, bitrate, rate, channels and duration joined by
    // " · "; empty when nothing is known.
    static QString audioLine(int bitrateKbps, int sampleRate, int channels, qint64 durationMs, const QString& format);

signals:
    void addToPlaylistRequested();
    void newPlaylistWithTrackRequested(int64_t track_id, QString suggested_name);
    void openStationBrowserRequested(QString url);

public slots:
    void onTrackInfoReady(const QString& title, const QString& artist, const QString& album, int year,
                          const QString& recording_mbid);
    void onArtistBioReady(const QString& artist, const QString& bio);
    void onLyricsReady(const QString& lyrics);
    void onCoverArtReady(const QPixmap& pix);
    void onDiscographyReady(const QStringList& albums);
    void onLookupFailed(const QString& source, const QString& reason);
    void onLookupComplete();
    void onAiToken(int request_id, const QString& token);
    void onAiResponse(int request_id, const QString& full_text);
    void onAiError(int request_id, const QString& error);
    void onStationWebInfoReady(const qln::StationWebInfo& info);
    void onStationWebFetchFailed(const QString& reason);

private:
    QFrame* makeSection(const QString& title);
    void addSection(QFrame* section);
    // A body label of a section: pending text and style, word wrap, plain
    // text, cheap to grow (look-up results and streamed answers can be long).
    QLabel* addBodyLabel(QFrame* section, const QString& pending, int left, int top, int right, int bottom,
                         bool alignTop = false);
    void dropSections();
    void forgetWidgets();
    void buildTrackInfo(const QString& title, const QString& artist, const QString& album, const QString& genre,
                        int bitrateKbps, int sampleRate, int channels, qint64 durationMs, const QString& format,
                        int year);
    void buildStationHeader(const QString& name, const QString& streamUrl, const QString& genre,
                            const QString& website);
    void buildNowPlaying();
    static void fill(QLabel* label, const QString& text);
    static void setHeader(QFrame* section, const QString& text);

    // Briefings (TrackIntelBriefings.cpp).
    bool aiUsable() const;
    // Ends the briefings still streaming: a new track or station must not
    // leave the old ones running in the AI service.
    void cancelBriefings();
    void requestCueCard(const QString& title, const QString& artist, int year, const QString& genre);
    void requestStationAbout();
    void requestStationIntel();
    void requestSongIntel(const QString& streamTitle, const QString& artistPart, const QString& titlePart);
    QLabel* labelFor(int requestId) const;
    // The member holding this request's id while it runs; null for none.
    int* idSlotOf(int requestId);

    MusicLookupService* lookup;
    StationWebFetcher* webFetcher;
    AiService* aiService = nullptr;
    QWidget* content;
    QVBoxLayout* layout;
    QLabel* coverLabel = nullptr;
    bool hasLookupCover = false;
    QFrame* trackInfoSection = nullptr;
    QFrame* artistSection = nullptr;
    QFrame* lyricsSection = nullptr;
    QFrame* discographySection = nullptr;
    QFrame* cueCardSection = nullptr;
    QLabel* artistLabel = nullptr;
    QLabel* lyricsLabel = nullptr;
    QLabel* discographyLabel = nullptr;
    QLabel* cueCardLabel = nullptr;
    QFrame* stationHeaderSection = nullptr;
    QFrame* aboutSection = nullptr;
    QFrame* nowPlayingSection = nullptr;
    QFrame* stationIntelSection = nullptr;
    QLabel* aboutLabel = nullptr;
    QLabel* nowLabel = nullptr;
    QLabel* songIntelLabel = nullptr;
    QLabel* stationIntelLabel = nullptr;
    qint64 trackId = 0;
    QString currentTitle;
    QString currentArtist;
    int cueRequestId = -1;
    int aboutRequestId = -1;
    int songRequestId = -1;
    bool stationMode = false;
    QString stationWebsite;
    QString stationName;
    QString stationGenre;
};

}  // namespace qln
