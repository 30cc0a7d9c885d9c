/*
 * Builds a scrolling column of titled sections about either a track or a radio station and fills
 * them as answers come in. setTrack and setStation first stop running work, remove the old
 * sections and null the pointers to them; then they build new sections with waiting texts and
 * start the requests. Results arrive later through signals, and their handlers write into a label
 * only if its pointer is set. stationMode, the current title and the request ids tell which
 * subject the answers belong to. The column ends in a stretch that addSection relies on.
 */
#include "intel/widgets/TrackIntelPanel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "intel/AiService.h"
#include "intel/MusicLookupService.h"
#include "intel/StationWebFetcher.h"
#include "intel/widgets/StreamedTextLabel.h"
#include "intel/widgets/TrackIntelStyle.h"

namespace qln {

using namespace TrackIntelStyle;

namespace {

// The format is set to plain text before the text itself, so tags or stream data that look like
// markup are shown as they are. Wrapping is left to the caller.
QLabel* plainLabel(const QString& text, const char* style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setStyleSheet(QLatin1String(style));
    return label;
}

QWidget* transparentBox(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setStyleSheet(QLatin1String(kInner));
    return box;
}

QPushButton* button(const QString& text, const QString& tooltip, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setToolTip(tooltip);
    b->setStyleSheet(QLatin1String(kButton));
    return b;
}

}  // namespace

// Both services are children of the panel and live as long as it does. The connections are made
// once here; the sections come and go beneath them.
TrackIntelPanel::TrackIntelPanel(QWidget* parent)
    : QScrollArea(parent), lookup(new MusicLookupService(this)), webFetcher(new StationWebFetcher(this)) {
    // The content follows the width of the view, and with no horizontal bar below, long text has
    // to wrap instead of scrolling sideways.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    content = new QWidget;
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    content->setStyleSheet(QLatin1String(kScrolledWidget));
    layout = new QVBoxLayout(content);
    layout->setContentsMargins(4, 4, 4, 8);
    layout->setSpacing(6);
    // This stretch takes the spare height and keeps the sections at the top. It must stay the last
    // item, since addSection inserts just before it.
    layout->addStretch(1);
    // The scroll area takes ownership of the content here, which is why it was created without a
    // parent.
    setWidget(content);

    connect(lookup, &MusicLookupService::trackInfoReady, this, &TrackIntelPanel::onTrackInfoReady);
    connect(lookup, &MusicLookupService::artistBioReady, this, &TrackIntelPanel::onArtistBioReady);
    connect(lookup, &MusicLookupService::lyricsReady, this, &TrackIntelPanel::onLyricsReady);
    connect(lookup, &MusicLookupService::coverArtReady, this, &TrackIntelPanel::onCoverArtReady);
    connect(lookup, &MusicLookupService::discographyReady, this, &TrackIntelPanel::onDiscographyReady);
    connect(lookup, &MusicLookupService::lookupFailed, this, &TrackIntelPanel::onLookupFailed);
    connect(lookup, &MusicLookupService::lookupComplete, this, &TrackIntelPanel::onLookupComplete);
    connect(webFetcher, &StationWebFetcher::infoReady, this, &TrackIntelPanel::onStationWebInfoReady);
    connect(webFetcher, &StationWebFetcher::failed, this, &TrackIntelPanel::onStationWebFetchFailed);
}

// A fixed size, so the surrounding layout does not change its wishes as text streams in.
QSize TrackIntelPanel::sizeHint() const {
    return QSize(220, 400);
}

// Returns a frame whose layout holds the title label at index 0, where setHeader looks for it;
// body widgets are added after it. The frame is not in the column until addSection is called.
QFrame* TrackIntelPanel::makeSection(const QString& title) {
    auto* frame = new QFrame(content);
    frame->setStyleSheet(QLatin1String(kSectionFrame));
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    QLabel* header = plainLabel(title, kSectionHeader, frame);
    header->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    box->addWidget(header);
    return frame;
}

void TrackIntelPanel::addSection(QFrame* section) {
    // The last item is the stretch, so a new section goes directly above it: with two sections and
    // the stretch the count is 3 and the new one gets index 2.
    layout->insertWidget(layout->count() - 1, section);
}

// Makes the text body of a section in its waiting style; fill later switches it to the normal one.
// It is a StreamedTextLabel, so onAiToken can append to it cheaply. The section owns it.
QLabel* TrackIntelPanel::addBodyLabel(QFrame* section, const QString& pending, int left, int top, int right, int bottom,
                                      bool alignTop) {
    auto* label = new StreamedTextLabel(pending, section);
    label->setStyleSheet(QLatin1String(kPending));
    label->setContentsMargins(left, top, right, bottom);
    if (alignTop) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    section->layout()->addWidget(label);
    return label;
}

// Empties the column, the stretch included, and puts a new stretch in. The member pointers still
// name the old widgets afterwards, so forgetWidgets has to follow.
void TrackIntelPanel::dropSections() {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Deletion waits for the event loop, because the call may come from a signal of a widget
        // inside the section, such as one of its buttons.
        if (QWidget* widget = item->widget()) widget->deleteLater();
        // takeAt hands the item over to the caller, and deleting it leaves its widget alone.
        delete item;
    }
    layout->addStretch(1);
}

