// The tag manager's Save All and its close guard.
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProgressBar>
#include <QTableWidget>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "library/TagIO.h"
#include "platform/WorkerPool.h"
#include "platform/widgets/Prompts.h"
#include "tools/ParallelSaves.h"
#include "tools/TagColumn.h"
#include "tools/TagManagerDialog.h"

namespace qln {

namespace {

std::string u(const QString& text) {
    return text.toStdString();
}

// One row as Save All found it: what its file is to hold.
struct RowWrite {
    int row;
    QString path;
    TagValues values;
    bool artChanged;
};

// Applied images as JPEG, each encoded once: one image applied to many rows
// is one picture. An image that cannot be encoded has no entry.
using EncodedArt = std::map<qint64, std::vector<uint8_t>>;

EncodedArt encodeArt(const std::vector<RowWrite>& jobs) {
    EncodedArt encoded;
    for (const RowWrite& job : jobs) {
        const QImage& art = job.values.art;
        if (!job.artChanged || art.isNull() || encoded.count(art.cacheKey())) continue;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (art.save(&buffer, "JPEG")) encoded[art.cacheKey()].assign(bytes.begin(), bytes.end());
    }
    return encoded;
}

// Writes a row's values over the file's own tags, so fields without a
// column survive; its picture changes only when the art was applied or
// removed. Any thread.
bool writeRowFile(const RowWrite& job, const EncodedArt& encoded) {
    const TagValues& v = job.values;
    std::vector<uint8_t> art;
    if (job.artChanged && !v.art.isNull()) {
        const auto jpeg = encoded.find(v.art.cacheKey());
        if (jpeg == encoded.end()) return false;
        art = jpeg->second;
    }
    TrackTags tags;
    return TagIO().updateTags(u(job.path), tags, [&](TrackTags& t, bool) {
        t.title = u(v.title);
        t.artist = u(v.artist);
        t.album_artist = u(v.albumArtist);
        t.album = u(v.album);
        t.genre = u(v.genre);
        t.comment = u(v.comment);
        t.composer = u(v.composer);
        t.label = u(v.label);
        t.year = v.year;
        t.track_number = v.trackNumber;
        t.disc_number = v.discNumber;
        t.bpm = v.bpm;
        t.key_sig = u(v.key);
        if (!job.artChanged) return TagIO::TagWrite::Tags;
        t.art = std::move(art);
        t.art_mime = t.art.empty() ? std::string() : std::string("image/jpeg");
        t.has_art = !t.art.empty();
        return TagIO::TagWrite::TagsAndPicture;
    });
}

// Runs `done` once the last holder is gone: when the task holding it has
// run, or when its lane dropped it without running it.
std::shared_ptr<void> whenReleased(std::function<void()> done) {
    return std::shared_ptr<void>(nullptr, [done = std::move(done)](void*) { done(); });
}

// The GUI thread's share of one pass over the reports.
constexpr qint64 kReportSliceMs = 4;

}  // namespace

struct TagManagerDialog::SaveReports {
    struct Row {
        int row = -1;
        bool written = false;
        TagValues values;
    };
    std::mutex mutex;
    std::deque<Row> rows;
    bool ended = false;   // the task is gone: no more rows come
    bool posted = false;  // a takeSaveReports() is on its way
};

void TagManagerDialog::onSaveAll() {
    if (saving) return;
    std::vector<RowWrite> jobs;
    for (int i = 0; i < int(rows.size()); ++i) {
        if (!rows[size_t(i)].unsaved()) continue;
        syncRowFromTable(i);
        const TagRow& row = rows[size_t(i)];
        jobs.push_back({i, row.path, row.current, row.artChanged});
    }
    saving = true;
    savedRows = failedRows = 0;
    rowsToWrite = int(jobs.size());
    setRowActionsEnabled(false);
    progressBar->setRange(0, int(jobs.size()));
    progressBar->setValue(0);
    progressBar->show();
    if (jobs.empty()) {
        finishSaveAll();
        return;
    }
    // The files are written off the GUI thread, a few at a time (a file whose
    // audio moves is copied and flushed to the disk); each row is marked as
    // its file is.
    QPointer<TagManagerDialog> guard(this);
    saveReports = std::make_shared<SaveReports>();
    const auto report = [guard, reports = saveReports](const std::function<void(SaveReports&)>& add) {
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(reports->mutex);
            add(*reports);
            post = !reports->posted;
            reports->posted = true;
        }
        if (post)
            QMetaObject::invokeMethod(
                qApp,
                [guard] {
                    if (guard) guard->takeSaveReports();
                },
                Qt::QueuedConnection);
    };
    std::shared_ptr<void> finished = whenReleased([report] { report([](SaveReports& r) { r.ended = true; }); });
    WorkerPool::instance().post(WorkerLane::General, [report, jobs = std::move(jobs), finished] {
        const EncodedArt encoded = encodeArt(jobs);
        ParallelSaves::run(jobs.size(), [&](size_t i) {
            const bool written = writeRowFile(jobs[i], encoded);
            report([&](SaveReports& r) { r.rows.push_back({jobs[i].row, written, jobs[i].values}); });
            return true;
        });
    });
}

