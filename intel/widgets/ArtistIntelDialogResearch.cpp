// ArtistIntelDialog: the generated report, research topics and questions,
// saving and deleting.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>

#include "intel/AiBackend.h"
#include "intel/AiService.h"
#include "intel/ArtistIntelFetcher.h"
#include "intel/widgets/ArtistIntelDialog.h"
#include "library/MediaLibrary.h"
#include "platform/widgets/Prompts.h"

namespace qln {

namespace {

// Upper limit on the report text quoted in a prompt. It counts UTF-16 units, so a 5000-character
// report contributes its first 800 and the rest is not sent.
constexpr int kContextChars = 800;
// The normal look of the status line, kept here so that showPleaseWait can put it back after its
// highlighted notice.
const char* const kStatusStyle = "QLabel { color: #64748b; font-size: 11px; }";

// One ready-made research request. The section string does several jobs: it is the tab title, the
// key in researchViews and researchTexts, the heading in the saved text and the key in the saved
// notes. Renaming one changes what later saves contain.
struct ResearchTopic {
    const char* section;
    const char* system;
    // Filled by a single arg() call in runTopic, so the text may hold no other numbered place
    // marker.
    const char* prompt;  // %1 = the research context
};

// Indexed by TopicIndex, so the rows must stand in the same order as its names: row 1 is
// "Influences" and Influences is 1. A row moved here alone would send the wrong prompt for a
// button.
const ResearchTopic kTopics[] = {
    {"Touring History",
     "You are a music journalist and tour historian. Write a detailed, broadcaster-ready touring history.",
     "%1\n\nResearch the **Touring History** of this artist:\n"
     "- Major world tours with years and tour names\n"
     "- Record-setting concert moments\n"
     "- Famous venues and festivals played\n"
     "- Notable support acts\n"
     "- Live albums and concert films\n\n"
     "Format as Markdown with tables."},
    {"Influences", "You are a music critic and historian. Analyse this artist's influences and legacy in depth.",
     "%1\n\nWrite about the **Musical Influences & Sound Evolution** of this artist:\n"
     "- Who influenced them, and how\n"
     "- How their sound evolved across eras\n"
     "- Whom they influenced in turn\n"
     "- Signature production techniques\n"
     "- Genre innovations\n\n"
     "Format as Markdown."},
    {"Awards & Charts", "You are a music industry analyst. Give a comprehensive awards and chart history.",
     "%1\n\nCompile the **Awards, Charts & Critical Reception** of this artist:\n"
     "- Grammy nominations and wins, with years\n"
     "- Other major awards\n"
     "- Billboard chart positions of albums and singles\n"
     "- UK and international chart positions\n"
     "- Critical reception and review scores\n"
     "- Certification milestones (Gold, Platinum, Diamond)\n\n"
     "Format as Markdown with tables."},
    {"Broadcaster Script",
     "You are a professional radio broadcaster and DJ. Write ready-to-read on-air scripts for a live show.",
     "%1\n\nWrite a **Complete Broadcaster Script Package** for this artist:\n"
     "- Three 30-second intro scripts in different moods (energetic, smooth, nostalgic)\n"
     "- Five song-intro one-liners\n"
     "- Three listener trivia facts\n"
     "- Two outro lines\n"
     "- One 60-second artist spotlight\n\n"
     "Write them ready to read, not as instructions."},
    {"Fan Base & Impact", "You are a music marketing analyst. Analyse this artist's fan culture and cultural impact.",
     "%1\n\nAnalyse the **Fan Base & Cultural Impact** of this artist:\n"
     "- Fan community names and culture\n"
     "- Demographics and strongholds\n"
     "- Cultural movements and social impact\n"
     "- Merchandise and commercial legacy\n"
     "- Celebrity fans\n"
     "- Social media and streaming numbers\n"
     "- Tribute bands, covers and sampling\n\n"
     "Format as Markdown."},
    {"Full Timeline", "You are a music historian. Build an authoritative chronological timeline of this artist.",
     "%1\n\nCreate a **Complete Chronological Timeline** of this artist as a Markdown table:\n\n"
     "| Year | Event |\n|------|-------|\n\n"
     "Cover formation, member changes, releases, tours, breakups and reunions, deaths, awards, controversies and "
     "current status. Give specific dates, and include every significant year from formation to present."},
    {"Gear & Equipment",
     "You are a gear expert, music equipment historian, and tech journalist. Write a broadcaster-ready technical "
     "equipment report for gear-head audiences.",
     "%1\n\nWrite a **Gear & Equipment Intelligence Report** on every known instrument, amplifier, effect and studio "
     "device of this artist, in these sections, each with one to three bullet points:\n\n"
     "**Guitars & String Instruments**\n**Amplifiers & Cabinets**\n**Effects & Signal Chain**\n"
     "**Bass & Low-End Gear**\n**Drums & Percussion**\n**Keyboards, Synths & Electronics**\n"
     "**Microphones & Vocal Gear**\n**Brand Endorsements & Sponsorships**\n\n"
     "Format as Markdown with clear sections. Include model numbers, years, and broadcaster talking points."},
};

// Values count from 0 and are used directly as positions in kTopics. A new topic needs a name here
// and a row there at the same position.
enum TopicIndex { Touring, Influences, Awards, BroadcasterScript, Fanbase, Timeline, GearEquipment };

}  // namespace

// --- Generation ------------------------------------------------------------

void ArtistIntelDialog::onFetchStatus(QString msg) {
    if (statusLabel) {
        statusLabel->setText(msg + QString::fromUtf8(" \u2014 Please be patient while we curate your artist intel..."));
    }
}

// Turns the release list into compact JSON, because discographyHtml takes its input as a JSON
// string. An empty list gives "[]" and still replaces the page. This comes before the report is
// done, so the status line announces the next stage.
void ArtistIntelDialog::onDiscographyReady(QList<qln::ArtistIntelData::ReleaseGroup> releases) {
    if (!discographyView) return;
    QJsonArray array;
    for (const ArtistIntelData::ReleaseGroup& group : releases) {
        array.append(
            QJsonObject{{"title", group.title}, {"year", group.year}, {"type", group.type}, {"mbid", group.mbid}});
    }
    setPage(discographyView, discographyHtml(QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString()));
    if (statusLabel) {
        statusLabel->setText(
            QString::fromUtf8("Discography loaded (%1 releases) \u2014 generating report...").arg(releases.size()));
    }
}

// Adds a thumbnail per address and draws a first gallery while the report is still being written.
// An empty list leaves the images page as it is. onAiReportReady may draw the gallery again from
// the fetcher's own JSON.
void ArtistIntelDialog::onImagesReady(QStringList urls) {
    for (const QString& url : urls) addThumbnail(url);
    if (imagesView && !urls.isEmpty()) {
        setPage(
            imagesView,
            galleryHtml(QJsonDocument(QJsonArray::fromStringList(urls)).toJson(QJsonDocument::Compact).toStdString()));
    }
}

// Collects the overview as it streams. The text gathered here is what onAiError falls back on if
// the stream breaks off, while a normal finish replaces it with the full report.
void ArtistIntelDialog::onAiTokenReady(QString token) {
    if (!overviewView) return;
    reportText += token;
    showStreamed(overviewView, reportText, token);
}

// Ends the overview: swaps the streamed text for the final one, renders it as HTML, derives the DJ
// page from the same text and opens saving. onSave does nothing until reportComplete is set here
// or in onAiError.
void ArtistIntelDialog::onAiReportReady(QString full_report) {
    reportText = full_report;
    reportComplete = true;
    // A copy of what the fetcher found. Saving, the window title and question prompts read the
    // artist from this copy, so it has to be taken before the title is set below.
    if (fetcher) intelData = fetcher->data();
    setPage(overviewView, markdownToHtml(reportText));
    setPage(djScriptView, markdownToHtml(djTalkingPoints(reportText)));
    if (imagesView && fetcher && !fetcher->data().imageUrls.isEmpty()) {
        setPage(imagesView, galleryHtml(fetcher->data().bandImagesJson.toStdString()));
    }
    if (progressBar) {
        // With a range of 0 to 1, value 1 draws a full bar; the failure handlers use the same
        // range with value 0 for an empty one.
        progressBar->setRange(0, 1);
        progressBar->setValue(1);
    }
    if (statusLabel) {
        statusLabel->setText(QString::fromUtf8(
            "\u2713 Overview ready \u2014 Save progress anytime. Click AI Research buttons for deep-dives."));
    }
    if (saveButton) saveButton->setEnabled(true);
    if (blinkTimer) blinkTimer->stop();
    endBusy();
    setWindowTitle(QString::fromUtf8("Artist Intel \u2014 %1  [unsaved]").arg(intelData.artist));
}

// Has two outcomes, decided by whether any text had streamed. With none, the error is shown and
// saving stays closed; with some, the partial text is kept and treated as the report.
void ArtistIntelDialog::onAiError(QString error) {
    if (progressBar) {
        progressBar->setRange(0, 1);
        progressBar->setValue(0);
    }
    if (statusLabel) statusLabel->setText(QString("AI error: %1").arg(error));
    if (reportText.isEmpty()) {
        // Plain text, so markup characters inside the error message are shown as they are and not
        // interpreted.
        if (overviewView) overviewView->setPlainText(QString("Error: %1").arg(error));
        // Nothing is being written any more: research and questions are open.
        endBusy();
        return;
    }
    // From here on the partial text counts as the report. If 2000 characters arrived before the
    // error, those 2000 are rendered, used as research context and can be saved.
    reportComplete = true;
    if (fetcher) intelData = fetcher->data();
    setPage(overviewView, markdownToHtml(reportText));
    setPage(djScriptView, markdownToHtml(djTalkingPoints(reportText)));
    endBusy();
    if (saveButton) saveButton->setEnabled(true);
    // Overwrites the error text set at the top of this method, since with a usable partial report
    // the more helpful news is that it can be saved.
    if (statusLabel) {
        statusLabel->setText(QString::fromUtf8("\u26A0 Partial report (AI stopped early) \u2014 you can still save."));
    }
}

// Handles a look-up that failed before a report could be written. reportComplete is left alone, so
// this path does not open saving; research can go on with the artist's name, which researchContext
// takes from the fetcher.
void ArtistIntelDialog::onFetchFailed(QString reason) {
    if (progressBar) {
        progressBar->setRange(0, 1);
        progressBar->setValue(0);
    }
    if (statusLabel) statusLabel->setText(QString("Failed: %1").arg(reason));
    // No report is coming: the header says so, and research and questions
    // are open.
    const QString artist = fetcher ? fetcher->data().artist : QString();
    // The label text is HTML, so the name is escaped: "Simon & Garfunkel" goes in with "&amp;" and
    // a "<" in a name cannot start a tag.
    if (titleLabel)
        titleLabel->setText(QString("<b style='color:#ef4444;'>Failed:</b>  <span style='color:#e2e8f0;'>%1</span>")
                                .arg(artist.toHtmlEscaped()));
    setWindowTitle(QString::fromUtf8("Artist Intel \u2014 %1  [failed]").arg(artist));
    endBusy();
}

// --- Research --------------------------------------------------------------

QString ArtistIntelDialog::researchContext() const {
    // Saved versions win over the report in memory here, whereas askQuestion looks at the report
    // in memory first. The emptiness test must come first because first() needs at least one
    // element.
    if (!profiles.isEmpty()) {
        // value() falls back to the first version when currentVersion is out of range. It returns
        // a copy, and binding it to a const reference keeps that copy alive to the end of the
        // block.
        const ArtistIntelProfile& p = profiles.value(currentVersion, profiles.first());
        return QString("Artist: %1\n\nContext from saved report:\n%2")
            .arg(QString::fromStdString(p.artist_name), QString::fromStdString(p.profile_text).left(kContextChars));
    }
    // Without a report (its look-up failed) the artist's name is the context.
    if (reportText.isEmpty()) return fetcher ? QString("Artist: %1").arg(fetcher->data().artist) : QString();
    // Both values go into one arg() call, which fills the markers in a single pass. With two
    // chained calls, a "%2" inside the artist's name would be taken for a marker.
    return QString("Artist: %1\n\nContext from generated report:\n%2")
        .arg(intelData.artist, reportText.left(kContextChars));
}

// Shared by the topic buttons. The argument must be a TopicIndex value, as it is used as an array
// position without a range check. Whether the request may start is decided in runResearch, after
// the prompt is built.
void ArtistIntelDialog::runTopic(int topic) {
    const ResearchTopic& t = kTopics[topic];
    runResearch(QString::fromUtf8(t.system), QString::fromUtf8(t.prompt).arg(researchContext()),
                QString::fromUtf8(t.section));
}

void ArtistIntelDialog::onResearchTouring() {
    runTopic(Touring);
}
void ArtistIntelDialog::onResearchInfluences() {
    runTopic(Influences);
}
void ArtistIntelDialog::onResearchAwards() {
    runTopic(Awards);
}
void ArtistIntelDialog::onResearchBroadcasterScript() {
    runTopic(BroadcasterScript);
}
void ArtistIntelDialog::onResearchTimeline() {
    runTopic(Timeline);
}
void ArtistIntelDialog::onResearchFanbase() {
    runTopic(Fanbase);
}
void ArtistIntelDialog::onResearchGearEquipment() {
    runTopic(GearEquipment);
}

// Tells the user why a click was refused, naming the tab that is streaming. With no streaming
// research view the overview is the likely cause, so the text says "current report".
void ArtistIntelDialog::showPleaseWait() {
    if (!statusLabel) return;
    QString what = "current report";
    if (streamingView && tabs) {
        const int index = tabs->indexOf(streamingView);
        if (index >= 0) what = tabs->tabText(index).remove(QString::fromUtf8("\u26A1  "));
    }
    statusLabel->setText(QString::fromUtf8("\u23F3  Please wait \u2014 \"%1\" is still generating\u2026").arg(what));
    statusLabel->setStyleSheet("QLabel { color: #14b8a6; font-size: 11px; font-weight: 600; }");
    // Created once and reused. The dialog is its parent and also the context object of the
    // connection, so the timer and its callback end with the dialog.
    if (!pleaseWaitTimer) {
        pleaseWaitTimer = new QTimer(this);
        pleaseWaitTimer->setSingleShot(true);
        pleaseWaitTimer->setInterval(3500);
        connect(pleaseWaitTimer, &QTimer::timeout, this, [this] {
            if (!statusLabel) return;
            statusLabel->clear();
            statusLabel->setStyleSheet(kStatusStyle);
        });
    }
    // Calling start() on a running timer restarts it, so repeated clicks keep the notice up until
    // 3.5 seconds after the last one.
    pleaseWaitTimer->start();
}

// Opens a tab and sends one request, whose answer arrives later through onAugmentToken,
// onAugmentDone or onAugmentError. True means the section has a tab, new or already there; false
// means nothing was opened or sent. askQuestion relies on this to decide whether to clear its box.
bool ArtistIntelDialog::runResearch(const QString& system, const QString& user, const QString& section) {
    if (!ai) {
        if (statusLabel) statusLabel->setText("No AI service: nothing was asked");
        return false;
    }
    // One request at a time: streamingView, researchSection and researchBuffer describe a single
    // running answer, and a second one would overwrite them. The test comes before the look-up of
    // existing tabs, so while busy even those are refused.
    if (busy) {
        showPleaseWait();
        return false;
    }
    // A section that already has a view is brought to the front and no new request is sent.
    if (QTextBrowser* existing = researchViews.value(section)) {
        if (tabs) tabs->setCurrentWidget(existing);
        return true;
    }
    if (!tabs) return false;
    QTextBrowser* view = makeView();
    researchViews.insert(section, view);
    // Set before the request goes out, because the answer slots ignore signals while there is no
    // streaming view.
    streamingView = view;
    tabs->addTab(view, QString::fromUtf8("\u26A1  ") + section);
    tabs->setCurrentWidget(view);
    setPage(view, QString::fromUtf8("<div style='text-align:center;padding:40px 20px;'>"
                                    "<div style='font-size:28px;'>\u23F3</div>"
                                    "<div style='color:#14b8a6;font-size:14px;font-weight:600;'>Researching: %1</div>"
                                    "<div style='color:#64748b;font-style:italic;'>AI response streaming \u2014 "
                                    "please wait\u2026</div></div>")
                      .arg(section.toHtmlEscaped()));
    // Remembered for onAugmentDone, whose signal carries a request id and a text but not the
    // section they belong to.
    researchSection = section;
    beginBusy();
    researchBuffer.clear();

    // Connected before sending: a failure the service reports from inside
    // sendRequest (no back-end configured) must end this research too.
    connect(ai, &AiService::tokenReady, this, &ArtistIntelDialog::onAugmentToken, Qt::UniqueConnection);
    connect(ai, &AiService::responseReady, this, &ArtistIntelDialog::onAugmentDone, Qt::UniqueConnection);
    connect(ai, &AiService::requestError, this, &ArtistIntelDialog::onAugmentError, Qt::UniqueConnection);
    // While this flag is set, onAugmentError stores a failure and does not act on it, since the id
    // to compare with is still unknown.
    dispatching = true;
    // Cleared so that a failure stored during an earlier request cannot be taken for this one.
    dispatchFailedId = -1;
    const int id = ai->sendRequest(system, user);
    dispatching = false;
    // Has to be set before the replay below, which compares its id with this member.
    researchRequestId = id;
    // Replays a failure stored during the call. If request 7 fails inside sendRequest, the slot
    // stores 7, the call returns 7, and the slot now runs in full, shows the error and ends the
    // busy state. A stored failure with another id is dropped.
    if (dispatchFailedId >= 0 && dispatchFailedId == id) onAugmentError(id, dispatchError);
    return true;
}

void ArtistIntelDialog::onAugmentToken(int req_id, QString token) {
    // The service's signals carry a request id, and tokens of other requests are filtered out here
    // so that they do not land in this tab.
    if (req_id != researchRequestId || !streamingView) return;
    researchBuffer += token;
    showStreamed(streamingView, researchBuffer, token);
}

// Finishes one section: the complete text replaces the streamed buffer on the page and is stored
// under its section name, from where fullReportText and profileToSave pick it up.
void ArtistIntelDialog::onAugmentDone(int req_id, QString full) {
    if (req_id != researchRequestId || !streamingView) return;
    // Reset so that a repeated or late signal with the old id no longer matches.
    researchRequestId = -1;
    researchTexts.insert(researchSection, full);
    setPage(streamingView, markdownToHtml(full));
    streamingView = nullptr;
    endBusy();
    markSectionDone(researchSection);
    // Seven is the number of rows in kTopics. If a topic is added, this number and the "/7" in the
    // status texts of onSave have to follow.
    if (reportComplete && researchTexts.size() >= 7) {
        if (saveButton) saveButton->setEnabled(true);
        if (saveHtmlButton) saveHtmlButton->setEnabled(true);
        if (statusLabel) {
            statusLabel->setText(
                QString::fromUtf8("\u2713 All reports complete \u2014 save your full artist intel report."));
        }
    }
}

// Runs in one of two modes: during sendRequest it just records the failure, and afterwards it
// shows it in the tab and ends the busy state. Nothing is put into researchTexts, so an error
// message does not end up in a saved report.
void ArtistIntelDialog::onAugmentError(int req_id, QString error) {
    if (dispatching) {
        // Reported from inside sendRequest, before its id is known here.
        dispatchFailedId = req_id;
        dispatchError = error;
        return;
    }
    if (req_id != researchRequestId || !streamingView) return;
    researchRequestId = -1;
    setPage(streamingView, QString::fromUtf8("<p style='color:#B02020;font-weight:600;'>\u26A0 AI error: %1</p>")
                               .arg(error.toHtmlEscaped()));
    streamingView = nullptr;
    endBusy();
}

// Sends the typed question as a research section of its own. Blank input is ignored. The context
// is the report in memory, else the saved version, else the artist's name.
void ArtistIntelDialog::askQuestion() {
    if (!askEdit) return;
    const QString q = askEdit->text().trimmed();
    if (q.isEmpty()) return;
    QString context;
    if (!reportText.isEmpty()) {
        context = QString("Artist: %1\n\nContext:\n%2").arg(intelData.artist, reportText.left(kContextChars));
    } else if (!profiles.isEmpty()) {
        const ArtistIntelProfile& p = profiles.value(currentVersion, profiles.first());
        context =
            QString("Artist: %1\n\nContext:\n%2")
                .arg(QString::fromStdString(p.artist_name), QString::fromStdString(p.profile_text).left(kContextChars));
    } else {
        context = researchContext();  // the artist's name alone
    }
    // The tab label takes the first 30 characters of the question, while the prompt below carries
    // the whole of it.
    const QString section = QString("Q: %1").arg(q.left(30));
    // Filled in a single pass, so a "%1" typed into the question or found in the context stays as
    // it is.
    const QString user = QString("%1\n\n**User Question:** %2").arg(context, q);
    // A question refused (research still streaming) stays in the box for
    // the next try; the status line says why.
    if (runResearch("You are a music expert and broadcaster research assistant. Answer the user's question about this "
                    "artist thoroughly and accurately. Use Markdown formatting with headings and bullet points.",
                    user, section))
        askEdit->clear();
}

// --- Saving ----------------------------------------------------------------

QString ArtistIntelDialog::fullReportText() const {
    QString text = reportText;
    for (auto it = researchTexts.cbegin(); it != researchTexts.cend(); ++it) {
        text += QString("\n\n---\n\n## %1\n\n%2").arg(it.key(), it.value());
    }
    return text;
}

// Gathers what one save stores, without touching the database. The research goes in twice: merged
// into profile_text for reading, and by section in notes as a JSON object, which keeps the parts
// separable.
ArtistIntelProfile ArtistIntelDialog::profileToSave() const {
    ArtistIntelProfile p;
    p.artist_name = intelData.artist.toStdString();
    p.profile_text = fullReportText().toStdString();
    p.band_images_json = intelData.bandImagesJson.toStdString();
    p.discography_json = intelData.discographyJson.toStdString();
    // The back-end and model are read from the settings at the moment of saving. Without a
    // service, or with a back-end value not listed below, both fields are left as they were
    // constructed.
    if (ai) {
        const AiConfig& config = ai->config();
        switch (static_cast<AiBackend>(config.backend)) {
            case AiBackend::Ollama:
                p.ai_backend = "Ollama";
                p.ai_model = config.ollamaModel.toStdString();
                break;
            case AiBackend::Anthropic:
                p.ai_backend = "Anthropic";
                p.ai_model = config.anthropicModel.toStdString();
                break;
            case AiBackend::OpenAI:
                p.ai_backend = "OpenAI";
                p.ai_model = config.openaiModel.toStdString();
                break;
            case AiBackend::AzureOpenAI:
                p.ai_backend = "Azure";
                p.ai_model = config.azureModel.toStdString();
                break;
            default:
                break;
        }
    }
    QJsonObject notes;
    for (auto it = researchTexts.cbegin(); it != researchTexts.cend(); ++it) notes.insert(it.key(), it.value());
    p.notes = QJsonDocument(notes).toJson(QJsonDocument::Compact).toStdString();
    return p;
}

// The first save inserts a new row and later ones replace it, so saving after each research
// section does not fill up the artist's versions. savedProfileId tells the two cases apart, and a
// value below 1 means nothing has been saved from this dialog yet.
void ArtistIntelDialog::onSave() {
    if (!library || !reportComplete) return;
    const ArtistIntelProfile p = profileToSave();
    if (savedProfileId < 1) {
        // The limit applies to the first save: with 2 stored reports this becomes the third, with
        // 3 the user is asked to delete one. Replacing skips the test, since it is meant to swap a
        // version and not to add one.
        if (library->artistIntelCount(p.artist_name) >= 3) {
            Prompts::current().warning(this, "Cannot Save",
                                       "This artist already has 3 saved reports. Delete one first.");
            return;
        }
        const int64_t id = library->saveArtistIntel(p);
        if (id < 0) {
            Prompts::current().critical(this, "Save Failed", "Could not save the report to the database.");
            return;
        }
        // Stored only after success, so a failed first save is tried as an insert again next time.
        savedProfileId = id;
        if (statusLabel) {
            statusLabel->setText(
                QString::fromUtf8("\u2713 Saved (%1/7 reports) \u2014 continue anytime").arg(researchTexts.size()));
        }
    } else {
        // One step: a refused insert keeps the version saved before.
        const int64_t id = library->replaceArtistIntel(savedProfileId, p);
        if (id < 0) {
            Prompts::current().critical(this, "Save Failed", "Could not save the report to the database.");
            return;
        }
        // The id returned by the replacement is taken over, because the next save must address the
        // row that now exists and not the one it replaced.
        savedProfileId = id;
        if (statusLabel) {
            statusLabel->setText(QString::fromUtf8("\u2713 Progress saved (%1/7 reports) \u2014 continue anytime")
                                     .arg(researchTexts.size()));
        }
    }
    setWindowTitle(QString::fromUtf8("Artist Intel \u2014 %1  [saved]").arg(intelData.artist));
}

void ArtistIntelDialog::onDelete() {
    // Works on the saved versions shown in the dialog, not on a report just generated. The range
    // test protects the direct indexing in the next line.
    if (!library || profiles.isEmpty() || currentVersion >= profiles.size()) return;
    const ArtistIntelProfile& p = profiles[currentVersion];
    const QString text = QString("Delete Artist Intel v%1 for \"%2\"?\nThis cannot be undone.")
                             .arg(QString::number(p.version), QString::fromStdString(p.artist_name));
    if (Prompts::current().question(this, "Delete Report", text, QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes) {
        return;
    }
    library->deleteArtistIntel(p.id);
    // Closes the dialog with the accepted result, so the deleted version does not stay on screen.
    accept();
}

}  // namespace qln
