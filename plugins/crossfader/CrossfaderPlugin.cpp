// The plug-in's exports: the C entry points the host resolves by name. The
// library exports these ten functions and nothing else (exports.map).

#include <QMetaObject>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugins/PluginInterface.h"
#include "plugins/crossfader/CrossfaderConfig.h"
#include "plugins/crossfader/CrossfaderState.h"
#include "plugins/crossfader/CrossfaderWidget.h"
#include "plugins/crossfader/Curve.h"

using namespace qn7xf;

namespace {

// Static storage, since qln_plugin_info() hands out its address and the host reads through it.
const PluginInfo kInfo = {
    "QN7 Crossfader",
    "The Quillon developers",
    "Professional DJ/broadcast crossfader. 9 curve algorithms, hamster mode, gain readouts, real-time curve "
    "visualizer. Qt custom-painted widget \xE2\x80\x94 no external assets required.",
    "1.0.0",
    int32_t(PluginType::Crossfader),
    kPluginSdkVersion,
};

// The limits repeat the clamps in qln_plugin_set_param() and the 0.5, 1, 0 and 0.85 repeat the
// initial values in CrossfaderState, so a change in one place needs the other. The curve labels
// are separated by '|' in index order, 0 to 8.
const ParamInfo kParams[4] = {
    {"position", "Fader Position", "", 0.0, 1.0, 0.5, int32_t(ParamType::Continuous), 0, nullptr},
    {"curve", "Curve Type", "", 0.0, 8.0, 1.0, int32_t(ParamType::Choice), 0,
     "Linear|Constant Power|S-Curve|Exponential|Log Taper|Broadcast Blend|Transform Cut|Hard Cut|Pioneer Style"},
    {"reversed", "Hamster/Reverse Mode", "", 0.0, 1.0, 0.0, int32_t(ParamType::Choice), 0, "Off|On"},
    {"smoothing", "Position Smoothing", "", 0.0, 0.999, 0.85, int32_t(ParamType::Continuous), 0, nullptr},
};

// Below this distance the smoothed position snaps to its target, so a long
// approach never decays into denormal numbers.
constexpr float kSnapDistance = 1e-6f;

// Runs `call` on the widget's thread later, if the widget still exists then.
template <typename Call>
void queueToWidget(Call call) {
    // The pointer is looked up here to find a thread to queue on and again inside the call,
    // because the widget can be destroyed or replaced before the event loop gets to it.
    CrossfaderWidget* widget = state().widget.data();
    if (!widget) return;
    QMetaObject::invokeMethod(
        widget,
        [call]() {
            if (CrossfaderWidget* w = state().widget.data()) call(w);
        },
        Qt::QueuedConnection);
}

}  // namespace

QLN_PLUGIN_EXPORT const PluginInfo* qln_plugin_info(void) {
    return &kInfo;
}

QLN_PLUGIN_EXPORT int32_t qln_plugin_init(const HostContext* host) {
    if (!host) return -1;
    registerCurveType();
    CrossfaderState& s = state();
    // The callback goes in first so that messages from loading reach the host, and configDir must
    // be set before loadConfig(), which builds its path from it.
    s.logCallback.store(host->log);
    s.configDir = host->pluginDir ? host->pluginDir : ".";
    CrossfaderConfig::loadConfig();
    s.smoothedPosition.store(s.position.load());
    logLine(4, "dsp_qn7crossfader: init OK");
    return 0;
}

QLN_PLUGIN_EXPORT void qln_plugin_shutdown(void) {
    CrossfaderState& s = state();
    CrossfaderConfig::saveConfig();
    if (CrossfaderWidget* widget = s.widget.data()) {
        // Cleared before the delete, so nothing that runs during destruction can find the widget
        // through the shared state.
        s.widget.clear();
        delete widget;
    }
    logLine(4, "dsp_qn7crossfader: shutdown");
}

// Mixes two interleaved buffers frame by frame while a one-pole filter glides the fader towards
// its target. It touches only atomics and the caller's buffers, takes no lock and allocates
// nothing here. Each output sample is written after both inputs at that index are read, so `out`
// may be the same buffer as `a` or `b`.
QLN_PLUGIN_EXPORT void qln_plugin_crossfader_blend(const float* a, const float* b, float* out, int32_t frames,
                                                   int32_t channels, float position) {
    CrossfaderState& st = state();
    // A negative position means "use the stored one"; NaN fails the comparison and does the same.
    // Values above 1 are stored as 1.
    if (position >= 0.0f) st.position.store(std::min(position, 1.0f));

    // Each setting is loaded once per block, so all frames of a block use the same values even if
    // the GUI thread changes one meanwhile.
    const float p = st.position.load();
    const bool r = st.reversed.load();
    float s = st.smoothedPosition.load();
    const float k = st.smoothing.load();
    const int32_t n = st.curve.load();

    const float target = r ? 1.0f - p : p;
    const float step = (1.0f - k) * target;
    // The filter feeds on its own last value, so a NaN or infinity would stay in it for good;
    // restarting at the target clears it.
    if (!std::isfinite(s)) s = target;
    if (frames <= 0 || channels <= 0 || !a || !b || !out) {
        st.smoothedPosition.store(s);
        return;
    }

    for (int32_t f = 0; f < frames; ++f) {
        // Each frame keeps the share k of the old value and adds 1 - k of the target: with k =
        // 0.85, s = 0.5 and target 1, the next value is 0.425 + 0.15 = 0.575. The filter runs per
        // frame, so all channels of a frame share the same gains.
        s = s * k + step;
        if (std::fabs(s - target) < kSnapDistance) s = target;
        const auto [gA, gB] = curveGains(s, n);
        const size_t base = size_t(f) * size_t(channels);
        for (int32_t c = 0; c < channels; ++c) {
            const size_t i = base + size_t(c);
            out[i] = gA * a[i] + gB * b[i];
        }
    }
    // Carried over to the next block, so the glide continues without a jump at the block border.
    st.smoothedPosition.store(s);
}

