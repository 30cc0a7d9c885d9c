#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>

namespace qln {

class AutoDjEngine;
class MediaLibrary;
class PlayerEngine;

namespace test {

// The window's part of the road, reduced to what AutoDJ relies on: it plays
// what AutoDJ announces and makes it current, counts a play for the id that
// trackFinished carries, and (connected to endOfTrack after AutoDJ, as the
// window is) notes which track it takes to be current at the end. With no
// candidates left it switches AutoDJ off.
class AutoDjStandInWindow : public QObject {
    Q_OBJECT
public:
    AutoDjStandInWindow(MediaLibrary* library, PlayerEngine* player, AutoDjEngine* autoDj);

    int64_t currentTrackId = -1;
    QList<qint64> counted;
    QList<qint64> currentAtEnd;

public slots:
    void onAutoDjNext(QString filePath, int64_t trackId);
    void onTrackFinished(int64_t trackId);
    void onEndOfTrack();
    void onNoCandidates();

private:
    MediaLibrary* library_;
    PlayerEngine* player_;
    AutoDjEngine* autoDj_;
};

}  // namespace test
}  // namespace qln
