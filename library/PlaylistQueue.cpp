/*
 * Decides which row of the play list plays next or played before, and gives its file path. order_
 * holds the model's row numbers in play order, position_ is the current index into it (-1 for
 * none), and history_ holds rows played earlier. The model's row signals bring these in line with
 * the new row numbers; the playlistChanged that follows runs rebuild(), which restores list order
 * or shuffles anew around the current track. The row signals must therefore arrive before
 * playlistChanged. identity_ may be true only while order_[i] == i throughout, since rebuild()
 * then skips the refill.
 */
#include "library/PlaylistQueue.h"

#include <chrono>
#include <utility>

#include "library/PlaylistModel.h"

namespace qln {

PlaylistQueue::PlaylistQueue(QObject* parent) : QObject(parent) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    rng_.seed(static_cast<uint32_t>(ns.count()));
}

PlaylistQueue::~PlaylistQueue() = default;

void PlaylistQueue::setModel(PlaylistModel* model) {
    // Without this, setting the same model again would deliver each signal twice and shift the
    // rows twice.
    for (const QMetaObject::Connection& c : std::as_const(connections_)) disconnect(c);
    connections_.clear();
    // Compared before model_ is overwritten: the same model keeps position and history, another
    // one starts afresh.
    const bool otherList = model != model_;
    model_ = model;
    if (model) {
        connections_ << connect(model, &PlaylistModel::playlistChanged, this, &PlaylistQueue::onPlaylistChanged);
        connections_ << connect(model, &QAbstractItemModel::rowsInserted, this,
                                [this](const QModelIndex& parent, int first, int last) {
                                    if (!parent.isValid()) onRowsInserted(first, last);
                                });
        connections_ << connect(model, &QAbstractItemModel::rowsRemoved, this,
                                [this](const QModelIndex& parent, int first, int last) {
                                    if (!parent.isValid()) onRowsRemoved(first, last);
                                });
        connections_ << connect(model, &QAbstractItemModel::rowsMoved, this,
                                [this](const QModelIndex& parent, int start, int end, const QModelIndex&, int row) {
                                    if (!parent.isValid()) onRowsMoved(start, end, row);
                                });
        connections_ << connect(model, &QAbstractItemModel::modelReset, this, &PlaylistQueue::startOver);
        // When destroyed is emitted the PlaylistModel part of the object is already gone, so
        // model_ is cleared before it can be called again.
        connections_ << connect(model, &QObject::destroyed, this, [this] {
            model_ = nullptr;
            startOver();
        });
    }
    if (otherList) startOver();
    rebuild();
}

void PlaylistQueue::setRepeatMode(RepeatMode mode) {
    // Only next() looks at the mode, so the order and the position need no update.
    repeat_ = mode;
    emit modeChanged();
}

void PlaylistQueue::setShuffle(bool on) {
    shuffle_ = on;
    rebuild();
    emit modeChanged();
}

void PlaylistQueue::setRandomSeed(uint32_t seed) {
    // The same seed gives the same later shuffles; the order already drawn stays until the next
    // rebuild().
    rng_.seed(seed);
}

QString PlaylistQueue::next() {
    if (!model_ || order_.isEmpty()) return {};
    if (repeat_ == RepeatOne) return currentPath();
    // The row is remembered even when the step runs off the end. With three unshuffled rows and
    // position 2, next() pushes row 2, sets the position to -1 and returns an empty path;
    // previous() then gives row 2 again, while another next() starts at row 0.
    if (position_ >= 0 && position_ < order_.size()) pushHistory(order_[position_]);
    ++position_;
    if (position_ >= order_.size()) {
        if (repeat_ != RepeatAll) {
            position_ = -1;
            return {};
        }
        position_ = 0;
        if (shuffle_) rebuild();
    }
    return currentPath();
}

QString PlaylistQueue::previous() {
    if (!model_ || order_.isEmpty()) return {};
    if (!history_.empty()) {
        // The history names tracks (rows), so going back after a reshuffle
        // still gives the track that played before.
        const int row = history_.back();
        // The track being left is not pushed, so repeated calls walk further back. Once the
        // history is empty, the code below steps back through order_ instead.
        history_.pop_back();
        const int index = order_.indexOf(row);
        if (index < 0) return {};
        position_ = index;
        return currentPath();
    }
    if (position_ < 1) return {};
    --position_;
    return currentPath();
}

QString PlaylistQueue::jumpTo(int row) {
    if (!model_ || row < 0 || row >= model_->rowCount()) return {};
    // Callers name a model row, but position_ counts places in order_: with order_ {2, 0, 1}, row
    // 0 is at position 1.
    const int index = order_.indexOf(row);
    if (index < 0) return {};
    if (position_ >= 0 && position_ < order_.size()) pushHistory(order_[position_]);
    position_ = index;
    return currentPath();
}

QString PlaylistQueue::currentPath() const {
    if (!model_ || position_ < 0 || position_ >= order_.size()) return {};
    return model_->filePathAt(order_[position_]);
}

QList<int> PlaylistQueue::history() const {
    return QList<int>(history_.begin(), history_.end());
}

void PlaylistQueue::onPlaylistChanged() {
    // The order is rebuilt first, so that listeners to queueChanged already read the new one.
    rebuild();
    emit queueChanged();
}

