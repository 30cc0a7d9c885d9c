/*
 * Copies the parameters of the four DSP stages between a live chain and the settings rows. Saving
 * reads each stage's current values and writes them inside a single transaction. Loading passes
 * one row reader to a loader per stage; each loader fills a parameter struct, has the stage's own
 * clamp function limit the numbers, logs what the clamp changed, and hands the struct over in one
 * call. The 10-band equaliser has to load before the 31-band one, whose loader looks at whether
 * the first is on.
 */
#include "ui/DspSettings.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "audio/DspChain.h"
#include "library/MediaLibrary.h"
#include "platform/DecimalText.h"

namespace qln {

namespace {

// Bands count from 0, so bandKey("eq10", 3, "gain_db") gives "dsp/eq10/band3/gain_db". Saving and
// loading both build their band keys here, which keeps the two sides in step.
std::string bandKey(const char* stage, int band, const char* field) {
    return std::string("dsp/") + stage + "/band" + std::to_string(band) + "/" + field;
}

// Reads rows the way they were written, and says which ones it had to
// replace.
class RowReader {
public:
    explicit RowReader(MediaLibrary& library) : library_(library) {}

    // The stored number, or `missing` when the row is absent or unusable.
    double number(const std::string& key, double missing) {
        // The fallback goes in as text, so an absent row takes the same parse as a stored one and
        // is not reported as bad.
        const std::string text = library_.getSetting(key, decimal_text::formatFixed6(missing));
        if (const std::optional<double> value = decimal_text::parse(text)) return *value;
        fprintf(stderr, "[DspChain] Setting \"%s\" is not a number (\"%s\"); using %s\n", key.c_str(),
                printable(text).c_str(), decimal_text::formatFixed6(missing).c_str());
        return missing;
    }
    // An integer row; a fractional text counts by its integer part.
    int integer(const std::string& key, int missing) {
        const double v = number(key, missing);
        // Converting a double that does not fit an int is undefined behaviour, so the size is
        // checked before the cast: 5e9 is logged and replaced by the fallback. The cast drops the
        // fraction, so 2.7 gives 2.
        if (std::fabs(v) < 1e9) return int(v);
        outOfRange(key, v, missing);
        return missing;
    }
    // Any integer part other than 0 counts as on: 2 and -1 are true, 0.5 is false.
    bool flag(const std::string& key, bool missing) { return integer(key, missing ? 1 : 0) != 0; }
    // Logs when the stage held `read` to `used`.
    static void noteClamp(const std::string& key, double read, double used) {
        // Both sides are compared as floats because the stages hold floats. A row of 0.1 comes
        // back from the stage as about 0.1000000015, which as a double would look like a clamp on
        // every load.
        if (float(read) != float(used)) outOfRange(key, read, used);
    }

private:
    static void outOfRange(const std::string& key, double read, double used) {
        fprintf(stderr, "[DspChain] Setting \"%s\" is out of range (%s); using %s\n", key.c_str(),
                decimal_text::formatFixed6(read).c_str(), decimal_text::formatFixed6(used).c_str());
    }
    // Stored text goes to the log only as printable ASCII, and not too much
    // of it.
    static std::string printable(const std::string& text) {
        std::string out;
        // Bytes from 0x80 up fail one of the two tests whether char is signed or not. Line breaks
        // turn into '?' too, so a stored text cannot start a log line of its own.
        for (char c : text.substr(0, 40)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
        return out;
    }

    MediaLibrary& library_;
};

void loadEq10(RowReader& rows, DspChain& chain) {
    // Starts from the chain's present parameters: a band row that is missing or unusable leaves
    // that band's value as it is, while a missing "enabled" row switches the equaliser off.
    Eq10Params p = chain.eq10().params();
    p.enabled = rows.flag("dsp/eq10/enabled", false);
    for (int i = 0; i < ParametricEq::kBands; ++i) {
        const EqBand current = p.bands[size_t(i)];
        EqBand b = current;
        const std::string gainKey = bandKey("eq10", i, "gain_db"), freqKey = bandKey("eq10", i, "freq_hz"),
                          qKey = bandKey("eq10", i, "q"), typeKey = bandKey("eq10", i, "type");
        // The numbers stay in doubles next to the band's floats, so that what was read can still
        // be compared with the result once the band is clamped.
        const double gain = rows.number(gainKey, current.gain_db);
        const double freq = rows.number(freqKey, current.freq_hz);
        const double q = rows.number(qKey, current.q);
        b.type = rows.integer(typeKey, current.type);
        // A type outside 0 to 2 is replaced, not moved to the nearest one: 3 becomes the band's
        // current type, not 2.
        if (b.type < 0 || b.type > 2) {
            // Only the three band types are ever stored.
            RowReader::noteClamp(typeKey, b.type, current.type);
            b.type = current.type;
        }
        b.enabled = rows.flag(bandKey("eq10", i, "enabled"), current.enabled);
        b.gain_db = float(gain);
        b.freq_hz = float(freq);
        b.q = float(q);
        b = ParametricEq::clampBand(b, current, chain.sampleRate());
        RowReader::noteClamp(gainKey, gain, b.gain_db);
        RowReader::noteClamp(freqKey, freq, b.freq_hz);
        RowReader::noteClamp(qKey, q, b.q);
        p.bands[size_t(i)] = b;
    }
    chain.eq10().apply(p);
}

void loadEq31(RowReader& rows, DspChain& chain) {
    Eq31Params p = chain.eq31().params();
    p.enabled = rows.flag("dsp/eq31/enabled", false);
    for (int i = 0; i < GraphicEq31::kBands; ++i) {
        const std::string key = bandKey("eq31", i, "gain_db");
        // Unlike the 10-band rows, a missing gain here loads as 0 dB, whatever the chain holds
        // now.
        const double read = rows.number(key, 0.0);
        const float gain = GraphicEq31::clampGain(float(read));
        RowReader::noteClamp(key, read, gain);
        // The single stored gain goes to both channels, so they are equal after a load even if
        // they differed when saved.
        p.gains[0][size_t(i)] = p.gains[1][size_t(i)] = gain;
    }
    // This sees the state loadEq10 has already applied, not the stored row.
    if (p.enabled && chain.eq10().enabled())
        fprintf(stderr, "[DspChain] Both equalisers were stored switched on; the 31-band equaliser runs\n");
    chain.eq31().apply(p);
}

void loadAgc(RowReader& rows, DspChain& chain) {
    // Fallbacks come from a default-constructed config, not from the chain's current one.
    const AgcConfig d;
    // Ties a row to its config member and keeps the number as read, so one table serves both the
    // reading loop and the clamp report after it.
    struct Field {
        const char* key;
        float AgcConfig::*member;
        double read;
    };
    Field fields[] = {
        {"dsp/agc/input_gain_db", &AgcConfig::inputGainDb, 0},
        {"dsp/agc/gate_threshold_db", &AgcConfig::gateThresholdDb, 0},
        {"dsp/agc/threshold_db", &AgcConfig::thresholdDb, 0},
        {"dsp/agc/ratio", &AgcConfig::ratio, 0},
        {"dsp/agc/attack_ms", &AgcConfig::attackMs, 0},
        {"dsp/agc/release_ms", &AgcConfig::releaseMs, 0},
        {"dsp/agc/knee_db", &AgcConfig::kneeDb, 0},
        {"dsp/agc/makeup_gain_db", &AgcConfig::makeupGainDb, 0},
        {"dsp/agc/limiter_db", &AgcConfig::limiterDb, 0},
    };
    AgcConfig c;
    c.enabled = rows.flag("dsp/agc/enabled", false);
    for (Field& f : fields) {
        f.read = rows.number(f.key, d.*f.member);
        c.*f.member = float(f.read);
    }
    // Clamped once all fields are in, so the stage's function sees the complete config.
    c = Agc::clampConfig(c);
    for (const Field& f : fields) RowReader::noteClamp(f.key, f.read, c.*f.member);
    chain.agc().setConfig(c);
}

void loadSonic(RowReader& rows, DspChain& chain) {
    const SonicConfig d;
    // Fields without a row here keep the chain's value, but the three numbers below fall back to
    // the defaults in d.
    SonicConfig c = chain.sonic().config();
    c.enabled = rows.flag("dsp/sonic/enabled", false);
    const double lo = rows.number("dsp/sonic/lo_contour", d.loContour);
    const double process = rows.number("dsp/sonic/process", d.process);
    const double output = rows.number("dsp/sonic/output_gain", d.outputGain);
    c.loContour = float(lo);
    c.process = float(process);
    c.outputGain = float(output);
    c = SonicEnhancer::clampConfig(c);
    RowReader::noteClamp("dsp/sonic/lo_contour", lo, c.loContour);
    RowReader::noteClamp("dsp/sonic/process", process, c.process);
    RowReader::noteClamp("dsp/sonic/output_gain", output, c.outputGain);
    chain.sonic().configure(c, chain.sampleRate());
}

}  // namespace

// The keys must match those of the loaders letter for letter: a row renamed on one side only would
// load as missing, with no log line.
void DspSettings::save(MediaLibrary& library, const DspChain& chain) {
    library.beginTransaction();
    library.setSettingBool("dsp/eq10/enabled", chain.eq10().enabled());
    for (int i = 0; i < ParametricEq::kBands; ++i) {
        const EqBand& b = chain.eq10().bands()[size_t(i)];
        library.setSettingDouble(bandKey("eq10", i, "gain_db"), b.gain_db);
        library.setSettingDouble(bandKey("eq10", i, "freq_hz"), b.freq_hz);
        library.setSettingDouble(bandKey("eq10", i, "q"), b.q);
        library.setSettingInt(bandKey("eq10", i, "type"), b.type);
        library.setSettingBool(bandKey("eq10", i, "enabled"), b.enabled);
    }
    library.setSettingBool("dsp/eq31/enabled", chain.eq31().enabled());
    // One gain per band: the left channel's.
    for (int i = 0; i < GraphicEq31::kBands; ++i)
        library.setSettingDouble(bandKey("eq31", i, "gain_db"), chain.eq31().gain(0, i));
    const AgcConfig& a = chain.agc().config();
    // These nine numbers mirror the table in loadAgc; a new AGC field needs an entry in both
    // places.
    library.setSettingBool("dsp/agc/enabled", a.enabled);
    library.setSettingDouble("dsp/agc/input_gain_db", a.inputGainDb);
    library.setSettingDouble("dsp/agc/gate_threshold_db", a.gateThresholdDb);
    library.setSettingDouble("dsp/agc/threshold_db", a.thresholdDb);
    library.setSettingDouble("dsp/agc/ratio", a.ratio);
    library.setSettingDouble("dsp/agc/attack_ms", a.attackMs);
    library.setSettingDouble("dsp/agc/release_ms", a.releaseMs);
    library.setSettingDouble("dsp/agc/knee_db", a.kneeDb);
    library.setSettingDouble("dsp/agc/makeup_gain_db", a.makeupGainDb);
    library.setSettingDouble("dsp/agc/limiter_db", a.limiterDb);
    const SonicConfig& s = chain.sonic().config();
    library.setSettingBool("dsp/sonic/enabled", s.enabled);
    library.setSettingDouble("dsp/sonic/lo_contour", s.loContour);
    library.setSettingDouble("dsp/sonic/process", s.process);
    library.setSettingDouble("dsp/sonic/output_gain", s.outputGain);
    library.commitTransaction();
}

void DspSettings::load(MediaLibrary& library, DspChain& chain) {
    RowReader rows(library);
    loadEq10(rows, chain);
    loadEq31(rows, chain);
    loadAgc(rows, chain);
    loadSonic(rows, chain);
}

}  // namespace qln
