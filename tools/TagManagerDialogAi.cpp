// The tag manager's AI look-up: one row or every row in turn, the answer's
// JSON object written into the row's cells for the user to review and save.
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include "intel/AiService.h"
#include "tools/AiTagReply.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"

namespace qln {

namespace {

// System prompt for the one-row look-up. It asks for a bare JSON object because applyAiReply skips
// an answer in which no JSON is found.
const char* kSingleSystem =
    "You are a music metadata expert. Identify the song from the given filename and any partial tags. "
    "Return ONLY a single JSON object.";
// sendAiRequest fills in the file name, title and artist, in that order. A further placeholder
// needs another argument there.
const char* kSingleUser =
    "Look up this song and return ONLY valid JSON (no markdown, no explanation):\n"
    "File: %1\nCurrent title: %2\nCurrent artist: %3\n\n"
    "Return JSON with these keys (omit unknown fields):\n"
    "{ \"title\": \"...\", \"artist\": \"...\", \"album_artist\": \"...\", \"album\": \"...\", \"year\": 2024, "
    "\"genre\": \"...\", \"track_num\": 1, \"bpm\": 120.0, \"key\": \"Am\" }";
const char* kBatchSystem = "You are a music metadata expert. Return ONLY a JSON object.";
// Takes the same three values as kSingleUser but asks for fewer keys: no album artist, track
// number, bpm or key.
const char* kBatchUser =
    "Look up this song and return ONLY valid JSON (no markdown):\n"
    "File: %1\nCurrent title: %2\nCurrent artist: %3\n\n"
    "Return JSON: { \"title\": \"...\", \"artist\": \"...\", \"album\": \"...\", \"year\": 0, \"genre\": \"...\" }";

// The batch's wait between an answer and its next request; after an error the shorter one below
// applies.
constexpr int kPauseAfterAnswerMs = 400;
constexpr int kPauseAfterErrorMs = 200;

}  // namespace

// `row` is not checked here, so callers pass a valid index. They also set aiRow and clear aiBuffer
// first, because a slot may run before sendRequest returns.
void TagManagerDialog::sendAiRequest(const QString& system, const QString& userTemplate, int row) {
    const TagRow& tagRow = rows[size_t(row)];
    // One pass: a "%1" inside a value stays as written.
    const QString user = userTemplate.arg(tagRow.baseName, tagRow.current.title, tagRow.current.artist);
    // An error the service reports before sendRequest returns belongs to
    // this request, whose id is not known yet.
    aiSending = true;
    const int id = aiService->sendRequest(system, user);
    aiSending = false;
    // From here on the slots accept only this id, so a late token or answer to a superseded
    // request is ignored.
    aiRequestId = id;
}

// Looks up only the first of the selected rows. With batchRunning off, its answer or error ends
// the progress display instead of scheduling another row.
void TagManagerDialog::onAiLookupSelected() {
    if (!aiService || saving) return;
    const QList<int> selected = selectedRowIndices();
    if (selected.isEmpty() || selected.front() >= int(rows.size())) return;
    batchRunning = false;
    aiRow = selected.front();
    aiBuffer.clear();
    setStatus(QString("🤖 Looking up: %1...").arg(rows[size_t(aiRow)].baseName));
    // A range of 0 to 0 makes the bar a busy indicator, as one request has no measurable progress.
    progressBar->setRange(0, 0);
    progressBar->show();
    sendAiRequest(kSingleSystem, kSingleUser, aiRow);
}

void TagManagerDialog::onAiLookupBatch() {
    if (!aiService || rows.empty() || saving) return;
    batchRunning = true;
    batchIndex = 0;
    aiBuffer.clear();
    progressBar->setRange(0, int(rows.size()));
    progressBar->setValue(0);
    progressBar->show();
    runNextBatchLookup();
}

// One step of the batch: it sends a single request and returns, and onAiDone or onAiError
// schedules the next step. With 10 rows the third step has aiRow 2, moves batchIndex to 3, says
// "[3/10]" and sets the bar to 2, the rows already dealt with. The row count is read afresh at
// each step.
void TagManagerDialog::runNextBatchLookup() {
    if (batchRunning && batchIndex < int(rows.size())) {
        aiRow = batchIndex++;
        aiBuffer.clear();
        setStatus(QString("🤖 [%1/%2] Looking up: %3")
                      .arg(QString::number(aiRow + 1), QString::number(rows.size()), rows[size_t(aiRow)].baseName));
        progressBar->setValue(aiRow);
        sendAiRequest(kBatchSystem, kBatchUser, aiRow);
        return;
    }
    batchRunning = false;
    progressBar->hide();
    setStatus("Batch AI lookup complete.");
}

void TagManagerDialog::endAiProgress() {
    progressBar->setRange(0, 100);
    progressBar->hide();
}

// Collects the streamed text, which onAiDone uses when the service hands over an empty full
// answer.
void TagManagerDialog::onAiToken(int req_id, const QString& token) {
    if (aiSending) aiRequestId = req_id;
    if (req_id == aiRequestId) aiBuffer += token;
}

void TagManagerDialog::onAiDone(int req_id, const QString& full) {
    if (aiSending) aiRequestId = req_id;
    if (req_id != aiRequestId) return;
    applyAiReply(aiRow, full.isEmpty() ? aiBuffer : full);
    aiBuffer.clear();
    if (batchRunning)
        QTimer::singleShot(kPauseAfterAnswerMs, this, &TagManagerDialog::runNextBatchLookup);
    else
        endAiProgress();
}

void TagManagerDialog::onAiError(int req_id, const QString& error) {
    if (aiSending) aiRequestId = req_id;
    if (req_id != aiRequestId) return;
    setStatus(QString("AI error: %1").arg(error), true);
    // The next step goes through a timer, not a direct call: a service that fails inside
    // sendRequest would otherwise nest one call per row.
    if (batchRunning)
        QTimer::singleShot(kPauseAfterErrorMs, this, &TagManagerDialog::runNextBatchLookup);
    else
        endAiProgress();
}

// The answer arrives some time after the request, so the index is checked against the rows as they
// are now. Without usable JSON the row is left as it was.
void TagManagerDialog::applyAiReply(int row, const QString& text) {
    if (row < 0 || row >= int(rows.size())) return;
    const QString& name = rows[size_t(row)].baseName;
    const AiTagReply reply = AiTagReply::parse(text);
    if (reply.outcome == AiTagReply::Outcome::NoJson) {
        setStatus(QString("AI response for %1 had no JSON — skipping.").arg(name));
        return;
    }
    if (reply.outcome == AiTagReply::Outcome::ParseError) {
        setStatus(QString("AI JSON parse error for %1: %2").arg(name, reply.error), true);
        return;
    }
    // setText makes the table signal a change at once, so the flag stays up for the whole loop,
    // and the tint and `modified` are set here instead. Only the cells get the values, since a
    // save reads its text and numbers from the table.
    updatingTable = true;
    for (const auto& [col, value] : reply.cells) {
        if (QTableWidgetItem* item = tableWidget->item(row, col)) {
            item->setText(value);
            tintCell(item, kModifiedColor);
        }
        rows[size_t(row)].modified = true;
    }
    updatingTable = false;
    updateTitle();
    if (rows[size_t(row)].modified) {
        // An answer can arrive during a Save All, which must not get its action enabled again.
        saveAllAction->setEnabled(!saving);
        setStatus(QString("AI filled tags for: %1").arg(name));
    }
}

}  // namespace qln