// Nulls the pointers to widgets that dropSections has marked for deletion. An answer that arrives
// late then meets a null label and is ignored, instead of writing to a dead one.
void TrackIntelPanel::forgetWidgets() {
    trackInfoSection = artistSection = lyricsSection = discographySection = cueCardSection = nullptr;
    stationHeaderSection = aboutSection = nowPlayingSection = stationIntelSection = nullptr;
    artistLabel = lyricsLabel = discographyLabel = cueCardLabel = nullptr;
    aboutLabel = nowLabel = songIntelLabel = stationIntelLabel = nullptr;
    coverLabel = nullptr;
    // A new subject may show its own cover again until a lookup finds one.
    hasLookupCover = false;
}

// Used when real text takes the place of what a label shows: a first token, a finished answer or a
// lookup result.
void TrackIntelPanel::fill(QLabel* label, const QString& text) {
    // A new style sheet restyles the label and drops its layout: only when it changes.
    if (label->styleSheet() != QLatin1String(kFilled)) label->setStyleSheet(QLatin1String(kFilled));
    label->setText(text);
}

void TrackIntelPanel::setHeader(QFrame* section, const QString& text) {
    // Accepts a null section, so callers need not know whether it was built for the current
    // subject.
    if (!section || !section->layout() || section->layout()->count() == 0) return;
    if (auto* header = qobject_cast<QLabel*>(section->layout()->itemAt(0)->widget())) header->setText(text);
}

// Goes back to the empty state with a hint text. The steps run in the same order as in setTrack
// and setStation: stop the work, remove the widgets, forget them, then reset the data.
void TrackIntelPanel::clear() {
    lookup->cancel();
    webFetcher->abort();
    cancelBriefings();
    dropSections();
    forgetWidgets();
    trackId = 0;
    currentTitle.clear();
    currentArtist.clear();
    stationMode = false;
    stationWebsite.clear();
    stationName.clear();
    stationGenre.clear();
    QLabel* placeholder = plainLabel(QStringLiteral("Select a track\nfor broadcaster intel"), kPlaceholder, content);
    placeholder->setWordWrap(true);
    placeholder->setAlignment(Qt::AlignHCenter | Qt::AlignTop | Qt::AlignVCenter);
    // Index 0 puts the hint above the stretch that dropSections has just added.
    layout->insertWidget(0, placeholder);
}

