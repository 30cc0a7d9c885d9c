#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "library/PlaylistEntry.h"

namespace qln {

// Reads playlist files (M3U and M3U8, PLS, XSPF, plain text lists) into
// entries. The format is chosen by the file name's extension alone; relative
// locations are resolved against the playlist's own folder so that the
// entries play from anywhere. Stateless and free of Qt: any thread may call
// any function. A missing, unreadable, non-regular or too large file, or one
// without entries, gives an empty list; there is no other failure report.
class PlaylistReader {
public:
    PlaylistReader() = delete;

    // Files larger than this are not read (10 MiB).
    static constexpr std::size_t kMaxFileBytes = 10485760;

    static std::vector<PlaylistEntry> read(const std::string& path);

    static std::vector<PlaylistEntry> parseM3u(const std::string& content, const std::string& baseFolder);
    static std::vector<PlaylistEntry> parsePls(const std::string& content, const std::string& baseFolder);
    static std::vector<PlaylistEntry> parseText(const std::string& content, const std::string& baseFolder);
    static std::vector<PlaylistEntry> parseXspf(const std::string& content, const std::string& baseFolder);

    // URLs (http, https, rtmp) unchanged, "file://" stripped, absolute paths
    // unchanged, anything else joined to the base folder and normalised
    // lexically (the file system is not consulted).
    static std::string resolveLocation(const std::string& location, const std::string& baseFolder);
    // Removes spaces, tabs, carriage returns and line feeds from both ends.
    static std::string trim(const std::string& text);

    // The XSPF scanner: the contents of every <tag ...>...</tag> block, and
    // the raw text of the first <tag>...</tag> element in a block.
    static std::vector<std::string> xmlBlocks(const std::string& text, const std::string& tag);
    static std::string xmlText(const std::string& block, const std::string& tag);
    // Element text as XML means it: the five predefined entities and numeric
    // character references decoded, CDATA sections taken verbatim. Any other
    // entity is kept as written: nothing is expanded and nothing fetched.
    static std::string xmlDecode(const std::string& text);
    // A file's bytes as the parsers take them: a UTF-8 byte-order mark
    // removed, UTF-16 (recognised by its byte-order mark) converted to UTF-8;
    // anything else unchanged.
    static std::string fileText(std::string bytes);
    // %XX escapes decoded (a bad escape and %00 are kept as written).
    static std::string percentDecode(const std::string& text);
};

}  // namespace qln
