#pragma once

#include <QByteArray>
#include <QMap>

namespace qln {

// Bytes of a file held at their offsets, in runs that neither overlap nor
// touch: what a reader will want again, kept apart from a window that moves.
//
// A plain value; one thread at a time.
class HeldRuns {
public:
    // The held bytes from `pos` to the end of their run (`n` of them), or null.
    const char* find(qint64 pos, qint64* n) const;
    // Adds what is not held yet of the `n` bytes at `pos`.
    void add(qint64 pos, const char* data, qint64 n);
    // How many of the `n` bytes at `pos` are not held: what add() would add.
    qint64 missing(qint64 pos, qint64 n) const;
    void clear();
    qint64 bytes() const { return bytes_; }

private:
    QMap<qint64, QByteArray> runs_;
    qint64 bytes_ = 0;
};

}  // namespace qln