// Joins the known values and leaves out zero or empty ones. "MP3", 320, 44100 Hz, 2 channels and
// 215000 ms give "MP3 · 320 kbps · 44.1 kHz · Stereo · 3:35". When nothing is known the result is
// empty and buildTrackInfo adds no line.
QString TrackIntelPanel::audioLine(int bitrateKbps, int sampleRate, int channels, qint64 durationMs,
                                   const QString& format) {
    QStringList parts;
    if (!format.isEmpty()) parts << format;
    if (bitrateKbps > 0) parts << QStringLiteral("%1 kbps").arg(bitrateKbps);
    if (sampleRate > 0) {
        // Whole kilohertz are shown without a decimal, so 48000 gives "48 kHz" and 44100 gives
        // "44.1 kHz".
        parts << (sampleRate % 1000 == 0 ? QStringLiteral("%1 kHz").arg(sampleRate / 1000)
                                         : QStringLiteral("%1 kHz").arg(sampleRate / 1000.0, 0, 'f', 1));
    }
    if (channels == 1)
        parts << QStringLiteral("Mono");
    else if (channels == 2)
        parts << QStringLiteral("Stereo");
    else if (channels >= 3)
        parts << QStringLiteral("%1ch").arg(channels);
    if (durationMs > 0) {
        const qint64 seconds = durationMs / 1000;
        // Seconds are padded to two digits, and minutes are not split into hours: 61500 ms gives
        // "1:01" and one hour gives "60:00".
        parts << QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return parts.join(QStringLiteral(" \u00B7 "));
}

// Shows a track: the tags at once, then artist, lyrics and discography with waiting texts that the
// lookup's handlers replace. The old work is stopped before the new fields are set, so its ids and
// widgets are gone when the new sections appear.
void TrackIntelPanel::setTrack(const QString& title, const QString& artist, const QString& album, const QString& genre,
                               int bitrateKbps, int sampleRate, int channels, qint64 durationMs, const QString& format,
                               int year, qint64 id) {
    lookup->cancel();
    webFetcher->abort();
    cancelBriefings();
    dropSections();
    forgetWidgets();
    stationMode = false;
    stationWebsite.clear();
    stationName.clear();
    stationGenre.clear();
    trackId = id;
    currentTitle = title;
    currentArtist = artist;

    buildTrackInfo(title, artist, album, genre, bitrateKbps, sampleRate, channels, durationMs, format, year);
    artistSection = makeSection(QStringLiteral("ARTIST & BROADCASTER INTEL"));
    artistLabel = addBodyLabel(artistSection, QStringLiteral("Looking up artist info..."), 6, 4, 6, 6);
    addSection(artistSection);
    lyricsSection = makeSection(QStringLiteral("LYRICS"));
    lyricsLabel = addBodyLabel(lyricsSection, QStringLiteral("Searching for lyrics..."), 6, 4, 6, 6);
    addSection(lyricsSection);
    discographySection = makeSection(QStringLiteral("DISCOGRAPHY"));
    discographyLabel = addBodyLabel(discographySection, QStringLiteral("Loading discography..."), 6, 4, 6, 6);
    addSection(discographySection);

    // One of title and artist is enough to search with; with neither, no lookup or AI request is
    // started.
    const bool known = !title.isEmpty() || !artist.isEmpty();
    if (known) lookup->lookup(title, artist);
    if (known && aiUsable()) {
        cueCardSection = makeSection(QStringLiteral("AI DJ CUE CARD"));
        // The label has to exist before the request is sent, since tokens are written into it. Its
        // text contains "Generating", which isPending recognises.
        cueCardLabel = addBodyLabel(cueCardSection, QStringLiteral("Generating broadcaster talking points\u2026"), 6, 4,
                                    6, 6, true);
        addSection(cueCardSection);
        requestCueCard(title, artist, year, genre);
    }
}

void TrackIntelPanel::buildTrackInfo(const QString& title, const QString& artist, const QString& album,
                                     const QString& genre, int bitrateKbps, int sampleRate, int channels,
                                     qint64 durationMs, const QString& format, int year) {
    trackInfoSection = makeSection(QStringLiteral("TRACK INFO"));
    QWidget* box = transparentBox(trackInfoSection);
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(6, 4, 6, 4);
    lines->setSpacing(2);
    // Captures box and lines by reference, which holds because it is called only within this
    // function.
    const auto addLine = [&](const QString& text, const char* style, bool wrap) {
        QLabel* label = plainLabel(text, style, box);
        label->setWordWrap(wrap);
        lines->addWidget(label);
    };
    addLine(title.isEmpty() ? QStringLiteral("(Unknown Title)") : title, kTrackTitle, true);
    if (!artist.isEmpty()) addLine(artist, kFilled, true);
    // The year is shown only as part of the album line, such as "Blue (1971)", so a track without
    // an album shows no year here.
    if (!album.isEmpty()) addLine(year > 0 ? album + QStringLiteral(" (%1)").arg(year) : album, kFilled, true);
    if (!genre.isEmpty()) addLine(genre, kGenreLine, false);
    const QString audio = audioLine(bitrateKbps, sampleRate, channels, durationMs, format);
    if (!audio.isEmpty()) addLine(audio, kAudioLine, true);

    QWidget* row = transparentBox(box);
    auto* buttons = new QHBoxLayout(row);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(4);
    QPushButton* add = button(QStringLiteral("+ Playlist"), QStringLiteral("Add to current playlist"), row);
    connect(add, &QPushButton::clicked, this, &TrackIntelPanel::addToPlaylistRequested);
    QPushButton* create = button(QStringLiteral("New Playlist"), QStringLiteral("Add to a new playlist"), row);
    // The id and title are read at the click, not copied now. They match this section because
    // setTrack, setStation and clear replace it whenever they change them.
    connect(create, &QPushButton::clicked, this, [this] { emit newPlaylistWithTrackRequested(trackId, currentTitle); });
    buttons->addWidget(add);
    buttons->addWidget(create);
    buttons->addStretch();
    lines->addWidget(row);
    trackInfoSection->layout()->addWidget(box);
    addSection(trackInfoSection);
}

// Shows a station: header, about text and now playing, and the AI section if AI is usable and the
// station has a name. The song intel waits for setStreamMetadata.
void TrackIntelPanel::setStation(const QString& name, const QString& streamUrl, const QString& genre,
                                 const QString& website) {
    lookup->cancel();
    webFetcher->abort();
    cancelBriefings();
    dropSections();
    forgetWidgets();
    stationMode = true;
    stationName = name;
    stationGenre = genre;
    // Keeps an address for the about prompt even without a website. The header gets the original
    // website instead, so a stream address never becomes an "open website" button.
    stationWebsite = website.isEmpty() ? streamUrl : website;
    // An empty title makes the first non-empty stream title count as new in setStreamMetadata.
    currentTitle.clear();
    currentArtist.clear();
    trackId = 0;

    buildStationHeader(name, streamUrl, genre, website);
    aboutSection = makeSection(QStringLiteral("ABOUT THIS STATION"));
    aboutLabel = addBodyLabel(aboutSection, QStringLiteral("Researching station..."), 6, 4, 6, 6);
    addSection(aboutSection);
    buildNowPlaying();

    if (aiUsable() && !name.isEmpty()) {
        // aboutLabel was created above, so the answer has a place to go. The request for the AI
        // section below likewise comes after its label.
        requestStationAbout();
        stationIntelSection = makeSection(QStringLiteral("\u2605 AI RADIO INTEL"));
        stationIntelLabel =
            addBodyLabel(stationIntelSection, QStringLiteral("Generating station intel..."), 6, 4, 6, 6, true);
        addSection(stationIntelSection);
        requestStationIntel();
    }
}

void TrackIntelPanel::buildStationHeader(const QString& name, const QString& streamUrl, const QString& genre,
                                         const QString& website) {
    stationHeaderSection = makeSection(QStringLiteral("ON AIR \u2014 RADIO STATION"));
    QWidget* box = transparentBox(stationHeaderSection);
    auto* lines = new QVBoxLayout(box);
    lines->setContentsMargins(6, 4, 6, 4);
    lines->setSpacing(3);
    QLabel* nameLabel = plainLabel(name.isEmpty() ? QStringLiteral("(Unknown Station)") : name, kStationName, box);
    nameLabel->setWordWrap(true);
    lines->addWidget(nameLabel);
    if (!genre.isEmpty()) lines->addWidget(plainLabel(genre, kGenreLine, box));
    if (!streamUrl.isEmpty()) {
        QLabel* address = plainLabel(streamUrl, kStreamAddress, box);
        address->setWordWrap(true);
        lines->addWidget(address);
    }
    // The prefix matches both http and https addresses; an empty website or one without a scheme
    // gets no button.
    if (website.startsWith(QLatin1String("http"))) {
        QWidget* row = transparentBox(box);
        auto* buttons = new QHBoxLayout(row);
        buttons->setContentsMargins(0, 4, 0, 0);
        buttons->setSpacing(4);
        QPushButton* open = button(QStringLiteral("\U0001F310  Open Station Website"), website, row);
        // The address is copied into the lambda, since the parameter is a reference that is gone
        // by the time of a click.
        connect(open, &QPushButton::clicked, this, [this, website] { emit openStationBrowserRequested(website); });
        buttons->addWidget(open);
        buttons->addStretch();
        lines->addWidget(row);
    }
    stationHeaderSection->layout()->addWidget(box);
    addSection(stationHeaderSection);
}

void TrackIntelPanel::buildNowPlaying() {
    nowPlayingSection = makeSection(QStringLiteral("NOW PLAYING"));
    // The one label that becomes rich text: a plain QLabel.
    nowLabel = plainLabel(QStringLiteral("Waiting for stream metadata..."), kPending, nowPlayingSection);
    nowLabel->setWordWrap(true);
    nowLabel->setContentsMargins(6, 4, 6, 2);
    nowPlayingSection->layout()->addWidget(nowLabel);
    auto* line = new QFrame(nowPlayingSection);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QLatin1String(kNowPlayingLine));
    nowPlayingSection->layout()->addWidget(line);
    // The waiting text is one that isPending knows, so the first token of a song briefing would
    // replace it.
    songIntelLabel =
        addBodyLabel(nowPlayingSection, QStringLiteral("Song intel will appear here..."), 6, 2, 6, 6, true);
    addSection(nowPlayingSection);
}

