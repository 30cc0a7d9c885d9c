#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <random>

#include "library/RepeatMode.h"

namespace qln {

class PlaylistModel;

// Decides which track of the play list comes next: a play order over the rows
// of the attached PlaylistModel (shuffled or not), a current position in that
// order, a history of the tracks played before (at most 100), and the repeat
// mode. Answers are file paths; an empty path means there is nothing to play.
// Never touches the engine or the library.
//
// The queue follows the model's rows: when rows are inserted, removed or
// moved, the current track and the history keep naming the same tracks, so
// "next" after removing an earlier row is the track after the playing one. A
// whole new play list (a model reset, or another model) starts from its
// beginning with an empty history.
//
// GUI thread only.
class PlaylistQueue : public QObject {
    Q_OBJECT

public:
    static constexpr int kHistoryLimit = 100;

    explicit PlaylistQueue(QObject* parent = nullptr);
    ~PlaylistQueue() override;

    void setModel(PlaylistModel* model);
    void setRepeatMode(RepeatMode mode);
    void setShuffle(bool on);
    // The shuffle draws from a Mersenne Twister seeded from the clock at
    // construction; tests seed it for a repeatable order.
    void setRandomSeed(uint32_t seed);

    QString next();
    QString previous();
    QString jumpTo(int row);
    QString currentPath() const;

    // An index into order(), -1 when no track is current.
    int position() const { return position_; }
    RepeatMode repeatMode() const { return repeat_; }
    bool isShuffle() const { return shuffle_; }
    // The play order: model rows in the order they play.
    const QList<int>& order() const { return order_; }
    // Model rows played before the current one, oldest first.
    QList<int> history() const;

signals:
    void queueChanged();
    void modeChanged();

public slots:
    void onPlaylistChanged();

private:
    void rebuild();
    uint32_t drawBelowOrEqual(uint32_t i);
    void pushHistory(int row);
    void startOver();
    // Applies a change of model rows (old row -> new row, -1 when gone) to
    // the order, the position and the history.
    template <typename MapRow>
    void followRows(MapRow&& map);
    void onRowsInserted(int first, int last);
    void onRowsRemoved(int first, int last);
    void onRowsMoved(int start, int end, int destination);

    PlaylistModel* model_ = nullptr;
    QList<QMetaObject::Connection> connections_;
    QList<int> order_;
    // order_ is 0, 1, ..., size-1: appending rows then costs no rebuild.
    bool identity_ = true;
    int position_ = -1;
    std::deque<int> history_;
    RepeatMode repeat_ = RepeatOff;
    bool shuffle_ = false;
    std::mt19937 rng_;
};

}  // namespace qln
