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

#include <atomic>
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
// removed. `failure` gets why a save failed, for the user ("<file>:
// <reason>"). Any thread.
bool writeRowFile(const RowWrite& job, const EncodedArt& encoded, std::string& failure) {
    const TagValues& v = job.values;
    std::vector<uint8_t> art;
    if (job.artChanged && !v.art.isNull()) {
        const auto jpeg = encoded.find(v.art.cacheKey());
        if (jpeg == encoded.end()) {
            failure = u(job.path) + ": the picture could not be encoded as JPEG";
            return false;
        }
        art = jpeg->second;
    }
    TrackTags tags;
    TagIO io;
    const bool written = io.updateTags(u(job.path), tags, [&](TrackTags& t, bool) {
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
    if (!written) failure = io.failure();
    return written;
}

// Runs `done` once the last holder is gone: when the task holding it has
// run, or when its lane dropped it without running it.
std::shared_ptr<void> whenReleased(std::function<void()> done) {
    return std::shared_ptr<void>(nullptr, [done = std::move(done)](void*) { done(); });
}

// The GUI thread's share of one pass over a Save All's rows, as they are
// read from the table or marked as written: a burst of rows no longer holds
// the window's timers and painting back.
constexpr qint64 kGuiSliceMs = 2;

}  // namespace

// The GUI thread reads the rows into `jobs`, which stay unchanged while the
// save's threads write the files. Those threads report a file done by its
// index, in room reserved beforehand: the GUI thread frees no report of
// theirs, so it never waits on the allocator's lock of a thread preempted
// while holding it.
struct TagManagerDialog::SaveRun {
    std::vector<RowWrite> jobs;
    int nextRow = 0;  // GUI thread only: the next row to read

    // Set by a save's thread before it reports the job done.
    std::unique_ptr<std::atomic<bool>[]> written;
    std::vector<std::string> failures;  // why a job's file was not written
    // Handed from the save's threads to the GUI thread: the jobs done, in
    // room reserved before the save starts.
    std::mutex mutex;
    std::vector<size_t> done;
    bool ended = false;   // the task is gone: no more jobs are done
    bool posted = false;  // a takeSaveReports() is on its way
    size_t marked = 0;    // GUI thread only: the jobs in `done` already marked
};

void TagManagerDialog::onSaveAll() {
    if (saving) return;
    // The cells are locked from here; the rows are read a slice at a time.
    saving = true;
    savedRows = failedRows = rowsToWrite = 0;
    failedFiles.clear();
    setRowActionsEnabled(false);
    progressBar->setRange(0, unsavedCount());
    progressBar->setValue(0);
    progressBar->show();
    saveRun = std::make_shared<SaveRun>();
    readSaveRows();
}

void TagManagerDialog::readSaveRows() {
    if (!saveRun) return;
    const std::shared_ptr<SaveRun> run = saveRun;
    QElapsedTimer spent;
    spent.start();
    while (run->nextRow < int(rows.size())) {
        const int i = run->nextRow++;
        if (rows[size_t(i)].unsaved()) {
            syncRowFromTable(i);
            const TagRow& row = rows[size_t(i)];
            run->jobs.push_back({i, row.path, row.current, row.artChanged});
        }
        if (run->nextRow < int(rows.size()) && spent.elapsed() >= kGuiSliceMs) {
            QTimer::singleShot(0, this, &TagManagerDialog::readSaveRows);
            return;
        }
    }
    rowsToWrite = int(run->jobs.size());
    progressBar->setRange(0, rowsToWrite);
    if (run->jobs.empty()) {
        saveRun.reset();
        finishSaveAll();
        return;
    }
    run->written = std::make_unique<std::atomic<bool>[]>(run->jobs.size());
    run->failures.resize(run->jobs.size());
    run->done.reserve(run->jobs.size());
    // The files are written off the GUI thread, a few at a time (a file whose
    // audio moves is copied and flushed to the disk); each row is marked as
    // its file is.
    QPointer<TagManagerDialog> guard(this);
    const auto report = [guard, run](const std::function<void(SaveRun&)>& add) {
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            add(*run);
            post = !run->posted;
            run->posted = true;
        }
        if (post)
            QMetaObject::invokeMethod(
                qApp,
                [guard] {
                    if (guard) guard->takeSaveReports();
                },
                Qt::QueuedConnection);
    };
    std::shared_ptr<void> finished = whenReleased([report] { report([](SaveRun& r) { r.ended = true; }); });
    WorkerPool::instance().post(WorkerLane::General, [report, run, finished] {
        const EncodedArt encoded = encodeArt(run->jobs);
        ParallelSaves::run(run->jobs.size(), [&](size_t i) {
            run->written[i] = writeRowFile(run->jobs[i], encoded, run->failures[i]);
            report([i](SaveRun& r) { r.done.push_back(i); });
            return true;
        });
    });
}

