#pragma once

// The C interface between Quillon and its plug-in libraries. Both sides
// compile this one header: the program when it loads a plug-in, a plug-in
// when it exports its functions. The records below cross between separately
// built files, so their layout is fixed byte for byte (checked at the end).
//
// Every string is NUL-terminated UTF-8. The host calls a plug-in only on its
// GUI thread; a caller may run the blend on an audio thread while parameters
// and the widget change on the GUI thread.

#include <cstddef>
#include <cstdint>

class QWidget;

#define QLN_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// Kinds of plug-in (`PluginInfo::type`). Other values are accepted and shown
// as "Unknown".
enum class PluginType : int32_t { General = 0, Dsp = 1, Input = 2, Visualization = 3, Crossfader = 4 };

// Kinds of parameter (`ParamInfo::type`).
enum class ParamType : int32_t { Continuous = 0, Choice = 1 };

// The level argument of `HostContext::log`.
enum class PluginLogLevel : int32_t { Critical = 1, Error = 2, Warning = 3, Info = 4, Debug = 5 };

// The only interface version this host accepts in `PluginInfo::sdkVersion`.
inline constexpr int32_t kPluginSdkVersion = 2;

// Filled by the host and handed to qln_plugin_init; it and its strings
// outlive the plug-in.
struct HostContext {
    int32_t sampleRate;
    int32_t channels;
    int32_t blockSize;  // frames per processing block
    int32_t reserved;
    const char* hostVersion;
    const char* pluginDir;  // forward slashes
    void (*log)(int32_t level, const char* message);
};

// Owned by the plug-in, valid while its library is loaded.
struct PluginInfo {
    const char* name;
    const char* author;
    const char* description;
    const char* version;
    int32_t type;        // a PluginType value
    int32_t sdkVersion;  // kPluginSdkVersion
};

// Owned by the plug-in, valid while its library is loaded.
struct ParamInfo {
    const char* name;  // the key of qln_plugin_set_param and qln_plugin_get_param
    const char* label;
    const char* unit;  // "" when there is none
    double minValue;
    double maxValue;
    double defaultValue;
    int32_t type;  // a ParamType value
    int32_t reserved;
    const char* choices;  // Choice: labels separated by '|', the value being an index; else null
};

// The sixteen exports, in the order the host looks them up.
using qln_plugin_info_fn = const PluginInfo* (*)(void);
using qln_plugin_init_fn = int32_t (*)(const HostContext* host);
using qln_plugin_shutdown_fn = void (*)(void);
// Processes one block of interleaved PCM in place.
using qln_plugin_dsp_process_fn = void (*)(float* samples, int32_t frames, int32_t channels);
// Non-zero when the plug-in can decode the file.
using qln_plugin_input_can_decode_fn = int32_t (*)(const char* path);
// A decoder handle, or null; fills the stream's rate and channel count.
using qln_plugin_input_open_fn = void* (*)(const char* path, int32_t* sampleRate, int32_t* channels);
// Frames written to `out` (interleaved), 0 at the end, negative on error.
using qln_plugin_input_read_fn = int32_t (*)(void* handle, float* out, int32_t frames);
using qln_plugin_input_close_fn = void (*)(void* handle);
// A block of what is playing, for display; the plug-in copies what it keeps.
using qln_plugin_vis_push_fn = void (*)(const float* samples, int32_t frames, int32_t channels);
using qln_plugin_crossfader_blend_fn = void (*)(const float* a, const float* b, float* out, int32_t frames,
                                                int32_t channels, float position);
using qln_plugin_set_param_fn = void (*)(const char* name, double value);
using qln_plugin_get_param_fn = double (*)(const char* name);
using qln_plugin_get_param_count_fn = int32_t (*)(void);
using qln_plugin_get_param_info_fn = const ParamInfo* (*)(int32_t index);
using qln_plugin_create_ui_fn = QWidget* (*)(QWidget* parent);
using qln_plugin_destroy_ui_fn = void (*)(QWidget* widget);

QLN_PLUGIN_EXPORT const PluginInfo* qln_plugin_info(void);
QLN_PLUGIN_EXPORT int32_t qln_plugin_init(const HostContext* host);
QLN_PLUGIN_EXPORT void qln_plugin_shutdown(void);
QLN_PLUGIN_EXPORT void qln_plugin_dsp_process(float* samples, int32_t frames, int32_t channels);
QLN_PLUGIN_EXPORT int32_t qln_plugin_input_can_decode(const char* path);
QLN_PLUGIN_EXPORT void* qln_plugin_input_open(const char* path, int32_t* sampleRate, int32_t* channels);
QLN_PLUGIN_EXPORT int32_t qln_plugin_input_read(void* handle, float* out, int32_t frames);
QLN_PLUGIN_EXPORT void qln_plugin_input_close(void* handle);
QLN_PLUGIN_EXPORT void qln_plugin_vis_push(const float* samples, int32_t frames, int32_t channels);
QLN_PLUGIN_EXPORT void qln_plugin_crossfader_blend(const float* a, const float* b, float* out, int32_t frames,
                                                   int32_t channels, float position);
QLN_PLUGIN_EXPORT void qln_plugin_set_param(const char* name, double value);
QLN_PLUGIN_EXPORT double qln_plugin_get_param(const char* name);
QLN_PLUGIN_EXPORT int32_t qln_plugin_get_param_count(void);
QLN_PLUGIN_EXPORT const ParamInfo* qln_plugin_get_param_info(int32_t index);
QLN_PLUGIN_EXPORT QWidget* qln_plugin_create_ui(QWidget* parent);
QLN_PLUGIN_EXPORT void qln_plugin_destroy_ui(QWidget* widget);

static_assert(sizeof(void*) == 8, "the plug-in interface is laid out for 64-bit targets");

static_assert(sizeof(HostContext) == 40);
static_assert(offsetof(HostContext, sampleRate) == 0);
static_assert(offsetof(HostContext, channels) == 4);
static_assert(offsetof(HostContext, blockSize) == 8);
static_assert(offsetof(HostContext, reserved) == 12);
static_assert(offsetof(HostContext, hostVersion) == 16);
static_assert(offsetof(HostContext, pluginDir) == 24);
static_assert(offsetof(HostContext, log) == 32);

static_assert(sizeof(PluginInfo) == 40);
static_assert(offsetof(PluginInfo, name) == 0);
static_assert(offsetof(PluginInfo, author) == 8);
static_assert(offsetof(PluginInfo, description) == 16);
static_assert(offsetof(PluginInfo, version) == 24);
static_assert(offsetof(PluginInfo, type) == 32);
static_assert(offsetof(PluginInfo, sdkVersion) == 36);

static_assert(sizeof(ParamInfo) == 64);
static_assert(offsetof(ParamInfo, name) == 0);
static_assert(offsetof(ParamInfo, label) == 8);
static_assert(offsetof(ParamInfo, unit) == 16);
static_assert(offsetof(ParamInfo, minValue) == 24);
static_assert(offsetof(ParamInfo, maxValue) == 32);
static_assert(offsetof(ParamInfo, defaultValue) == 40);
static_assert(offsetof(ParamInfo, type) == 48);
static_assert(offsetof(ParamInfo, reserved) == 52);
static_assert(offsetof(ParamInfo, choices) == 56);

static_assert(sizeof(PluginType) == 4 && sizeof(ParamType) == 4 && sizeof(PluginLogLevel) == 4);