// Takes a new title from the stream, splits it into artist and song, shows it and starts the song
// briefing and lookup. Repeats of the same title are ignored, so a stream that sends it again and
// again does not restart the requests.
void TrackIntelPanel::setStreamMetadata(const QString& streamTitle) {
    if (!stationMode || streamTitle == currentTitle) return;
    currentTitle = streamTitle;
    QString artistPart;
    QString titlePart;
    const int separator = int(streamTitle.indexOf(QLatin1String(" - ")));
    // Splits at the first " - ": "Band - Song" has it at 4, giving "Band" and, from index 7,
    // "Song"; "A - B - C" gives "A" and "B - C". At index 0 there would be no artist, so the text
    // stays whole.
    if (separator >= 1) {
        artistPart = streamTitle.left(separator).trimmed();
        titlePart = streamTitle.mid(separator + 3).trimmed();
    } else {
        artistPart = streamTitle.trimmed();
    }
    currentArtist = artistPart;
    if (nowLabel) {
        // The one rich-text label: every part from the stream is escaped.
        nowLabel->setTextFormat(Qt::RichText);
        nowLabel->setStyleSheet(QLatin1String(kFilled));
        // If either part is missing, the whole title is shown in bold on one line, and an empty
        // title becomes a dash.
        if (artistPart.isEmpty() || titlePart.isEmpty())
            nowLabel->setText(streamTitle.isEmpty() ? QStringLiteral("\u2014")
                                                    : QStringLiteral("<b>%1</b>").arg(streamTitle.toHtmlEscaped()));
        else
            nowLabel->setText(
                QStringLiteral("<b>%1</b><br>%2").arg(artistPart.toHtmlEscaped(), titlePart.toHtmlEscaped()));
    }
    setHeader(nowPlayingSection, QStringLiteral("NOW PLAYING: ") + artistPart.toUpper());
    // Also cancels the request for the previous song, so its tokens cannot mix with the new
    // briefing.
    requestSongIntel(streamTitle, artistPart, titlePart);
    if (!artistPart.isEmpty()) lookup->lookup(titlePart, artistPart);
}

