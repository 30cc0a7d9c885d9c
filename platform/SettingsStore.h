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
// A file that cannot be read, or whose text is damaged, is never replaced:
// saves to it fail with a reason until it is repaired or removed.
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
    // user: "<path> cannot be read or written by this user: <why>", or that
    // it is damaged (lines that cannot be read: such a file is never written
    // over, since its other values would go with it). Empty when the file
    // was read whole or does not exist.
    static QString problem(const QSettings& settings);

    // The INI text of a settings map, as QSettings writes it: "[General]" for
    // the keys outside a group, one section per first key segment, escaped
    // keys and values, typed values as "@ByteArray(...)", "@Variant(...)" and
    // the like. Sections and keys in name order.
    static QByteArray toText(const QSettings::SettingsMap& map);
    // The settings map of an INI text, read as QSettings reads it. Lines that
    // cannot be read are skipped and counted in `unreadableLines`.
    static QSettings::SettingsMap fromText(QByteArrayView text, int* unreadableLines = nullptr);
};

}  // namespace qln
