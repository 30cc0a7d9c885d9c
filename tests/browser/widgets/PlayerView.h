#pragma once

#include <QString>

namespace qln {
class VideoPlayerWidget;
}

namespace qln::test {

// What the video player shows, as a viewer sees it.
//
// Threads: the player's (the GUI thread).
class PlayerView {
public:
    // The overlay's text while it is in view, else empty.
    static QString overlayText(VideoPlayerWidget& p);
    // The media back-end shows a picture (loaded, buffered, or at its end).
    static bool showsPicture(VideoPlayerWidget& p);
};

}  // namespace qln::test
