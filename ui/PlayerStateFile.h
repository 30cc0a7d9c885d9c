#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace qln {

// "player_state.yaml": a readable copy of the stored preferences, written at
// exit (and by the preferences dialog on Apply) and never read by the
// program. Comment lines name the file and each section; every value line is
// "key: value" as libyaml's emitter writes it, so a value that would break
// the file (": ", "#", quotes, line breaks, leading indicators) comes out
// quoted and reads back as it was stored, while ordinary values stay bare.
// Any thread; the value callback is called on the caller's thread.
class PlayerStateFile {
public:
    struct Entry {
        const char* key;
        const char* defaultValue;  // shown when the key has no row
    };
    struct Section {
        const char* heading;  // "Audio" gives the comment line "# Audio"
        std::vector<Entry> entries;
    };
    // The stored value of a key, or the given default.
    using ValueOf = std::function<std::string(const std::string& key, const std::string& defaultValue)>;

    // The header line of the file written at exit.
    static const char* const kExitHeader;

    // The sections of the file written at exit: Audio, Library, Playback,
    // Interface, AutoDJ, AI and DSP (94 value lines).
    static const std::vector<Section>& exitSections();

    // The file's text: the header lines, one blank line, then each section
    // ("# <heading>" and its value lines) with a blank line before every
    // section after the first. Values are read through valueOf as each line
    // is written; text that is not UTF-8 is repaired first. Empty when the
    // emitter fails.
    static QByteArray render(const QStringList& header, const std::vector<Section>& sections, const ValueOf& valueOf);

    // One "key: value" line (with its line feed) as libyaml writes it; empty
    // when the emitter fails.
    static QByteArray emitPair(const std::string& key, const std::string& value);

    // Replaces the file at path as a whole (temporary file renamed into
    // place); false with the reason in *error when it cannot.
    static bool write(const QString& path, const QByteArray& text, QString* error);
};

}  // namespace qln
