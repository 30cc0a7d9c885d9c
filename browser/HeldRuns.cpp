/*
 * Keeps separate byte ranges in a map from start offset to bytes. Lookups step back from
 * upperBound() to the run that starts at or before a position. add() and missing() walk a range in
 * turns, skipping what is held and then handling the gap before the next run.
 */
#include "browser/HeldRuns.h"

#include <iterator>

namespace qln {

const char* HeldRuns::find(qint64 pos, qint64* n) const {
    auto next = runs_.upperBound(pos);
    if (next == runs_.begin()) return nullptr;
    const auto run = std::prev(next);
    const qint64 offset = pos - run.key();
    if (offset >= run->size()) return nullptr;
    *n = run->size() - offset;
    return run->constData() + offset;
}

void HeldRuns::add(qint64 pos, const char* data, qint64 n) {
    // With runs 0-9 and 20-29, add(5, data, 20) skips 5 held bytes, appends 10 to the first run,
    // joins it with the second at 20 and skips the last 5. bytes_ grows by 10; joining adds
    // nothing, as those bytes were counted already.
    while (n > 0) {
        auto next = runs_.upperBound(pos);
        auto run = next == runs_.begin() ? runs_.end() : std::prev(next);
        if (run != runs_.end() && pos < run.key() + run->size()) {
            const qint64 skip = qMin(n, run.key() + run->size() - pos);
            pos += skip;
            data += skip;
            n -= skip;
            continue;
        }
        const qint64 take = next == runs_.end() ? n : qMin(n, next.key() - pos);
        if (run != runs_.end() && run.key() + run->size() == pos)
            run->append(data, take);
        else
            run = runs_.insert(pos, QByteArray(data, take));
        bytes_ += take;
        pos += take;
        data += take;
        n -= take;
        // Runs that now touch become one.
        if (next != runs_.end() && next.key() == pos) {
            run->append(*next);
            runs_.erase(next);
        }
    }
}

qint64 HeldRuns::missing(qint64 pos, qint64 n) const {
    qint64 count = 0;
    while (n > 0) {
        qint64 run = 0;
        if (find(pos, &run)) {
            const qint64 skip = qMin(n, run);
            pos += skip;
            n -= skip;
            continue;
        }
        const auto next = runs_.upperBound(pos);
        const qint64 gap = next == runs_.end() ? n : qMin(n, next.key() - pos);
        count += gap;
        pos += gap;
        n -= gap;
    }
    return count;
}

void HeldRuns::clear() {
    runs_.clear();
    bytes_ = 0;
}

}  // namespace qln
