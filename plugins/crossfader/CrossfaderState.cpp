/*
 * Creates the shared state on first use; logging loads the callback once, so the null test and the
 * call use the same pointer.
 */
#include "plugins/crossfader/CrossfaderState.h"

namespace qn7xf {

CrossfaderState& state() {
    static CrossfaderState instance;
    return instance;
}

void logLine(int32_t level, const char* message) {
    if (LogFunction log = state().logCallback.load()) log(level, message);
}

}  // namespace qn7xf