void TrackIntelPanel::onTrackInfoReady(const QString&, const QString&, const QString&, int, const QString&) {}

void TrackIntelPanel::onArtistBioReady(const QString& artist, const QString& bio) {
    // Null in station mode, where stream titles start lookups too but no artist section exists.
    if (!artistLabel) return;
    fill(artistLabel, bio);
    artistLabel->setContentsMargins(6, 4, 6, 6);
    setHeader(artistSection, QStringLiteral("ARTIST: ") + artist.toUpper());
}

void TrackIntelPanel::onLyricsReady(const QString& lyrics) {
    if (!lyricsLabel) return;
    fill(lyricsLabel, lyrics);
    lyricsLabel->setContentsMargins(6, 4, 6, 6);
}

void TrackIntelPanel::onDiscographyReady(const QStringList& albums) {
    if (!discographyLabel) return;
    // One album per line; the label is plain text, so the line breaks are kept.
    fill(discographyLabel, albums.join(u'\n'));
    discographyLabel->setContentsMargins(6, 4, 6, 6);
}

// Ends the waiting text if no albums came. A list already filled in no longer contains that text
// and stays.
void TrackIntelPanel::onLookupComplete() {
    if (discographyLabel && discographyLabel->text().contains(QLatin1String("Loading")))
        discographyLabel->setText(QStringLiteral("Discography not found."));
}