// Stores the value in the atomic at once, so the next blend hears it, and lets the widget follow
// later on its own thread. Unknown names are ignored, as are NaN and infinite values.
QLN_PLUGIN_EXPORT void qln_plugin_set_param(const char* name, double value) {
    if (!name || !std::isfinite(value)) return;
    CrossfaderState& s = state();
    if (std::strcmp(name, "position") == 0) {
        const float stored = float(std::clamp(value, 0.0, 1.0));
        s.position.store(stored);
        queueToWidget([stored](CrossfaderWidget* w) { w->setPosition(stored); });
    } else if (std::strcmp(name, "curve") == 0) {
        const double rounded = std::round(value);
        // Tested while still a double, so a huge value is refused before the conversion to int.
        // 8.4 rounds to 8 and is taken; 8.5 rounds to 9 and is refused.
        if (rounded < 0.0 || rounded > 8.0) return;
        const int index = int(rounded);
        s.curve.store(index);
        queueToWidget([index](CrossfaderWidget* w) { w->setCurve(index); });
    } else if (std::strcmp(name, "reversed") == 0) {
        const bool on = value >= 0.5;
        s.reversed.store(on);
        queueToWidget([on](CrossfaderWidget* w) { w->setReversed(on); });
    } else if (std::strcmp(name, "smoothing") == 0) {
        // No call is queued to the widget for smoothing; only the blend uses it.
        s.smoothing.store(float(std::clamp(value, 0.0, 0.999)));
    }
}

QLN_PLUGIN_EXPORT double qln_plugin_get_param(const char* name) {
    if (!name) return 0.0;
    const CrossfaderState& s = state();
    if (std::strcmp(name, "position") == 0) return s.position.load();
    if (std::strcmp(name, "curve") == 0) return s.curve.load();
    if (std::strcmp(name, "reversed") == 0) return s.reversed.load() ? 1.0 : 0.0;
    if (std::strcmp(name, "smoothing") == 0) return s.smoothing.load();
    return 0.0;
}

QLN_PLUGIN_EXPORT int32_t qln_plugin_get_param_count(void) {
    return 4;
}

QLN_PLUGIN_EXPORT const ParamInfo* qln_plugin_get_param_info(int32_t index) {
    return index >= 0 && index < 4 ? &kParams[index] : nullptr;
}

QLN_PLUGIN_EXPORT QWidget* qln_plugin_create_ui(QWidget* parent) {
    CrossfaderState& s = state();
    // One widget at a time: a second request returns the existing one and ignores `parent`.
    if (CrossfaderWidget* existing = s.widget.data()) return existing;
    auto* widget = new CrossfaderWidget(parent);
    s.widget = widget;
    s.lastWidget = widget;
    // The widget takes over the stored values before the signals are connected, so this first sync
    // does not write back into the state.
    widget->setPosition(s.position.load());
    widget->setCurve(int(s.curve.load()));
    widget->setReversed(s.reversed.load());
    // A direct connection runs the store inside the setter that emits, so the next blend sees a
    // drag without waiting for the event loop.
    QObject::connect(
        widget, &CrossfaderWidget::positionChanged, widget, [](float pos) { state().position.store(pos); },
        Qt::DirectConnection);
    QObject::connect(
        widget, &CrossfaderWidget::curveChanged, widget, [](int curve) { state().curve.store(curve); },
        Qt::DirectConnection);
    return widget;
}

// Tells three cases apart by address alone, without dereferencing `widget`: the live widget, the
// last one handed out when the QPointer is already null, and any other pointer.
QLN_PLUGIN_EXPORT void qln_plugin_destroy_ui(QWidget* widget) {
    if (!widget) return;
    CrossfaderState& s = state();
    if (widget == s.widget.data()) {
        s.widget.clear();
        delete widget;
    } else if (widget == s.lastWidget && !s.widget) {
        // Already deleted by its parent window: nothing left to delete.
    } else {
        delete widget;
    }
}
