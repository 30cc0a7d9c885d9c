/*
 * Finds the longest held run at a file offset and follows such runs to the next gap; the side
 * fetch's bytes are not looked at.
 */
#include "browser/WebVideoShared.h"

namespace qln {

const char* WebVideoShared::heldAt(qint64 pos, qint64* n) const {
    const char* best = nullptr;
    *n = 0;
    const auto consider = [&](const char* at, qint64 run) {
        if (at && run > *n) {
            best = at;
            *n = run;
        }
    };
    if (pos < head.size()) consider(head.constData() + pos, head.size() - pos);
    for (const HeldRuns* runs : {&kept, &seekKept}) {
        qint64 run = 0;
        const char* at = runs->find(pos, &run);
        consider(at, run);
    }
    if (pos >= windowStart && pos < fetchEnd()) consider(window.constData() + (pos - windowStart), fetchEnd() - pos);
    return best;
}

// With a head of 0..100 and a window of 80..300, position 0 steps to 100, then to 300.
qint64 WebVideoShared::firstMissing(qint64 pos) const {
    qint64 n = 0;
    while (heldAt(pos, &n)) pos += n;
    return pos;
}

}  // namespace qln
