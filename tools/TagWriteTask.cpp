#include "tools/TagWriteTask.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "library/LibraryTransaction.h"
#include "library/MediaLibrary.h"
#include "library/TagIO.h"
#include "tools/ParallelSaves.h"

namespace qln {

namespace {

// The fields the editor can set, compared to tell whether a write is needed.
bool sameEditableFields(const TrackTags& a, const TrackTags& b) {
    return a.title == b.title && a.artist == b.artist && a.album == b.album && a.genre == b.genre && a.year == b.year &&
           a.track_number == b.track_number && a.bpm == b.bpm && a.key_sig == b.key_sig;
}

void overlay(TrackTags& target, const TagWriteItem& item) {
    const TrackTags& from = item.tags;
    if (item.changed & TagWriteItem::Title) target.title = from.title;
    if (item.changed & TagWriteItem::Artist) target.artist = from.artist;
    if (item.changed & TagWriteItem::Album) target.album = from.album;
    if (item.changed & TagWriteItem::Genre) target.genre = from.genre;
    if (item.changed & TagWriteItem::Year) target.year = from.year;
    if (item.changed & TagWriteItem::TrackNumber) target.track_number = from.track_number;
    if (item.changed & TagWriteItem::Bpm) target.bpm = from.bpm;
    if (item.changed & TagWriteItem::Key) target.key_sig = from.key_sig;
}

struct RowUpdate {
    int64_t id;
    TrackTags tags;
};

void writeRows(MediaLibrary* library, std::vector<RowUpdate>& rows) {
    if (library && !rows.empty()) {
        LibraryTransaction batch(*library);
        for (const RowUpdate& row : rows) library->updateTrackTags(row.id, row.tags);
    }
    rows.clear();
}

// Moved by stopAll(); a save whose ticket differs stops at its next file.
std::atomic<uint64_t> g_stopTicket{0};
std::mutex g_runningMutex;
std::condition_variable g_idle;
int g_running = 0;
std::function<void(size_t)> g_beforeFile;

// Counts a save as running for its whole body, rows included.
class RunningSave {
public:
    RunningSave() {
        std::lock_guard<std::mutex> lock(g_runningMutex);
        ++g_running;
    }
    ~RunningSave() {
        std::lock_guard<std::mutex> lock(g_runningMutex);
        if (--g_running == 0) g_idle.notify_all();
    }
    RunningSave(const RunningSave&) = delete;
    RunningSave& operator=(const RunningSave&) = delete;
};

}  // namespace

void TagWriteTask::setBeforeFileHookForTesting(std::function<void(size_t)> hook) {
    g_beforeFile = std::move(hook);
}

uint64_t TagWriteTask::stopTicket() {
    return g_stopTicket.load();
}

void TagWriteTask::stopAll() {
    g_stopTicket.fetch_add(1);
    std::unique_lock<std::mutex> lock(g_runningMutex);
    g_idle.wait(lock, [] { return g_running == 0; });
}

QStringList TagWriteTask::run(MediaLibrary* library, const std::function<std::vector<TagWriteItem>()>& makeItems,
                              uint64_t ticket, QStringList* reasons) {
    // Counted as running before the ticket is looked at: a stopAll() either
    // sees this save and waits for it, or this save sees the new ticket and
    // never touches the library.
    const RunningSave running;
    if (g_stopTicket.load() != ticket) return {};
    return run(library, makeItems(), ticket, reasons);
}

QStringList TagWriteTask::run(MediaLibrary* library, const std::vector<TagWriteItem>& items, uint64_t ticket,
                              QStringList* reasons) {
    const RunningSave running;
    // Per item: whether its save has run, and the file's tags after it.
    struct Outcome {
        bool done = false;
        bool written = false;
        TrackTags tags;
        std::string failure;
    };
    std::vector<Outcome> outcomes(items.size());
    // The rows of the items before `nextRow` are written (or their files failed).
    std::mutex mutex;
    size_t nextRow = 0;
    const auto writeRowsOf = [&](size_t from, size_t to) {
        std::vector<RowUpdate> rows;
        for (size_t i = from; i < to; ++i) {
            Outcome& outcome = outcomes[i];
            if (!outcome.done || !outcome.written) continue;
            // The row shows the file name for a file without a title, as the scanner does.
            if (outcome.tags.title.empty()) outcome.tags.title = std::filesystem::path(items[i].path).stem().string();
            rows.push_back({items[i].trackId, std::move(outcome.tags)});
        }
        writeRows(library, rows);
    };
    ParallelSaves::run(items.size(), [&](size_t i) {
        if (g_beforeFile) g_beforeFile(i);
        // Between files only: a file is written whole, and its row follows.
        if (g_stopTicket.load() != ticket) return false;
        const TagWriteItem& item = items[i];
        TrackTags tags;
        // One opening of the file: its own tags are read, the user's changes
        // laid over them, and the file written only when something changes.
        TagIO io;
        const bool written = io.updateTags(item.path, tags, [&item](TrackTags& t, bool titleFromName) {
            // The file keeps an empty title unless the user typed one.
            if (titleFromName) t.title.clear();
            const TrackTags file = t;
            overlay(t, item);
            return sameEditableFields(t, file) ? TagIO::TagWrite::None : TagIO::TagWrite::Tags;
        });
        // Rows go in short batches, in item order, as soon as their files
        // are all saved; the other threads go on saving files meanwhile.
        size_t from = 0, to = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            outcomes[i] = {true, written, std::move(tags), io.failure()};
            size_t end = nextRow;
            while (end < items.size() && end - nextRow < kRowBatch && outcomes[end].done) ++end;
            if (end - nextRow == kRowBatch || end == items.size()) {
                from = nextRow;
                to = nextRow = end;
            }
        }
        writeRowsOf(from, to);
        return true;
    });
    // After a stop: the rows of the files saved but not yet written.
    writeRowsOf(nextRow, items.size());
    QStringList failures;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!outcomes[i].done || outcomes[i].written) continue;
        failures << QString::fromStdString(items[i].path);
        if (reasons) *reasons << QString::fromStdString(outcomes[i].failure);
    }
    return failures;
}

}  // namespace qln
