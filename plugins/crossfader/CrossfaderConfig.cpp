/*
 * Moves four settings between the shared state and a small YAML file. Saving turns the atomics
 * into text through libyaml's emitter and replaces the file in one step; loading feeds the text to
 * libyaml's event parser and stores each recognised value as it is met. Values from the file are
 * clamped or rejected before they reach the state, because the audio blend uses them as they are.
 */
#include "plugins/crossfader/CrossfaderConfig.h"

#include <QFile>
#include <QSaveFile>

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "plugins/crossfader/CrossfaderState.h"

namespace qn7xf {

namespace {

// Larger files are not settings files of ours: read no further than this.
constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

// The blanks C's isspace knows in the "C" locale, listed here so that the process's locale has no
// say.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips leading blanks and a '+' sign (from_chars takes neither).
std::string_view numberStart(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    // The sign is dropped only when no second sign follows: "+5" becomes "5", while "+-5" keeps
    // its '+', so from_chars finds no number and the result is 0, as with atof.
    if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-' && text[i + 1] != '+') ++i;
    return text.substr(i);
}

// to_chars ignores the locale, so 0.85 gives "0.8500" everywhere. The largest float needs 39
// digits before the point, which fits in the buffer with the sign and decimals.
std::string formatFixed4(float value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    return std::string(buffer, result.ec == std::errc() ? result.ptr : buffer);
}

// libyaml's output callback, called with each chunk it flushes; `data` is the QByteArray given to
// yaml_emitter_set_output. Returning 1 reports success.
int writeToBuffer(void* data, unsigned char* bytes, size_t size) {
    static_cast<QByteArray*>(data)->append(reinterpret_cast<const char*>(bytes), qsizetype(size));
    return 1;
}

bool emitScalar(yaml_emitter_t* emitter, const std::string& text) {
    yaml_event_t event;
    // The two 1s mark the tag as implicit for plain and quoted style, so no "!!str" is written
    // before the text.
    yaml_scalar_event_initialize(&event, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(YAML_STR_TAG)),
                                 reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())), int(text.size()), 1, 1,
                                 YAML_PLAIN_SCALAR_STYLE);
    // The emitter takes over the event, even on failure, so it is not deleted here.
    return yaml_emitter_emit(emitter, &event);
}

}  // namespace

// configDir holds the path as the host's raw bytes; decodeName() converts them by the platform's
// file name encoding.
QString CrossfaderConfig::configFilePath() {
    return QFile::decodeName(QByteArray::fromStdString(state().configDir)) + "/dsp_crossfader.yaml";
}

std::optional<float> CrossfaderConfig::leadingNumber(std::string_view text) {
    text = numberStart(text);
    float value = 0.0f;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // No number at all counts as 0, but a number too large for a float gives nothing: "abc" is 0,
    // "0.5x" is 0.5, and "1e99" and "inf" are nullopt. Callers then keep the old setting.
    if (result.ec == std::errc::invalid_argument) return 0.0f;
    if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Reading stops at the first character that is not a digit, so "3.7" gives 3; "99999999999" does
// not fit an int and gives nullopt.
std::optional<int> CrossfaderConfig::leadingInteger(std::string_view text) {
    text = numberStart(text);
    int value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc::invalid_argument) return 0;
    if (result.ec != std::errc()) return std::nullopt;
    return value;
}

