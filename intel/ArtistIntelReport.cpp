// The artist intel fetcher's last step: the report prompt and the AI request.
#include <algorithm>

#include "intel/AiService.h"
#include "intel/ArtistIntelFetcher.h"

namespace qln {

namespace {

constexpr int kMaxPromptTags = 12;
constexpr int kMaxPromptReleases = 25;
constexpr int kMaxPromptBiography = 2000;

const char kSystemPrompt[] =
    "You are a professional broadcaster and music journalist. Write a detailed, well-structured artist intel "
    "report in Markdown for radio DJs and podcast hosts to use on air. Write in an engaging, authoritative voice. "
    "Include all factual details provided, and do not invent dates or facts: when a detail is uncertain, say so "
    "clearly. Structure the report with Markdown headings (##), bullet lists and tables where useful. End with a "
    "'DJ Talking Points' section with 5 ready-to-use on-air lines.";

const char kClosingBlock[] =
    "\n---\n"
    "Using all of the data above, write a comprehensive **Artist Intel Report** covering:\n"
    "1. Who the artist is: full history, origin story and evolution\n"
    "2. Key members or musicians: names, birth years, roles and notable solo work\n"
    "3. Musical style, influences and signature sound\n"
    "4. Discography highlights: albums, EPs and hit singles with years\n"
    "5. Awards, chart achievements and cultural impact\n"
    "6. Interesting facts, controversies or stories a DJ could mention on air\n"
    "7. Current status (active, hiatus or disbanded) and latest projects\n"
    "8. **DJ Talking Points**: five ready-to-use, punchy on-air lines\n";

}  // namespace

QString ArtistIntelFetcher::reportSystemPrompt() {
    return QString::fromUtf8(kSystemPrompt);
}

// Works only on the record it is given, so it also serves data that no running fetch produced.
// Empty fields and lists leave out their line or section; a record with nothing but a name still
// gives the heading, a blank line and the closing block.
QString ArtistIntelFetcher::buildReportPrompt(const ArtistIntelData& intel) {
    QString prompt = QStringLiteral("## Artist Intel Request: %1\n\n").arg(intel.artist);
    // Both places are filled by one arg() call, which substitutes in a single pass: a "%1" inside
    // a value stays plain text instead of being filled in by a second call.
    const auto line = [&prompt](const char* label, const QString& value) {
        if (!value.isEmpty()) prompt += QStringLiteral("**%1:** %2\n").arg(QLatin1String(label), value);
    };
    line("Type", intel.type);
    line("Country", intel.country);
    line("Origin", intel.origin);
    // An end date is written only beside a start date; a record that has just the end date shows
    // neither.
    if (!intel.formed.isEmpty()) {
        line("Formed/Born", intel.formed);
        line("Disbanded", intel.disbanded);
    }
    line("Gender", intel.gender);
    // mid() with a length larger than the list returns what there is, so a short or empty tag list
    // needs no check; an empty one joins to an empty string, which the helper skips.
    line("Genres/Tags", intel.tags.mid(0, kMaxPromptTags).join(QLatin1String(", ")));
    line("Official Website", intel.officialWebsite);
    prompt += u'\n';

    if (!intel.members.isEmpty()) {
        prompt += QLatin1String("### Members\n");
        for (const QString& member : intel.members) prompt += QStringLiteral("- %1\n").arg(member);
        prompt += u'\n';
    }
    if (!intel.releaseGroups.isEmpty()) {
        // The heading shows both numbers so that the model can tell a cut list from a full one: 40
        // groups give "25 of 40 releases" and 25 rows, 3 groups give "3 of 3". The first entries
        // in stored order are the ones kept.
        const int shown = std::min<int>(int(intel.releaseGroups.size()), kMaxPromptReleases);
        prompt += QStringLiteral("### Discography (%1 of %2 releases)\n").arg(shown).arg(intel.releaseGroups.size());
        prompt += QLatin1String("| Year | Title | Type |\n|------|-------|------|\n");
        for (int i = 0; i < shown; ++i) {
            const ArtistIntelData::ReleaseGroup& group = intel.releaseGroups.at(i);
            prompt += QStringLiteral("| %1 | %2 | %3 |\n").arg(group.year, group.title, group.type);
        }
        prompt += u'\n';
    }
    if (!intel.biography.isEmpty()) {
        prompt += QLatin1String("### Wikipedia Biography\n");
        // Counts UTF-16 units and cuts wherever the limit falls, also inside a word; a shorter
        // text is taken whole.
        prompt += intel.biography.left(kMaxPromptBiography);
        prompt += QLatin1String("\n\n");
    }
    prompt += QString::fromUtf8(kClosingBlock);
    return prompt;
}

void ArtistIntelFetcher::setAiService(AiService* service) {
    // Setting the same service again must not connect a second time, or each token and report
    // would be passed on twice.
    if (aiService == service) return;
    // Removes all connections from the old service to this object at once, so its late events no
    // longer reach the handlers.
    if (aiService) disconnect(aiService, nullptr, this, nullptr);
    aiService = service;
    if (!service) return;
    // One set of handlers per service; each passes on only the events of
    // the current run's request.
    connect(service, &AiService::tokenReady, this, &ArtistIntelFetcher::onAiToken);
    connect(service, &AiService::responseReady, this, &ArtistIntelFetcher::onAiResponse);
    connect(service, &AiService::requestError, this, &ArtistIntelFetcher::onAiError);
}

void ArtistIntelFetcher::requestAiReport() {
    // aiService is a QPointer, so this also covers a service destroyed since it was set.
    if (!aiService) {
        emit aiError(QStringLiteral("No AI service configured."));
        return;
    }
    emit fetchStatus(QStringLiteral("Generating AI artist intel report..."));
    // The service may refuse the request before it returns its id (no
    // back-end, a bad address): catch that error here and pass it on, as the
    // handlers only know the id once sendRequest has returned.
    QList<QPair<int, QString>> earlyErrors;
    const QMetaObject::Connection early =
        connect(aiService, &AiService::requestError, this, [&earlyErrors](int id, const QString& error) {
            earlyErrors.append({id, error});
        });
    const int runGeneration = generation;
    const int id = aiService->sendRequest(reportSystemPrompt(), buildReportPrompt());
    // The lambda holds a reference to the local list, so the connection has to be gone before this
    // function returns on any path.
    disconnect(early);
    if (runGeneration != generation) return;  // a slot cancelled the run meanwhile
    aiRequestId = id;
    // The list may hold failures of other requests to the same service. If id is 7 and the list
    // holds errors for 5 and 7, only the one for 7 is passed on.
    for (const auto& error : earlyErrors) {
        if (error.first == id) {
            // Reset before emitting: a slot that starts a new fetch from aiError must not have its
            // state overwritten afterwards, and further events with this id are dropped.
            aiRequestId = -1;
            emit aiError(error.second);
            return;
        }
    }
}

void ArtistIntelFetcher::onAiToken(int requestId, const QString& token) {
    // The first test keeps -1, which stands for no request, from matching an event that carries -1
    // itself.
    if (aiRequestId >= 0 && requestId == aiRequestId) emit aiTokenReady(token);
}

void ArtistIntelFetcher::onAiResponse(int requestId, const QString& text) {
    if (aiRequestId >= 0 && requestId == aiRequestId) emit aiReportReady(text);
}

void ArtistIntelFetcher::onAiError(int requestId, const QString& error) {
    if (aiRequestId >= 0 && requestId == aiRequestId) emit aiError(error);
}

}  // namespace qln
