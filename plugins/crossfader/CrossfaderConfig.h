#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string_view>

namespace qn7xf {

// The settings file dsp_crossfader.yaml in the plug-in's folder: four plain
// "key: value" lines written through libyaml. Numbers are written and read
// with a point whatever the locale; non-finite values are never taken.
// GUI thread.
class CrossfaderConfig {
public:
    // configDir + "/dsp_crossfader.yaml".
    static QString configFilePath();
    // Reads the file over the current state; missing, unreadable or malformed
    // files leave what was there (or what was read before the fault).
    static void loadConfig();
    // Replaces the file whole, or leaves the old one and logs the failure.
    static void saveConfig();

    // The four lines the file would hold for the current state.
    static QByteArray serialize();
    // Applies the settings held in `text` to the state; false when the parser
    // stopped on an error.
    static bool apply(const QByteArray& text);

    // The leading decimal number of `text` as C's atof reads it (blanks
    // skipped, 0 when there is none), but always with a point; nothing when
    // it is not finite or out of range.
    static std::optional<float> leadingNumber(std::string_view text);
    // The leading integer of `text` as C's atoi reads it (0 when there is
    // none); nothing when it does not fit.
    static std::optional<int> leadingInteger(std::string_view text);
};

}  // namespace qn7xf