void TrackIntelPanel::onLookupFailed(const QString& source, const QString&) {
    // Two sources feed the artist label. If one fails first, the label says so, but
    // onArtistBioReady still overwrites it when the other delivers; a biography already shown is
    // left alone by a later failure.
    if ((source == u"wikipedia" || source == u"musicbrainz") && artistLabel &&
        artistLabel->text().contains(QLatin1String("Looking")))
        artistLabel->setText(QStringLiteral("Artist info not found."));
    if (source == u"lyrics" && lyricsLabel && lyricsLabel->text().contains(QLatin1String("Searching")))
        lyricsLabel->setText(QStringLiteral("Lyrics not available."));
}

void TrackIntelPanel::onCoverArtReady(const QPixmap& pix) {
    if (!coverLabel || pix.isNull()) return;
    // The width is at least 180, for a label that has not been given its size yet. With a label
    // 240 wide, a 600 by 300 picture becomes 240 by 120, and a 600 by 600 one 180 by 180.
    const int width = std::max(coverLabel->width(), 180);
    coverLabel->setPixmap(pix.scaled(width, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // From now on setCoverArt leaves the label alone, until forgetWidgets resets the flag for the
    // next subject.
    hasLookupCover = true;
}

// A picture handed in from outside gives way to one found by the lookup, whichever comes first:
// onCoverArtReady replaces this one, and hasLookupCover stops the reverse.
void TrackIntelPanel::setCoverArt(const QPixmap& pixmap) {
    if (!coverLabel || hasLookupCover || pixmap.isNull()) return;
    const int width = std::max(coverLabel->width(), 180);
    coverLabel->setPixmap(pixmap.scaled(width, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void TrackIntelPanel::onStationWebInfoReady(const StationWebInfo&) {}

void TrackIntelPanel::onStationWebFetchFailed(const QString&) {}

}  // namespace qln
