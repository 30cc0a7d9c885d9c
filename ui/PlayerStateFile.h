#pragma once

#include <QString>

class QTextStream;

namespace qln {

class MediaLibrary;

// player_state.yaml: a readable mirror of the preferences in app_settings,
// rewritten and never read by the program. Two variants: the one written at
// exit (with the volume and the DSP section) and the one the preferences
// dialog writes on every Apply. Each value line is "key: value" with the
// stored text, or the key's default when it has no row; the default is the
// same as the one the preferences dialog and the window's loader use.
//
// A value is written as it is stored, except one holding a line break or
// another control character, which is written as a YAML double-quoted
// scalar so that every key keeps exactly one line.
//
// The file is replaced whole (written beside it and renamed), so a failed
// write leaves the previous file. GUI thread (it reads the library).
class PlayerStateFile {
public:
    enum class Variant { OnExit, OnApply };

    // appDir()/player_state.yaml
    static QString defaultPath();

    // Writes the variant at `path` from the library's rows (defaults when the
    // library is null or not open). False, with the reason in `error`, when
    // the file could not be written.
    static bool write(MediaLibrary* library, const QString& path, Variant variant, QString* error = nullptr);

    // One value line: the key, ": ", the stored value (or `defaultValue`)
    // and a line feed.
    static void writeLine(QTextStream& out, MediaLibrary* library, const char* key, const QString& defaultValue);
    // The value as it goes after "key: " (see the class comment).
    static QString yamlValue(const QString& value);
};

}  // namespace qln