void PlaylistQueue::pushHistory(int row) {
    history_.push_back(row);
    // One push adds one row, so dropping one is enough to stay within the limit.
    if (history_.size() > static_cast<size_t>(kHistoryLimit)) history_.pop_front();
}

void PlaylistQueue::startOver() {
    order_.clear();
    // True for an empty order as well; the next rebuild() still fills it, because the size differs
    // from the model's row count.
    identity_ = true;
    position_ = -1;
    history_.clear();
}

void PlaylistQueue::rebuild() {
    const int n = model_ ? model_->rowCount() : 0;
    // The current row is read before order_ is overwritten, as position_ alone would point at
    // another track afterwards.
    int kept = position_ >= 0 && position_ < order_.size() ? order_[position_] : -1;
    if (kept >= n) kept = -1;
    if (!identity_ || order_.size() != n) {
        order_.resize(n);
        for (int i = 0; i < n; ++i) order_[i] = i;
    }
    identity_ = !shuffle_ || n < 2;
    if (identity_) {
        // Unshuffled, the position is the playing row itself.
        if (kept >= 0) position_ = kept;
        return;
    }
    // A Fisher-Yates shuffle: going down from the end, each place swaps with one drawn from 0 up
    // to itself, which makes all orders equally likely.
    for (int i = n - 1; i >= 1; --i) std::swap(order_[i], order_[static_cast<int>(drawBelowOrEqual(i))]);
    if (kept >= 0 && position_ >= 0 && position_ < n) {
        const int k = order_.indexOf(kept);
        // Puts the current track back at its position. If it was at 0 and the shuffle moved it to
        // 3, places 0 and 3 trade rows, so each row still appears once.
        if (k >= 0) std::swap(order_[k], order_[position_]);
    }
}

// Uniform in 0..i without modulo bias: the high half of a 32x32-bit product,
// drawing again only in the rare case the low half falls in the biased range.
uint32_t PlaylistQueue::drawBelowOrEqual(uint32_t i) {
    const uint32_t e = i + 1;
    uint64_t m = static_cast<uint64_t>(rng_()) * e;
    uint32_t low = static_cast<uint32_t>(m);
    // The biased range ends at t, which is below e, so the division is needed only when low < e.
    // For e = 3, t is 2^32 mod 3 = 1, and only low == 0 is drawn again.
    if (low < e) {
        const uint32_t t = (0u - e) % e;
        while (low < t) {
            m = static_cast<uint64_t>(rng_()) * e;
            low = static_cast<uint32_t>(m);
        }
    }
    return static_cast<uint32_t>(m >> 32);
}

// Applies a row change to the order, the position and the history together. map takes an old row
// number and returns the new one, or -1 for a row that is gone, which is then left out.
template <typename MapRow>
void PlaylistQueue::followRows(MapRow&& map) {
    QList<int> order;
    order.reserve(order_.size());
    int position = position_;
    for (int i = 0; i < order_.size(); ++i) {
        const int row = map(order_[i]);
        // A current track that is gone leaves the position just before the
        // track that followed it, so that "next" plays that one.
        if (i == position_) position = row >= 0 ? int(order.size()) : int(order.size()) - 1;
        if (row >= 0) order << row;
    }
    order_ = std::move(order);
    position_ = position;
    std::deque<int> history;
    for (const int row : history_) {
        const int mapped = map(row);
        if (mapped >= 0) history.push_back(mapped);
    }
    history_ = std::move(history);
}

// Inserting rows 1 and 2 into order {0, 1, 2} first gives {0, 3, 4}, then {0, 3, 4, 1, 2}. The old
// rows must shift before the new ones are added, or the new ones would shift too.
void PlaylistQueue::onRowsInserted(int first, int last) {
    const int count = last - first + 1;
    // Rows appended after the last one move nothing.
    if (first < order_.size()) {
        followRows([=](int row) { return row >= first ? row + count : row; });
        identity_ = false;
    } else if (first > order_.size()) {
        // Appending would leave a gap in the row numbers, so the next rebuild() has to refill the
        // order.
        identity_ = false;
    }
    // New rows join the order; the rebuild that follows places them.
    for (int row = first; row <= last; ++row) order_ << row;
}

void PlaylistQueue::onRowsRemoved(int first, int last) {
    const int count = last - first + 1;
    // With rows 1 to 2 removed, 3 becomes 1, 4 becomes 2, and 1 and 2 map to -1.
    followRows([=](int row) { return row > last ? row - count : (row >= first ? -1 : row); });
    identity_ = false;
}

// destination is the row the block lands in front of, numbered as before the move. Moving rows 1
// to 2 to destination 5 sends them to 3 and 4, and rows 3 and 4 close up to 1 and 2. Moving rows 3
// to 4 to destination 1 sends them to 1 and 2, and rows 1 and 2 make way to 3 and 4.
void PlaylistQueue::onRowsMoved(int start, int end, int destination) {
    const int count = end - start + 1;
    followRows([=](int row) {
        if (row >= start && row <= end)
            return destination > end ? row + destination - end - 1 : row - (start - destination);
        if (destination > end && row > end && row < destination) return row - count;
        if (destination < start && row >= destination && row < start) return row + count;
        return row;
    });
    identity_ = false;
}

}  // namespace qln
