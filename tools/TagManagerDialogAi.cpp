// The tag manager's AI look-up: one row or every row in turn, the answer's
// JSON object written into the row's cells for the user to review and save.
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include <cmath>

#include "intel/AiService.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"

namespace qln {

namespace {

const char* kSingleSystem =
    "You are a music metadata expert. Identify the song from the given filename and any partial tags. "
    "Return ONLY a single JSON object.";
const char* kSingleUser =
    "Look up this song and return ONLY valid JSON (no markdown, no explanation):\n"
    "File: %1\nCurrent title: %2\nCurrent artist: %3\n\n"
    "Return JSON with these keys (omit unknown fields):\n"
    "{ \"title\": \"...\", \"artist\": \"...\", \"album_artist\": \"...\", \"album\": \"...\", \"year\": 2024, "
    "\"genre\": \"...\", \"track_num\": 1, \"bpm\": 120.0, \"key\": \"Am\" }";
const char* kBatchSystem = "You are a music metadata expert. Return ONLY a JSON object.";
const char* kBatchUser =
    "Look up this song and return ONLY valid JSON (no markdown):\n"
    "File: %1\nCurrent title: %2\nCurrent artist: %3\n\n"
    "Return JSON: { \"title\": \"...\", \"artist\": \"...\", \"album\": \"...\", \"year\": 0, \"genre\": \"...\" }";

constexpr int kPauseAfterAnswerMs = 400;
constexpr int kPauseAfterErrorMs = 200;

QString textOf(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17);
    if (value.isBool()) return value.toBool() ? "true" : "false";
    return QString();
}

// A whole number that fits an int; 0 for anything else (text, fractions,
// numbers out of range).
int integerOf(const QJsonValue& value) {
    if (!value.isDouble()) return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 2147483647.0) return 0;
    return int(d);
}

}  // namespace

void TagManagerDialog::sendAiRequest(const QString& system, const QString& userTemplate, int row) {
    const TagRow& tagRow = rows[size_t(row)];
    // One pass: a "%1" inside a value stays as written.
    const QString user = userTemplate.arg(tagRow.baseName, tagRow.current.title, tagRow.current.artist);
    // An error the service reports before sendRequest returns belongs to
    // this request, whose id is not known yet.
    aiSending = true;
    const int id = aiService->sendRequest(system, user);
    aiSending = false;
    aiRequestId = id;
}

void TagManagerDialog::onAiLookupSelected() {
    if (!aiService || saving) return;
    const QList<int> selected = selectedRowIndices();
    if (selected.isEmpty() || selected.front() >= int(rows.size())) return;
    batchRunning = false;
    aiRow = selected.front();
    aiBuffer.clear();
    setStatus(QString("🤖 Looking up: %1...").arg(rows[size_t(aiRow)].baseName));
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

void TagManagerDialog::runNextBatchLookup() {
    if (batchRunning && batchIndex < int(rows.size())) {
        aiRow = batchIndex++;
        aiBuffer.clear();
        setStatus(
            QString("🤖 [%1/%2] Looking up: %3").arg(aiRow + 1).arg(rows.size()).arg(rows[size_t(aiRow)].baseName));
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
    if (batchRunning)
        QTimer::singleShot(kPauseAfterErrorMs, this, &TagManagerDialog::runNextBatchLookup);
    else
        endAiProgress();
}

void TagManagerDialog::applyAiReply(int row, const QString& text) {
    if (row < 0 || row >= int(rows.size())) return;
    const QString& name = rows[size_t(row)].baseName;
    const qsizetype start = text.indexOf('{');
    const qsizetype end = text.lastIndexOf('}');
    if (start < 0 || start >= end) {
        setStatus(QString("AI response for %1 had no JSON — skipping.").arg(name));
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.mid(start, end - start + 1).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        const QString reason = error.error != QJsonParseError::NoError ? error.errorString() : "not an object";
        setStatus(QString("AI JSON parse error for %1: %2").arg(name, reason), true);
        return;
    }
    const QJsonObject object = document.object();
    const auto write = [&](int col, const QString& value) {
        if (QTableWidgetItem* item = tableWidget->item(row, col)) {
            item->setText(value);
            item->setBackground(kModifiedColor);
        }
        rows[size_t(row)].modified = true;
    };
    updatingTable = true;
    const std::pair<const char*, int> texts[] = {
        {"title", ColTitle}, {"artist", ColArtist}, {"album_artist", ColAlbumArtist}, {"album", ColAlbum},
        {"genre", ColGenre}, {"key", ColKey},       {"composer", ColComposer}};
    for (const auto& [key, col] : texts) {
        const QString value = textOf(object.value(key)).trimmed();
        if (!value.isEmpty()) write(col, value);
    }
    const int year = integerOf(object.value("year"));
    if (year > 1900 && year < 2100) write(ColYear, QString::number(year));
    const int track = integerOf(object.value("track_num"));
    if (track > 0) write(ColTrack, QString::number(track));
    const QJsonValue bpm = object.value("bpm");
    const double tempo = bpm.isDouble() ? bpm.toDouble() : 0.0;
    if (tempo > 10.0 && tempo < 300.0) write(ColBpm, QString::number(tempo, 'f', 1));
    updatingTable = false;
    updateTitle();
    if (rows[size_t(row)].modified) {
        saveAllAction->setEnabled(!saving);
        setStatus(QString("AI filled tags for: %1").arg(name));
    }
}

}  // namespace qln
