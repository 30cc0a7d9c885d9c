/*
 * Pairs enterTransaction with at most one leaveTransaction under the library mutex.
 */
#include "library/LibraryTransaction.h"

#include "library/MediaLibrary.h"

namespace qln {

LibraryTransaction::LibraryTransaction(MediaLibrary& library) : library_(library), lock_(library.acquire()) {
    open_ = library_.enterTransaction();
}

LibraryTransaction::~LibraryTransaction() {
    commit();
}

void LibraryTransaction::commit() {
    // Must precede the unlock, since leaveTransaction changes state guarded by the mutex.
    if (open_) library_.leaveTransaction();
    open_ = false;
    if (lock_.owns_lock()) lock_.unlock();
}

}  // namespace qln
