#include "ui/PlayerStateFile.h"

#include <QSaveFile>
#include <QTextStream>

#include "intel/AiConfig.h"
#include "library/MediaLibrary.h"
#include "platform/AppPaths.h"

namespace qln {

namespace {

struct Line {
    const char* key;
    const char* defaultValue;  // nullptr: AiConfig's Ollama address
    bool onApply;              // also in the file written on Apply
};

struct Section {
    const char* heading;
    std::initializer_list<Line> lines;
};

// The 36 preference keys (and the volume) in file order.
const Section kSections[] = {
    {"# Audio",
     {{"audio/device_index", "-1", true},
      {"audio/sample_rate", "44100", true},
      {"audio/buffer_size", "256", true},
      {"audio/crossfade_enabled", "0", true},
      {"audio/crossfade_seconds", "3.0", true},
      {"audio/gapless", "1", true},
      {"audio/replay_gain", "0", true},
      {"audio/volume", "1.0", false}}},
    {"# Library",
     {{"library/scan_dirs", "", true},
      {"library/auto_scan", "0", true},
      {"library/watch_folders", "0", true},
      {"library/embedded_art", "1", true},
      {"library/extensions", ".mp3 .flac .ogg .aac .m4a .wav .opus .wv .ape", true}}},
    {"# Playback",
     {{"playback/autoplay", "0", true}, {"playback/remember_pos", "1", true}, {"playback/fade_out_ms", "0", true}}},
    {"# Interface",
     {{"interface/theme", "Tunvale", true}, {"interface/font_size", "12", true}, {"interface/show_art", "1", true}}},
    {"# AutoDJ",
     {{"autodj/queue_depth", "5", true},
      {"autodj/min_weight", "10", true},
      {"autodj/history_depth", "30", true},
      {"autodj/artist_separation", "3", true},
      {"autodj/title_sep_hours", "4", true},
      {"autodj/rating_wt", "1", true},
      {"autodj/bpm_flow", "0", true},
      {"autodj/bpm_delta_pct", "25", true},
      {"autodj/genre_rot", "0", true},
      {"autodj/energy_flow", "0", true},
      {"autodj/crossfade", "1", true}}},
    {"# AI",
     {{"ai/backend", "1", true},
      {"ai/ollama_url", nullptr, true},
      {"ai/ollama_model", "llama3.1:8b", true},
      {"ai/anthropic_model", "claude-haiku-4-5-20251001", true},
      {"ai/openai_model", "gpt-4o-mini", true},
      {"ai/azure_endpoint", "", true},
      {"ai/azure_model", "", true}}},
};

const char* const kAgcKeys[][2] = {
    {"dsp/agc/input_gain_db", "0.0"}, {"dsp/agc/gate_threshold_db", "-60.0"}, {"dsp/agc/threshold_db", "-18.0"},
    {"dsp/agc/ratio", "4.0"},         {"dsp/agc/attack_ms", "10.0"},          {"dsp/agc/release_ms", "200.0"},
    {"dsp/agc/knee_db", "6.0"},       {"dsp/agc/makeup_gain_db", "0.0"},      {"dsp/agc/limiter_db", "-1.0"},
};

void writeDsp(QTextStream& out, MediaLibrary* library) {
    out << "\n# DSP\n";
    for (const char* key : {"dsp/eq10/enabled", "dsp/eq31/enabled", "dsp/agc/enabled", "dsp/sonic/enabled"})
        PlayerStateFile::writeLine(out, library, key, "0");
    for (int i = 0; i < 10; ++i)
        PlayerStateFile::writeLine(out, library, QStringLiteral("dsp/eq10/band%1/gain_db").arg(i).toLatin1(), "0.0");
    for (int i = 0; i < 31; ++i)
        PlayerStateFile::writeLine(out, library, QStringLiteral("dsp/eq31/band%1/gain_db").arg(i).toLatin1(), "0.0");
    for (const auto& agc : kAgcKeys) PlayerStateFile::writeLine(out, library, agc[0], agc[1]);
    PlayerStateFile::writeLine(out, library, "dsp/sonic/lo_contour", "5.0");
    PlayerStateFile::writeLine(out, library, "dsp/sonic/process", "5.0");
    PlayerStateFile::writeLine(out, library, "dsp/sonic/output_gain", "0.0");
}

}  // namespace

QString PlayerStateFile::defaultPath() {
    return AppPaths::file(QStringLiteral("player_state.yaml"));
}

QString PlayerStateFile::yamlValue(const QString& value) {
    bool plain = true;
    for (QChar c : value) plain = plain && c.unicode() >= 0x20 && c.unicode() != 0x7f;
    if (plain) return value;
    QString quoted = QStringLiteral("\"");
    for (QChar c : value) {
        switch (c.unicode()) {
            case '"':
                quoted += QStringLiteral("\\\"");
                break;
            case '\\':
                quoted += QStringLiteral("\\\\");
                break;
            case '\n':
                quoted += QStringLiteral("\\n");
                break;
            case '\r':
                quoted += QStringLiteral("\\r");
                break;
            case '\t':
                quoted += QStringLiteral("\\t");
                break;
            default:
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    quoted += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
                else
                    quoted += c;
        }
    }
    return quoted + QLatin1Char('"');
}

void PlayerStateFile::writeLine(QTextStream& out, MediaLibrary* library, const char* key, const QString& defaultValue) {
    QString value = defaultValue;
    if (library) value = QString::fromStdString(library->getSetting(key, defaultValue.toStdString()));
    out << QLatin1String(key) << ": " << yamlValue(value) << '\n';
}

bool PlayerStateFile::write(MediaLibrary* library, const QString& path, Variant variant, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error) *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out.setEncoding(QStringConverter::Utf8);
    const bool onApply = variant == Variant::OnApply;
    if (onApply)
        out << "# Quillon player state — auto-saved on every Apply\n# Edit manually or let the app manage this file.\n";
    else
        out << "# Quillon player state — saved on exit\n";
    for (const Section& section : kSections) {
        out << '\n' << section.heading << '\n';
        for (const Line& line : section.lines) {
            if (onApply && !line.onApply) continue;
            writeLine(out, library, line.key,
                      QString::fromLatin1(line.defaultValue ? line.defaultValue : AiConfig::kDefaultOllamaUrl));
        }
    }
    if (!onApply) writeDsp(out, library);
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace qln
