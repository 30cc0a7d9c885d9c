#include "tools/TagWriteTask.h"

#include <QString>

#include <algorithm>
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

uint64_t TagWriteTask::stopTicket() {
    return g_stopTicket.load();
}

void TagWriteTask::stopAll() {
    g_stopTicket.fetch_add(1);
    std::unique_lock<std::mutex> lock(g_runningMutex);
    g_idle.wait(lock, [] { return g_running == 0; });
}

QStringList TagWriteTask::run(MediaLibrary* library, const std::function<std::vector<TagWriteItem>()>& makeItems,
                              uint64_t ticket) {
    // Counted as running before the ticket is looked at: a stopAll() either
    // sees this save and waits for it, or this save sees the new ticket and
    // never touches the library.
    const RunningSave running;
    if (g_stopTicket.load() != ticket) return {};
    return run(library, makeItems(), ticket);
}

QStringList TagWriteTask::run(MediaLibrary* library, const std::vector<TagWriteItem>& items, uint64_t ticket) {
    const RunningSave running;
    QStringList failures;
    // A batch of files, then their rows: the library is never held while a
    // file is written, nor for long at a time.
    for (size_t begin = 0; begin < items.size(); begin += kRowBatch) {
        const size_t count = std::min(kRowBatch, items.size() - begin);
        // Per item: whether its save ran, and the file's tags after it.
        struct Outcome {
            bool reached = false;
            bool written = false;
            TrackTags tags;
        };
        std::vector<Outcome> outcomes(count);
        ParallelSaves::run(count, [&](size_t k) {
            // Between files only: a file is written whole, and its row follows.
            if (g_stopTicket.load() != ticket) return false;
            const TagWriteItem& item = items[begin + k];
            outcomes[k].reached = true;
            // One opening of the file: its own tags are read, the user's
            // changes laid over them, and the file written only when
            // something changes.
            outcomes[k].written =
                TagIO().updateTags(item.path, outcomes[k].tags, [&item](TrackTags& tags, bool titleFromName) {
                    // The file keeps an empty title unless the user typed one.
                    if (titleFromName) tags.title.clear();
                    const TrackTags file = tags;
                    overlay(tags, item);
                    return sameEditableFields(tags, file) ? TagIO::TagWrite::None : TagIO::TagWrite::Tags;
                });
            return true;
        });
        std::vector<RowUpdate> rows;
        for (size_t k = 0; k < count; ++k) {
            const TagWriteItem& item = items[begin + k];
            Outcome& outcome = outcomes[k];
            if (!outcome.reached) continue;
            if (!outcome.written) {
                failures << QString::fromStdString(item.path);
                continue;
            }
            // The row shows the file name for a file without a title, as the scanner does.
            if (outcome.tags.title.empty()) outcome.tags.title = std::filesystem::path(item.path).stem().string();
            rows.push_back({item.trackId, std::move(outcome.tags)});
        }
        writeRows(library, rows);
        if (g_stopTicket.load() != ticket) break;
    }
    return failures;
}

}  // namespace qln
