#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QSettings>
#include <QString>

namespace qln {

// The program's settings store (organisation "Vardex", application
// "Quillon"): the window layout, volume, shuffle, repeat and the SFTP server
// list. Its file is the one the platform's native store keeps, in the same
// INI text, so files written before or by plain QSettings load as they are.
//
// Why a format of our own: QSettings writes its file through a buffered save
// file whose commit does not notice that the last buffered bytes failed (a
// full disk, a size limit) and renames the cut file over the old one. This
// format's write step writes the text and flushes it, and fails when either
// fails, so QSettings drops the temporary file and the old one stays whole.
//
// A file that cannot be read is never replaced: saves to it fail with a
// reason until the user can read and write it. A file with lines that cannot
// be read (anything but settings, section names, blank lines and comments
// that start with ";" or "#") is copied aside whole once, to a file beside
// it named with the time ("Quillon.conf.unreadable-20240506-070809"); the
// store then saves as usual, with every value that could be read. Only when
// no copy can be made is the damaged file kept as it is and saves refused.
//
// Threads: any, as QSettings itself; each thread uses its own QSettings
// objects, and save() reports the failure of the calling thread's sync.
class SettingsStore {
public:
    // A QSettings on the program's store.
    static QSettings open();
    // The registered format (registered on first use).
    static QSettings::Format format();

    // Writes the pending changes of `settings` to its file. True only when
    // this call wrote and flushed the text and put it in place (or nothing
    // was pending). False when the file could not be replaced whole (the old
    // one is kept, and the changes stay pending for the next save of the
    // store in this process while a QSettings on it is open), also when the
    // file could not be read when `settings` opened it; `reason` (when given)
    // then says why, for the user.
    static bool save(QSettings& settings, QString* reason = nullptr);

    // What is wrong with the file of `settings` as it was read, for the
    // user: "<path> cannot be read or written by this user: <why>"; for a
    // file with lines that cannot be read "<path> could not be read in full:
    // a copy is kept at <copy>", or, when no copy could be made, that it is
    // damaged and kept as it is. Empty when the file was read whole (or
    // saved since), or does not exist.
    static QString problem(const QSettings& settings);

    // The INI text of a settings map, as QSettings writes it: "[General]" for
    // the keys outside a group, one section per first key segment, escaped
    // keys and values, typed values as "@ByteArray(...)", "@Variant(...)" and
    // the like. Sections and keys in name order.
    static QByteArray toText(const QSettings::SettingsMap& map);
    // The settings map of an INI text, read as QSettings reads it, but for
    // what no writer makes: lines starting with "#" are comments, as with
    // ";", and only two kinds of line can be read: a section name ("[", a
    // name, not empty and without brackets, "]", then only blanks; a ";"
    // comment may follow) and a setting (a key
    // that is not empty, holds no bracket and does not start with a byte
    // order mark, "=", a value). Any other line cannot be read: one that
    // holds a control character (other than a tab) or whose quote is still
    // open at its end, which ends at its line break; one continued onto a
    // section name, which ends before it; one neither name nor setting
    // ("mixer]"). Such lines are skipped and counted in `unreadableLines`,
    // and the keys after each, up to the next section name that can be
    // read, are left out too (not counted): the line may have been, or hid,
    // the name of the section they belong to. A byte order mark that starts
    // the text is no damage.
    static QSettings::SettingsMap fromText(QByteArrayView text, int* unreadableLines = nullptr);
};

}  // namespace qln