void TagManagerDialog::takeSaveReports() {
    if (!saveRun) return;
    const std::shared_ptr<SaveRun> run = saveRun;
    QElapsedTimer spent;
    spent.start();
    QList<int> marked;
    bool ended = false;
    for (;;) {
        size_t done = 0;
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            done = run->done.size();
            if (run->marked == done) {
                run->posted = false;
                ended = run->ended;
                break;
            }
        }
        // Below `done` the list no longer changes; it never moves (its room was reserved).
        while (run->marked < done && spent.elapsed() < kGuiSliceMs) {
            const size_t job = run->done[run->marked++];
            const RowWrite& write = run->jobs[job];
            if (!run->written[job]) failedFiles << QString::fromStdString(run->failures[job]);
            if (rowWritten(write.row, run->written[job], write.values)) marked << write.row;
        }
        if (spent.elapsed() >= kGuiSliceMs) {
            // Still posted: the rest follows once the window had its turn.
            QTimer::singleShot(0, this, &TagManagerDialog::takeSaveReports);
            break;
        }
    }
    progressBar->setValue(progressBar->maximum() - rowsToWrite);
    if (!marked.isEmpty())
        // By row index, as the user sees it: a row removed meanwhile leaves its
        // index to whatever row now has it.
        QTimer::singleShot(kSavedFlashMs, this, [this, marked] {
            updatingTable = true;
            for (int row : marked) {
                if (row >= tableWidget->rowCount()) continue;
                for (int col = ColTitle; col < ColCount; ++col)
                    if (QTableWidgetItem* item = tableWidget->item(row, col)) tintCell(item, QColor());
            }
            updatingTable = false;
        });
    if (!ended) return;
    // The files the lane never reached (it was stopped) failed too.
    if (run->done.size() < run->jobs.size()) {
        std::vector<bool> reported(run->jobs.size());
        for (const size_t job : run->done) reported[job] = true;
        for (size_t job = 0; job < run->jobs.size(); ++job)
            if (!reported[job]) failedFiles << run->jobs[job].path + ": the save ended before this file was written";
    }
    saveRun.reset();
    finishSaveAll();
}

bool TagManagerDialog::rowWritten(int row, bool written, const TagValues& values) {
    --rowsToWrite;
    if (row < 0 || row >= int(rows.size())) return false;
    if (!written) {
        ++failedRows;
        return false;
    }
    ++savedRows;
    TagRow& tagRow = rows[size_t(row)];
    if (!saved.contains(tagRow.path)) saved.append(tagRow.path);
    tagRow.stored = values;
    tagRow.artChanged = false;
    // A cell changed while the file was written (an AI answer) keeps the row unsaved.
    tagRow.modified = !valuesFromTable(row, values).sameTags(values);
    if (tagRow.modified) return false;
    tagRow.current = values;
    updatingTable = true;
    for (int col = ColTitle; col < ColCount; ++col)
        if (QTableWidgetItem* item = tableWidget->item(row, col)) tintCell(item, kSavedColor);
    updatingTable = false;
    return true;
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
    // Each file that was not written, with why (a read-only file, a refused
    // attribute, a file left with part of its new tag), before anything else
    // happens: its row keeps the edits until it is saved or dropped.
    if (!failedFiles.isEmpty())
        Prompts::current().warning(this, "Tag Write Error", "Could not write tags to:\n" + failedFiles.join("\n"));
    emit saveAllFinished();
}

void TagManagerDialog::waitForSaveAll() {
    if (!saving) return;
    QEventLoop loop;
    connect(this, &TagManagerDialog::saveAllFinished, &loop, &QEventLoop::quit);
    loop.exec();
}

bool TagManagerDialog::mayClose() {
    keptUnsavedRows = false;
    if (saving) {
        // Closing now would drop the rows not yet marked and the library
        // would never hear of the files still being written.
        setStatus(kStillSavingText, true);
        return false;
    }
    if (unsavedCount() == 0) return true;
    const auto answer =
        Prompts::current().question(this, "Unsaved Changes", "You have unsaved tag changes. Save before closing?",
                                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save) {
        onSaveAll();
        waitForSaveAll();
        // Closes only once every row is written: a row whose file failed
        // (or that changed while it was written) keeps its edits here.
        const int unsaved = unsavedCount();
        if (unsaved == 0) return true;
        keptUnsavedRows = true;
        setStatus(QString(kNotClosedText).arg(unsaved), true);
        return false;
    }
    return answer == QMessageBox::Discard;
}

void TagManagerDialog::closeEvent(QCloseEvent* event) {
    if (!mayClose()) {
        event->ignore();
        return;
    }
    // QDialog ends a close by rejecting the dialog, which must not ask again.
    closeApproved = true;
    QDialog::closeEvent(event);
    closeApproved = false;
}

void TagManagerDialog::done(int result) {
    // Escape and reject() end a dialog without a close event: they pass the
    // same guard.
    if (!closeApproved && !mayClose()) return;
    QDialog::done(result);
}

}  // namespace qln
