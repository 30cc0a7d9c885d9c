#pragma once

#include <QPointer>

#include <atomic>
#include <cstdint>
#include <string>

namespace qn7xf {

class CrossfaderWidget;

using LogFunction = void (*)(int32_t level, const char* message);

// The plug-in's one shared state, alive from the library's load to its
// release. The blend reads the atomics on the caller's audio thread; every
// other member belongs to the GUI thread. Single loads and stores only.
struct CrossfaderState {
    std::atomic<float> position{0.5f};
    std::atomic<float> smoothedPosition{0.5f};
    std::atomic<int32_t> curve{1};
    std::atomic<float> smoothing{0.85f};
    std::atomic<bool> reversed{false};
    std::atomic<LogFunction> logCallback{nullptr};

    // GUI thread only. A QPointer, because the host's settings window may
    // delete the widget as its child without telling the plug-in.
    QPointer<CrossfaderWidget> widget;
    // The address of the last widget handed out, so that handing back one the
    // parent already deleted is not a second delete.
    const void* lastWidget = nullptr;
    std::string configDir;
};

static_assert(std::atomic<float>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<LogFunction>::is_always_lock_free);

// The process's one instance.
CrossfaderState& state();

// Writes `message` through the host's log callback, when there is one.
void logLine(int32_t level, const char* message);

}  // namespace qn7xf