void TagManagerDialog::takeSaveReports() {
    if (!saveReports) return;
    const std::shared_ptr<SaveReports> reports = saveReports;
    QElapsedTimer spent;
    spent.start();
    for (;;) {
        SaveReports::Row row;
        {
            std::lock_guard<std::mutex> lock(reports->mutex);
            if (reports->rows.empty()) {
                reports->posted = false;
                if (!reports->ended) return;
                break;
            }
            if (spent.elapsed() >= kReportSliceMs) {
                // Still posted: the rest follows once the window had its turn.
                QTimer::singleShot(0, this, &TagManagerDialog::takeSaveReports);
                return;
            }
            row = std::move(reports->rows.front());
            reports->rows.pop_front();
        }
        rowWritten(row.row, row.written, row.values);
    }
    saveReports.reset();
    finishSaveAll();
}

void TagManagerDialog::rowWritten(int row, bool written, const TagValues& values) {
    --rowsToWrite;
    progressBar->setValue(progressBar->value() + 1);
    if (row < 0 || row >= int(rows.size())) return;
    if (!written) {
        ++failedRows;
        return;
    }
    ++savedRows;
    TagRow& tagRow = rows[size_t(row)];
    if (!saved.contains(tagRow.path)) saved.append(tagRow.path);
    tagRow.stored = values;
    tagRow.artChanged = false;
    // A cell changed while the file was written (an AI answer) keeps the row unsaved.
    tagRow.modified = !valuesFromTable(row, values).sameTags(values);
    if (tagRow.modified) return;
    tagRow.current = values;
    updatingTable = true;
    for (int col = ColTitle; col < ColCount; ++col)
        if (QTableWidgetItem* item = tableWidget->item(row, col)) tintCell(item, kSavedColor);
    updatingTable = false;
    // By row index, as the user sees it: a row removed meanwhile leaves its
    // index to whatever row now has it.
    QTimer::singleShot(kSavedFlashMs, this, [this, row] {
        if (row >= tableWidget->rowCount()) return;
        updatingTable = true;
        for (int col = ColTitle; col < ColCount; ++col)
            if (QTableWidgetItem* item = tableWidget->item(row, col)) tintCell(item, QColor());
        updatingTable = false;
    });
}

void TagManagerDialog::finishSaveAll() {
    // Rows whose file was never reached (the lane was stopped) failed too.
    failedRows += rowsToWrite;
    rowsToWrite = 0;
    progressBar->hide();
    saving = false;
    setRowActionsEnabled(true);
    saveAllAction->setEnabled(false);
    updateTitle();
    if (failedRows > 0)
        setStatus(QString("Saved %1, failed %2. Check file permissions.").arg(savedRows).arg(failedRows), true);
    else
        setStatus(QString("Saved %1 file(s) successfully.").arg(savedRows));
    emit saveAllFinished();
}

void TagManagerDialog::waitForSaveAll() {
    if (!saving) return;
    QEventLoop loop;
    connect(this, &TagManagerDialog::saveAllFinished, &loop, &QEventLoop::quit);
    loop.exec();
}

void TagManagerDialog::closeEvent(QCloseEvent* event) {
    if (saving) {
        event->ignore();
        return;
    }
    if (unsavedCount() > 0) {
        const auto answer = Prompts::current().question(
            this, "Unsaved Changes", "You have unsaved tag changes. Save before closing?",
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Save) {
            // Closes once the files are written, also when some failed.
            onSaveAll();
            waitForSaveAll();
        } else if (answer != QMessageBox::Discard) {
            event->ignore();
            return;
        }
    }
    QDialog::closeEvent(event);
}

}  // namespace qln
