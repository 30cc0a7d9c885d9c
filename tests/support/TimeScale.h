#pragma once

namespace qln::test {

// How many times longer the code under test may take in this build than in a
// plain one: 1, or the factor a sanitizer build sets (QLN_TEST_TIME_SCALE in
// the top CMakeLists.txt, the only place it is chosen; CTest's time limits
// are scaled there too). A limit that holds only at full speed (a wall-clock
// bound, a paced device that the engine must keep fed) is scaled with it; a
// test that can measure something independent of speed does that instead
// and needs no factor. TestEnvironment slows the default test device by it.
int timeScale();
// A time limit in milliseconds, made this build's.
int scaledMs(int ms);
// A pace (times real time) for the test device that this build's producer
// keeps up with as a plain build keeps up with `speed`.
double scaledSpeed(double speed);

}  // namespace qln::test
