/*
 * Turns the player's settings into commented YAML text and writes it to a file. A fixed table of
 * sections supplies the keys, their order and their fallback values, and the library supplies the
 * current values. save() renders the whole text in memory first, with emitPair producing each key
 * and value through libyaml, and only then hands it to the file writer. The exit variant uses the
 * full table, while the apply variant uses a reduced copy of it.
 */
#include "ui/PlayerStateFile.h"
#include "platform/WholeFileWrite.h"

#include <algorithm>

#include <yaml.h>

#include "intel/AiConfig.h"
#include "library/MediaLibrary.h"
#include "platform/AppPaths.h"

namespace qln {

const char* const PlayerStateFile::kExitHeader = "# Quillon player state — saved on exit";

namespace {

// Lists 57 entries: four switches, 41 band gains, then twelve AGC and sonic values. That order is
// also their order in the file.
std::vector<PlayerStateFile::Entry> dspEntries() {
    // The band keys must outlive the table: kept in one static list.
    static std::vector<std::string> bandKeys = [] {
        std::vector<std::string> keys;
        // Band numbers start at 0, so the ten-band keys run from band0 to band9 and the 31-band
        // keys from band0 to band30.
        for (int b = 0; b < 10; ++b) keys.push_back("dsp/eq10/band" + std::to_string(b) + "/gain_db");
        for (int b = 0; b < 31; ++b) keys.push_back("dsp/eq31/band" + std::to_string(b) + "/gain_db");
        return keys;
    }();
    std::vector<PlayerStateFile::Entry> e = {
        {"dsp/eq10/enabled", "0"},
        {"dsp/eq31/enabled", "0"},
        {"dsp/agc/enabled", "0"},
        {"dsp/sonic/enabled", "0"},
    };
    // The loop variable must stay a reference: c_str() of a per-pass copy would dangle as soon as
    // that pass ended.
    for (const std::string& key : bandKeys) e.push_back({key.c_str(), "0.0"});
    const std::vector<PlayerStateFile::Entry> tail = {
        {"dsp/agc/input_gain_db", "0.0"}, {"dsp/agc/gate_threshold_db", "-60.0"}, {"dsp/agc/threshold_db", "-18.0"},
        {"dsp/agc/ratio", "4.0"},         {"dsp/agc/attack_ms", "10.0"},          {"dsp/agc/release_ms", "200.0"},
        {"dsp/agc/knee_db", "6.0"},       {"dsp/agc/makeup_gain_db", "0.0"},      {"dsp/agc/limiter_db", "-1.0"},
        {"dsp/sonic/lo_contour", "5.0"},  {"dsp/sonic/process", "5.0"},           {"dsp/sonic/output_gain", "0.0"},
    };
    e.insert(e.end(), tail.begin(), tail.end());
    return e;
}

// This is libyaml's write callback, with data being the byte array given to
// yaml_emitter_set_output. Output may arrive in several pieces, so each is appended; returning 1
// reports success.
int appendOutput(void* data, unsigned char* buffer, size_t size) {
    static_cast<QByteArray*>(data)->append(reinterpret_cast<const char*>(buffer), qsizetype(size));
    return 1;
}

}  // namespace

// The table is built on the first call and shared afterwards. applySections() depends on its
// order: Audio must stay first and DSP last.
const std::vector<PlayerStateFile::Section>& PlayerStateFile::exitSections() {
    static const std::vector<Section> sections = {
        {"Audio",
         {{"audio/device_index", "-1"},
          {"audio/sample_rate", "44100"},
          {"audio/buffer_size", "256"},
          {"audio/crossfade_enabled", "0"},
          {"audio/crossfade_seconds", "3.0"},
          {"audio/gapless", "1"},
          {"audio/replay_gain", "0"},
          {"audio/volume", "1.0"}}},
        {"Library",
         {{"library/scan_dirs", ""},
          {"library/auto_scan", "0"},
          {"library/watch_folders", "0"},
          {"library/embedded_art", "1"},
          {"library/extensions", ".mp3 .flac .ogg .aac .m4a .wav .opus .wv .ape"}}},
        {"Playback", {{"playback/autoplay", "0"}, {"playback/remember_pos", "1"}, {"playback/fade_out_ms", "0"}}},
        {"Interface", {{"interface/theme", "Tunvale"}, {"interface/font_size", "12"}, {"interface/show_art", "1"}}},
        {"AutoDJ",
         {{"autodj/queue_depth", "5"},
          {"autodj/min_weight", "10"},
          {"autodj/history_depth", "30"},
          {"autodj/artist_separation", "3"},
          {"autodj/title_sep_hours", "4"},
          {"autodj/rating_wt", "1"},
          {"autodj/bpm_flow", "0"},
          {"autodj/bpm_delta_pct", "25"},
          {"autodj/genre_rot", "0"},
          {"autodj/energy_flow", "0"},
          {"autodj/crossfade", "1"}}},
        {"AI",
         {{"ai/backend", "1"},
          {"ai/ollama_url", AiConfig::kDefaultOllamaUrl},
          {"ai/ollama_model", "llama3.1:8b"},
          {"ai/anthropic_model", "claude-haiku-4-5-20251001"},
          {"ai/openai_model", AiConfig::kDefaultOpenAiModel},
          {"ai/azure_endpoint", ""},
          {"ai/azure_model", ""}}},
        {"DSP", dspEntries()},
    };
    return sections;
}

const QStringList& PlayerStateFile::applyHeader() {
    static const QStringList header = {QStringLiteral("# Quillon player state — auto-saved on every Apply"),
                                       QStringLiteral("# Edit manually or let the app manage this file.")};
    return header;
}

const std::vector<PlayerStateFile::Section>& PlayerStateFile::applySections() {
    static const std::vector<Section> sections = [] {
        // Copies six of the seven sections by stopping one before the end. A section added after
        // DSP would therefore bring DSP back into the apply variant.
        std::vector<Section> s(exitSections().begin(), exitSections().end() - 1);  // no DSP
        auto& audio = s.front().entries;
        // The volume entry is removed from the copy only, so the exit table keeps it.
        audio.erase(std::remove_if(audio.begin(), audio.end(),
                                   [](const Entry& e) { return std::string(e.key) == "audio/volume"; }),
                    audio.end());
        return s;
    }();
    return sections;
}

QString PlayerStateFile::defaultPath() {
    return AppPaths::file(QStringLiteral("player_state.yaml"));
}

// A null library is allowed: every key then gets its default value.
QByteArray PlayerStateFile::render(MediaLibrary* library, Variant variant) {
    const bool onExit = variant == Variant::OnExit;
    return render(onExit ? QStringList{QString::fromUtf8(kExitHeader)} : applyHeader(),
                  onExit ? exitSections() : applySections(),
                  [library](const std::string& key, const std::string& fallback) {
                      return library ? library->getSetting(key, fallback) : fallback;
                  });
}

bool PlayerStateFile::save(MediaLibrary* library, const QString& path, Variant variant, QString* error) {
    const QByteArray text = render(library, variant);
    // A successful render holds at least its header and headings, so empty text can only mean
    // failure. Returning here leaves the file at path untouched.
    if (text.isEmpty()) {
        if (error) *error = QStringLiteral("the values could not be written as YAML");
        return false;
    }
    return write(path, text, error);
}

// Runs a complete libyaml stream for one pair: the key audio/gapless with the value 1 gives the
// line "audio/gapless: 1". An empty result means failure.
QByteArray PlayerStateFile::emitPair(const std::string& key, const std::string& value) {
    // Each pair is a one-entry block mapping at the left margin, so the pairs
    // put one after another (with comment lines between them) are exactly
    // the one mapping a single emitter run would write.
    QByteArray out;
    yaml_emitter_t emitter;
    if (!yaml_emitter_initialize(&emitter)) return {};
    yaml_emitter_set_output(&emitter, appendOutput, &out);
    // Characters outside ASCII are written as they are instead of as escapes.
    yaml_emitter_set_unicode(&emitter, 1);
    yaml_emitter_set_width(&emitter, -1);  // never fold a long value
    yaml_emitter_set_break(&emitter, YAML_LN_BREAK);

    bool ok = true;
    // The emitter takes over each event it is given; one never given is freed here.
    auto send = [&](yaml_event_t& event, int initialised) {
        // An event that failed to initialise owns nothing, so there is nothing to delete.
        if (!initialised) {
            ok = false;
            return;
        }
        // After one failure the later events are still created by the calls below, so each must be
        // released here instead of being emitted.
        if (!ok) {
            yaml_event_delete(&event);
            return;
        }
        ok = yaml_emitter_emit(&emitter, &event) != 0;
    };
    auto scalar = [&](const std::string& text) {
        yaml_event_t event;
        // The two flags let the scalar go without a tag in plain or quoted style, and libyaml
        // picks a style that suits the text.
        const int made = yaml_scalar_event_initialize(&event, nullptr, nullptr,
                                                      reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
                                                      int(text.size()), 1, 1, YAML_ANY_SCALAR_STYLE);
        send(event, made);
    };
    yaml_event_t event;
    send(event, yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING));
    // The last argument makes the document start implicit. An explicit marker before each pair
    // would split the file into many documents.
    send(event, yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1));
    send(event, yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE));
    scalar(key);
    scalar(value);
    send(event, yaml_mapping_end_event_initialize(&event));
    send(event, yaml_document_end_event_initialize(&event, 1));
    send(event, yaml_stream_end_event_initialize(&event));
    // Flushing pushes out what the emitter still buffers, so it must come before the delete and
    // before out is returned.
    ok = ok && yaml_emitter_flush(&emitter);
    yaml_emitter_delete(&emitter);
    // On failure out may already hold part of the pair, so it is dropped.
    return ok ? out : QByteArray();
}

QByteArray PlayerStateFile::render(const QStringList& header, const std::vector<Section>& sections,
                                   const ValueOf& valueOf) {
    QByteArray text;
    for (const QString& line : header) text += line.toUtf8() + '\n';
    text += '\n';
    bool first = true;
    for (const Section& section : sections) {
        // Blank lines go between sections only; the one after the header has already been added
        // above.
        if (!first) text += '\n';
        first = false;
        text += QByteArray("# ") + section.heading + '\n';
        for (const Entry& entry : section.entries) {
            // The emitter refuses text that is not UTF-8; a damaged row is
            // shown with replacement characters rather than dropping the file.
            const std::string value = QString::fromStdString(valueOf(entry.key, entry.defaultValue)).toStdString();
            const QByteArray line = emitPair(entry.key, value);
            // One failed pair discards the whole text, so save() never writes a file that lacks
            // some of its keys.
            if (line.isEmpty()) return {};
            text += line;
        }
    }
    return text;
}

bool PlayerStateFile::write(const QString& path, const QByteArray& text, QString* error) {
    return writeWholeFile(path, text, error);
}

}  // namespace qln
