#pragma once

#include <QRect>

namespace qln {

// One tick of the check that lets a floating dock be dropped onto the centre
// tabs, as a decision on what the tick saw: whether there is a dock to snap
// at all, where its title strip and the drop zone lie (global coordinates),
// whether the left mouse button is held, and whether an earlier tick already
// saw the dock held over the zone. The window carries the decision out.
//
// A drop happens on the first tick that finds the button released after a
// tick that saw the title strip over the zone with the button held.
//
// Pure: any thread.
struct DockSnapTick {
    // The top strip of a dock's geometry that counts as its title bar.
    static constexpr int kTitleStripHeight = 32;
    // How far below the tab bar the drop zone reaches.
    static constexpr int kZoneBelowTabBar = 50;

    bool stopTimer = false;  // no dock to watch: the ticks end
    bool showHint = false;   // the drop hint raised and shown, else hidden
    bool pending = false;    // the dock is remembered as the one to embed
    bool embed = false;      // the remembered dock goes into the tabs now

    static DockSnapTick decide(bool candidate, const QRect& titleStrip, const QRect& dropZone, bool buttonHeld,
                               bool pendingBefore);
    // A dock's geometry cut to its top strip.
    static QRect titleStripOf(const QRect& dockGeometry);
};

}  // namespace qln