QByteArray CrossfaderConfig::serialize() {
    CrossfaderState& s = state();
    // The values are copied out first, each with a load of its own, so the text is built from
    // fixed strings even if another thread changes a setting meanwhile.
    const std::pair<const char*, std::string> pairs[] = {
        {"position", formatFixed4(s.position.load())},
        {"curve", std::to_string(s.curve.load())},
        {"reversed", s.reversed.load() ? "true" : "false"},
        {"smoothing", formatFixed4(s.smoothing.load())},
    };

    QByteArray out;
    yaml_emitter_t emitter;
    if (!yaml_emitter_initialize(&emitter)) return out;
    yaml_emitter_set_output(&emitter, writeToBuffer, &out);
    yaml_emitter_set_unicode(&emitter, 1);

    yaml_event_t event;
    // libyaml demands this order: stream start, document start, mapping start, the scalars in key
    // and value pairs, then the matching ends. After a failure `ok` short-circuits the remaining
    // steps, yet control still reaches yaml_emitter_delete().
    bool ok = yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING) && yaml_emitter_emit(&emitter, &event);
    ok = ok && yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1) &&
         yaml_emitter_emit(&emitter, &event);
    ok = ok &&
         yaml_mapping_start_event_initialize(&event, nullptr,
                                             reinterpret_cast<yaml_char_t*>(const_cast<char*>(YAML_MAP_TAG)), 1,
                                             YAML_BLOCK_MAPPING_STYLE) &&
         yaml_emitter_emit(&emitter, &event);
    for (const auto& [key, value] : pairs) ok = ok && emitScalar(&emitter, key) && emitScalar(&emitter, value);
    ok = ok && yaml_mapping_end_event_initialize(&event) && yaml_emitter_emit(&emitter, &event);
    ok = ok && yaml_document_end_event_initialize(&event, 1) && yaml_emitter_emit(&emitter, &event);
    ok = ok && yaml_stream_end_event_initialize(&event) && yaml_emitter_emit(&emitter, &event);
    ok = ok && yaml_emitter_flush(&emitter);
    yaml_emitter_delete(&emitter);
    // Half-written text is dropped; saveConfig() takes an empty result as failure and leaves the
    // old file in place.
    if (!ok) out.clear();
    return out;
}

void CrossfaderConfig::saveConfig() {
    const QByteArray text = serialize();
    QSaveFile file(configFilePath());
    // Flushed before the commit: commit() does not notice that the last
    // buffered bytes could not be written (a full disk, a size limit) and
    // would rename the cut file over the old one.
    if (text.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.flush() ||
        !file.commit()) {
        logLine(3, "dsp_qn7crossfader: could not write config");
        return;
    }
    logLine(4, "dsp_qn7crossfader: config saved");
}

// Works straight on the event stream without building a document. Each value is stored as soon as
// it is read, so settings before a syntax error stay applied although the result is false.
bool CrossfaderConfig::apply(const QByteArray& text) {
    CrossfaderState& s = state();
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return false;
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.constData()),
                                 size_t(text.size()));

    bool inMapping = false;
    bool haveKey = false;
    std::string key;
    bool clean = true;
    for (;;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            clean = false;
            break;
        }
        const yaml_event_type_t type = event.type;
        if (type == YAML_MAPPING_START_EVENT) {
            inMapping = true;
        } else if (type == YAML_SCALAR_EVENT && inMapping) {
            const std::string_view value(reinterpret_cast<const char*>(event.data.scalar.value),
                                         event.data.scalar.length);
            // Scalars in the mapping alternate between key and value, and haveKey tells which is
            // due. The flag is cleared for unknown keys as well, so an unknown pair does not shift
            // the ones after it.
            if (!haveKey) {
                key.assign(value);
                haveKey = true;
            } else {
                haveKey = false;
                if (key == "position") {
                    if (auto v = leadingNumber(value)) s.position.store(std::clamp(*v, 0.0f, 1.0f));
                } else if (key == "curve") {
                    // "nan" or "inf" counts as out of range, not as "no number" (0).
                    const auto v = leadingNumber(value) ? leadingInteger(value) : std::nullopt;
                    // A curve outside 0 to 8 is ignored rather than clamped: "curve: 12" leaves
                    // the current curve, while "position: 12" becomes 1.
                    if (v && *v >= 0 && *v <= 8) s.curve.store(*v);
                } else if (key == "reversed") {
                    s.reversed.store(value == "true");
                } else if (key == "smoothing") {
                    // The upper limit stays below 1 because at 1 the blend's smoothed position
                    // would no longer move towards its target.
                    if (auto v = leadingNumber(value)) s.smoothing.store(std::clamp(*v, 0.0f, 0.999f));
                }
            }
        }
        // Frees the event's strings and wipes the event, which is why `type` was copied earlier
        // for the test below.
        yaml_event_delete(&event);
        if (type == YAML_STREAM_END_EVENT || type == YAML_NO_EVENT) break;
    }
    yaml_parser_delete(&parser);
    return clean;
}

void CrossfaderConfig::loadConfig() {
    QFile file(configFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(4, "dsp_qn7crossfader: no config file, using defaults");
        return;
    }
    const QByteArray text = file.read(kMaxFileBytes);
    file.close();
    apply(text);
    // Starts the smoothing at the loaded position, so the first blend does not glide there from an
    // older value.
    state().smoothedPosition.store(state().position.load());
    logLine(4, "dsp_qn7crossfader: config loaded");
}

}  // namespace qn7xf
