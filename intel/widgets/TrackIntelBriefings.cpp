// The track intel panel's AI briefings: the cue card, the station's about
// text and intel, and the song intel, each streamed into its own label.
#include <QLabel>

#include <utility>

#include "intel/AiBackend.h"
#include "intel/AiService.h"
#include "intel/widgets/StreamedTextLabel.h"
#include "intel/widgets/TrackIntelPanel.h"
#include "intel/widgets/TrackIntelStyle.h"

namespace qln {

namespace {

// Sent as the system part of the cue card request, beside the user text below that carries the
// track's data.
const char kCueSystem[] =
    "You are a professional radio broadcaster preparing on-air talking points. Be enthusiastic, factual, and "
    "concise. Broadcaster-ready language only.";
// Filled by requestCueCard in the order title, artist, year, genre. A placeholder added or moved
// here needs the same change in that argument list.
const char kCueUser[] =
    "Give me exactly 3 short DJ talking points (one per line, no bullet characters, no numbering, under 20 words "
    "each) for:\n\nTrack: %1\nArtist: %2\nYear: %3\nGenre: %4\n\nFocus on interesting facts, context or broadcaster "
    "angles. Be specific.";
const char kAboutSystem[] =
    "You are a radio station researcher. Be concise and informative. Plain text only, no markdown, no bullet "
    "points.";
// %2 is an optional website clause that brings its own leading space, so an empty one leaves no
// gap before the bracket. %3, the genre, is used twice and both places are filled from one
// argument.
const char kAboutUser[] =
    "Tell me about the radio station \"%1\"%2 (%3 format). When was it founded or how long has it been "
    "broadcasting, what is its mission or tagline, who is its typical audience, and what are its notable shows or "
    "DJs? If you lack details, describe what a %3 station of this name and format typically offers. Plain text, "
    "under 80 words.";
const char kStationSystem[] =
    "You are a radio broadcasting analyst and DJ talent coach. Be factual, specific, and broadcaster-ready. Plain "
    "text only, no markdown.";
const char kStationUser[] =
    "Give me a broadcaster briefing for \"%1\" (%2 radio station). Cover in three short paragraphs: (1) what makes "
    "the station unique and its audience, (2) typical programming style and signature sound, (3) 2-3 on-air "
    "talking points a DJ could use to introduce the station. Plain text, no bullet points, no markdown, under 130 "
    "words.";
const char kSongSystem[] =
    "You are a professional radio broadcaster with encyclopedic music knowledge. Facts only, concise, "
    "broadcaster-ready language. Plain text, no markdown, no bullet points.";
const char kSongUser[] =
    "Give me a quick broadcaster briefing for the song \"%1\" by %2. Include the release year, the story or "
    "inspiration behind it, and one surprising or noteworthy fact a DJ could mention on air. Plain text only, "
    "under 60 words, no bullet points.";
// Used when the stream title could not be split into artist and song; %1 is then the one part
// there is.
const char kSongUserNoTitle[] =
    "Give me a quick broadcaster briefing for \"%1\". Include the release year, the story or inspiration behind "
    "the song, and one surprising or noteworthy fact. Plain text only, under 60 words, no bullet points.";

// Keeps the prompts readable without a genre: an empty one gives "(music format)" instead of "(
// format)".
QString orMusic(const QString& genre) {
    return genre.isEmpty() ? QStringLiteral("music") : genre;
}

// Tells a waiting text from real content by words in the pending texts of setTrack, setStation,
// buildNowPlaying and requestSongIntel. Rewording one of those needs a matching change here, or
// the first token would be appended to the waiting text instead of replacing it.
bool isPending(const QString& text) {
    return text.contains(QLatin1String("Generating")) || text.contains(QLatin1String("Researching")) ||
           text.contains(QLatin1String("intel will appear"));
}

}  // namespace

void TrackIntelPanel::setAiService(AiService* service) {
    if (service == aiService) return;
    // Cuts every connection from the old service to this panel, including the lambda on destroyed
    // made below.
    if (aiService) disconnect(aiService, nullptr, this, nullptr);
    // Ids are numbered per service: those of the old one would match unrelated
    // requests of the new one.
    cueRequestId = aboutRequestId = songRequestId = -1;
    aiService = service;
    if (!service) return;
    connect(service, &AiService::tokenReady, this, &TrackIntelPanel::onAiToken);
    connect(service, &AiService::responseReady, this, &TrackIntelPanel::onAiResponse);
    connect(service, &AiService::requestError, this, &TrackIntelPanel::onAiError);
    // Forget the service should it go first, so no call reaches a dead object.
    connect(service, &QObject::destroyed, this, [this, service] {
        // Only the pointer is compared and cleared. The service is already in its QObject
        // destructor at this point, so nothing may be called on it.
        if (aiService == service) aiService = nullptr;
    });
}

void TrackIntelPanel::cancelBriefings() {
    // Forgotten first: the cancellation's error may arrive inside cancel.
    const int ids[] = {std::exchange(cueRequestId, -1), std::exchange(aboutRequestId, -1),
                       std::exchange(songRequestId, -1)};
    // Tested after the exchange, so the ids are cleared even when there is no service left to
    // cancel them on.
    if (!aiService) return;
    for (int id : ids)
        if (id >= 0) aiService->cancel(id);
}

// The request functions for the cue card and the station use aiService without a test of their
// own, so their callers ask here first.
bool TrackIntelPanel::aiUsable() const {
    return aiService && aiService->isConfigured();
}

void TrackIntelPanel::requestCueCard(const QString& title, const QString& artist, int year, const QString& genre) {
    // All values go into one arg call, which replaces the placeholders in a single pass. Chained
    // calls would also replace a "%2" that happens to stand in a track title.
    const QString user = QString::fromUtf8(kCueUser).arg(
        title, artist.isEmpty() ? QStringLiteral("Unknown Artist") : artist,
        year > 0 ? QString::number(year) : QStringLiteral("unknown year"), orMusic(genre));
    cueRequestId = aiService->sendRequest(QString::fromUtf8(kCueSystem), user);
}

void TrackIntelPanel::requestStationAbout() {
    // stationWebsite holds the stream address when the station came without a website, so the
    // clause is missing only when both were empty.
    const QString website = stationWebsite.isEmpty() ? QString() : QStringLiteral(" (website: %1)").arg(stationWebsite);
    const QString user = QString::fromUtf8(kAboutUser).arg(stationName, website, orMusic(stationGenre));
    aboutRequestId = aiService->sendRequest(QString::fromUtf8(kAboutSystem), user);
}

void TrackIntelPanel::requestStationIntel() {
    const QString user = QString::fromUtf8(kStationUser).arg(stationName, orMusic(stationGenre));
    // Shares cueRequestId with the track's cue card. The two are never wanted together, and
    // labelFor uses stationMode to pick the right label.
    cueRequestId = aiService->sendRequest(QString::fromUtf8(kStationSystem), user);
}

// Starts the briefing for a newly announced song. The label first shows the new state, then the
// previous song's request is cancelled, and last the new one is sent if AI is usable and there is
// a title.
void TrackIntelPanel::requestSongIntel(const QString& streamTitle, const QString& artistPart,
                                       const QString& titlePart) {
    if (songIntelLabel) {
        if (aiUsable())
            songIntelLabel->setText(QStringLiteral("Researching song..."));
        else if (aiService && aiService->config().backend == int(AiBackend::Ollama))
            // An Ollama server chosen in the settings but not found is not a
            // missing configuration.
            songIntelLabel->setText(AiService::failureLine(QStringLiteral("the Ollama server did not answer")));
        else
            songIntelLabel->setText(QStringLiteral("Configure AI (Settings > AI) for song intel."));
        songIntelLabel->setStyleSheet(QLatin1String(TrackIntelStyle::kPending));
    }
    if (aiService && songRequestId >= 0) {
        const int old = songRequestId;
        // Cleared before the cancel call: an error reported from inside it then finds no slot in
        // onAiError and cannot overwrite the text just set for the new song.
        songRequestId = -1;
        aiService->cancel(old);
    }
    if (!aiUsable() || streamTitle.isEmpty()) return;
    // Without a title part, artistPart carries the text to ask about: the stream title "Morning
    // Show" gives a briefing for "Morning Show".
    const QString user = titlePart.isEmpty() ? QString::fromUtf8(kSongUserNoTitle).arg(artistPart)
                                             : QString::fromUtf8(kSongUser).arg(titlePart, artistPart);
    songRequestId = aiService->sendRequest(QString::fromUtf8(kSongSystem), user);
}

// Cleared slots hold -1, so a negative id would match one of them. Callers must reject negative
// ids before asking.
QLabel* TrackIntelPanel::labelFor(int requestId) const {
    if (requestId == cueRequestId) return stationMode ? stationIntelLabel : cueCardLabel;
    if (requestId == aboutRequestId) return aboutLabel;
    if (requestId == songRequestId) return songIntelLabel;
    return nullptr;
}

// The first token replaces the waiting text and switches the style through fill; later ones are
// added at the end. "Researching station..." becomes "Founded" and then "Founded in". Tokens of
// forgotten requests find no label and are dropped.
void TrackIntelPanel::onAiToken(int request_id, const QString& token) {
    if (request_id < 0) return;
    QLabel* label = labelFor(request_id);
    if (!label) return;
    if (isPending(label->text()))
        fill(label, token);
    else if (auto* streamed = qobject_cast<StreamedTextLabel*>(label))
        streamed->appendText(token);
    else
        label->setText(label->text() + token);
}

// Returns the member itself rather than its value, so that the error and response handlers can
// reset it to -1 when the request ends. Null means the request is not, or no longer, one of this
// panel's.
int* TrackIntelPanel::idSlotOf(int requestId) {
    if (requestId < 0) return nullptr;
    return requestId == cueRequestId     ? &cueRequestId
           : requestId == aboutRequestId ? &aboutRequestId
           : requestId == songRequestId  ? &songRequestId
                                         : nullptr;
}

void TrackIntelPanel::onAiError(int request_id, const QString& error) {
    int* id = idSlotOf(request_id);
    if (!id) return;
    // The section ends with why, instead of waiting for ever; what already
    // streamed in stays above it.
    if (QLabel* label = labelFor(request_id)) {
        const QString reason = AiService::failureLine(error);
        // A label still waiting shows the reason alone, while one holding "The station" keeps that
        // line and gets the reason on the next.
        fill(label, isPending(label->text()) ? reason : label->text() + QStringLiteral("\n") + reason);
    }
    *id = -1;
}

void TrackIntelPanel::onAiResponse(int request_id, const QString& full_text) {
    int* id = idSlotOf(request_id);
    if (!id) return;
    // The complete text replaces what was streamed, which also removes white space at both ends.
    // The slot is cleared afterwards, because labelFor needs the id to find the label.
    if (QLabel* label = labelFor(request_id)) fill(label, full_text.trimmed());
    *id = -1;
}

}  // namespace qln
