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

// A give-up limit a test sets on code that waits for a peer (a server, a
// program it runs): short only where the peer is meant to stay silent and
// the test waits the limit out; a peer that answers gets kAnsweredLimitMs,
// so that a loaded machine's pause is never taken for a silent peer. A limit
// taken when a request starts is set again before the next request whose
// peer answers.
constexpr int kAnsweredLimitMs = 60000;
int giveUpMs(bool silentPeer, int shortMs);

}  // namespace qln::test
