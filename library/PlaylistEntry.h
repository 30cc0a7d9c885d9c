#pragma once

#include <string>

namespace qln {

// One entry read from a playlist file. Text is passed on as the file's bytes
// (UTF-8 for the files Quillon writes).
struct PlaylistEntry {
    std::string location;   // a URL, or a file path resolved against the playlist's folder
    std::string title;      // empty when the file gives none
    int duration_secs = 0;  // whole seconds; -1 when the file gives none or an unreadable one
};

}  // namespace qln
