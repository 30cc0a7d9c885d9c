#pragma once

#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "tools/TagWriteItem.h"

namespace qln {

class MediaLibrary;

// The body of the track editor's save, run on a worker lane: for each item
// it reads the file's own tags, lays the user's changed fields over them and
// writes the file (skipped when nothing would change), a few files at a time
// (see ParallelSaves). Rows go to the library in short batches, in item
// order, once their files are saved: the library is held for a batch of
// rows, never across a file's save. A file that cannot be read or written
// keeps its bytes and its row and is returned in the failure list.
//
// Any thread; touches no widget. `library` may be null (files only).
class TagWriteTask {
public:
    // Failed paths in item order. `ticket` is stopTicket() as it was when the
    // save was asked for: a stopAll() since then ends the save before its
    // next files, and the files not reached keep their bytes and rows (they
    // are not listed as failed). `reasons`, when given, gets why each failed
    // file was not written, for the user ("<file>: <reason>", see
    // TagIO::failure), in the same order.
    static QStringList run(MediaLibrary* library, const std::vector<TagWriteItem>& items,
                           uint64_t ticket = stopTicket(), QStringList* reasons = nullptr);

    // Saves against a library that is about to go: every save asked for
    // before this call ends after the files it is on, with their rows
    // written, and this returns once no save runs. GUI thread (the window's
    // close), before the library is destroyed.
    static void stopAll();
    // The same, with the items made by `makeItems` (which may read the
    // library) only when no stopAll() came since `ticket` was taken.
    static QStringList run(MediaLibrary* library, const std::function<std::vector<TagWriteItem>()>& makeItems,
                           uint64_t ticket, QStringList* reasons = nullptr);
    static uint64_t stopTicket();

    // Rows written per library batch.
    static constexpr size_t kRowBatch = 32;

    // For tests: called on a saving thread with an item's index before the
    // save looks for a stop and writes that file, so a test can hold a save
    // at a known point. Set only while no save runs; empty removes it.
    static void setBeforeFileHookForTesting(std::function<void(size_t)> hook);
};

}  // namespace qln
