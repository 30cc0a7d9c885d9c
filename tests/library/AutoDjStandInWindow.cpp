/*
 * Ties the player and AutoDJ together through signals connected in the constructor: an announced
 * track starts playing, a finished one is counted in the library, and the end of a track goes back
 * to AutoDJ with the current id.
 */
#include "AutoDjStandInWindow.h"

#include <QTimer>

#include "audio/PlayerEngine.h"
#include "library/AutoDjEngine.h"
#include "library/MediaLibrary.h"

namespace qln::test {

AutoDjStandInWindow::AutoDjStandInWindow(MediaLibrary* library, PlayerEngine* player, AutoDjEngine* autoDj)
    : library_(library), player_(player), autoDj_(autoDj) {
    connect(autoDj, &AutoDjEngine::nextTrackQueued, this, &AutoDjStandInWindow::onAutoDjNext);
    connect(autoDj, &AutoDjEngine::trackFinished, this, &AutoDjStandInWindow::onTrackFinished);
    connect(autoDj, &AutoDjEngine::noCandidatesAvailable, this, &AutoDjStandInWindow::onNoCandidates);
    connect(player, &PlayerEngine::endOfTrack, this, &AutoDjStandInWindow::onEndOfTrack);
}

void AutoDjStandInWindow::onAutoDjNext(QString filePath, int64_t trackId) {
    if (filePath.isEmpty()) return;
    player_->playFile(filePath);
    currentTrackId = trackId;
}

void AutoDjStandInWindow::onTrackFinished(int64_t trackId) {
    if (trackId <= 0) return;
    library_->recordTrackPlay(trackId);
    counted << trackId;
}

void AutoDjStandInWindow::onEndOfTrack() {
    // Noted before the call below, because a track announced during that call would replace
    // currentTrackId.
    currentAtEnd << currentTrackId;
    if (currentTrackId > 0) autoDj_->onCurrentTrackChanged(currentTrackId, QString());
}

void AutoDjStandInWindow::onNoCandidates() {
    // Deferred to the event loop, so AutoDJ is not switched off while it is still emitting the
    // signal.
    QTimer::singleShot(0, autoDj_, [this] { autoDj_->setEnabled(false); });
}

}  // namespace qln::test
