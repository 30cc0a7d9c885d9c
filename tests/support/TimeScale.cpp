/*
 * Stretches limits and slows paces by one build-time factor: at 3, scaledMs(200) is 600.
 */
#include "support/TimeScale.h"

namespace qln::test {

int timeScale() { return QLN_TEST_TIME_SCALE; }

int scaledMs(int ms) { return ms * timeScale(); }

double scaledSpeed(double speed) { return speed / timeScale(); }

int giveUpMs(bool silentPeer, int shortMs) { return silentPeer ? shortMs : kAnsweredLimitMs; }

}  // namespace qln::test
