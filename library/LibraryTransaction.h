#pragma once

#include <mutex>

namespace qln {

class MediaLibrary;

// One batch of library writes committed together, owned by the thread that
// made it. It holds the library mutex from construction to commit, so other
// threads wait for the batch to end and then write on their own, never into
// it. Keep the batch short: do the slow part (reading tags, walking folders)
// first, then write the prepared rows in one go, for example
//
//     std::vector<TrackTags> rows = readNextHundredFiles();
//     LibraryTransaction batch(library);
//     for (const TrackTags& row : rows) library.addTrack(row);
//     // committed when batch goes out of scope
//
// Writes made before a crash of the process are lost only for the batch in
// hand. Used on the thread that created it; nesting (inside another batch or
// a beginTransaction of the same thread) only counts, the outermost end
// commits. On a library that is not open it does nothing.
class LibraryTransaction {
public:
    explicit LibraryTransaction(MediaLibrary& library);
    // Commits unless commit() already has: writes made are kept, never
    // rolled back.
    ~LibraryTransaction();
    LibraryTransaction(const LibraryTransaction&) = delete;
    LibraryTransaction& operator=(const LibraryTransaction&) = delete;

    // Ends the batch now and lets other threads in.
    void commit();

private:
    MediaLibrary& library_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool open_ = false;
};

}  // namespace qln
