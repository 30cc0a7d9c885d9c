#include "ui/DockSnapTick.h"

namespace qln {

DockSnapTick DockSnapTick::decide(bool candidate, const QRect& titleStrip, const QRect& dropZone, bool buttonHeld,
                                  bool pendingBefore) {
    DockSnapTick tick;
    if (!candidate) {
        tick.stopTimer = true;
        return tick;
    }
    if (buttonHeld) {
        // Still dragging: over the zone the dock is the one to embed, away
        // from it that is forgotten again.
        tick.pending = titleStrip.intersects(dropZone);
        tick.showHint = tick.pending;
        return tick;
    }
    // Released: whatever was held over the zone on an earlier tick drops.
    tick.embed = pendingBefore;
    return tick;
}

QRect DockSnapTick::titleStripOf(const QRect& dockGeometry) {
    QRect strip = dockGeometry;
    strip.setHeight(kTitleStripHeight);
    return strip;
}

}  // namespace qln
