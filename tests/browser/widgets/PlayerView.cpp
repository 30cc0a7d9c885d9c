/*
 * Answers the tests' questions about the player from its live widgets: the overlay through a label
 * found by name, the picture through the back-end's media status.
 */
#include "PlayerView.h"

#include <QLabel>
#include <QMediaPlayer>

#include "browser/widgets/VideoPlayerWidget.h"

namespace qln::test {

QString PlayerView::overlayText(VideoPlayerWidget& p) {
    auto* l = p.findChild<QLabel*>(QStringLiteral("overlayLabel"));
    // isVisibleTo asks whether the label would show if the player did, so the player itself need
    // not be on screen.
    return l && l->isVisibleTo(&p) ? l->text() : QString();
}

bool PlayerView::showsPicture(VideoPlayerWidget& p) {
    const QMediaPlayer::MediaStatus status = p.mediaPlayer()->mediaStatus();
    return status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::LoadedMedia ||
           status == QMediaPlayer::EndOfMedia;
}

}  // namespace qln::test
