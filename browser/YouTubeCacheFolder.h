#pragma once

#include <QString>

namespace qln {

// Where Cache && Play keeps a saved playlist's downloaded audio, and where
// the media browser's cache view looks for it: one folder per playlist,
// named after its title, directly inside the cache root. Both sides name it
// here, so what one writes the other finds. Pure functions; any thread.
class YouTubeCacheFolder {
public:
    // The folder for a playlist title: control characters dropped, the nine
    // characters no file system takes everywhere (< > : " / \ | ? *) and
    // trailing dots and spaces turned into "_", cut to 200 UTF-8 bytes at a
    // character boundary; an untitled playlist's folder is "Playlist", as its
    // saved entry reads ("Playlist (12 tracks)").
    static QString forTitle(const QString& cacheRoot, const QString& title);

    // The title a saved entry's name was made from: "Title (12 tracks)"
    // gives "Title" exactly. Another name is cut before its last "(" (when
    // one follows some text) and trimmed.
    static QString titleOfEntry(const QString& name);
};

}  // namespace qln
