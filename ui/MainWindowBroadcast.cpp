// MainWindow: the hand-over of each new track to the on-air side.
#include "audio/PlayerEngine.h"
#include "broadcast/NowPlayingHandoff.h"
#include "broadcast/OnAirState.h"
#include "ui/MainWindow.h"

namespace qln {

void MainWindow::pushNowPlayingToOnAir(const QString& title, const QString& artist) {
    // While broadcasting is off neither the now-playing files nor the
    // metadata socket nor the encoder hear of the track.
    if (!on_air_state_ || !engine_ || on_air_state_->status() == OnAirStatus::Off) return;
    on_air_state_->onTrackChanged(nowPlayingHandoff(title, artist, *engine_));
}

}  // namespace qln
