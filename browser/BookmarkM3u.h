#pragma once

#include <QByteArray>

#include <vector>

#include "library/StreamFavorite.h"

namespace qln {

// The extended M3U files in which stream bookmarks are exported and imported:
// "#EXTM3U", then per bookmark "#EXTINF:-1,<name>" and a line with its URL.
// Pure functions, any thread.
class BookmarkM3u {
public:
    // The file for these bookmarks, in their order, UTF-8 without a byte-order
    // mark. Control characters (line breaks above all) in a name or URL become
    // spaces, so each bookmark stays exactly two lines.
    static QByteArray write(const std::vector<StreamFavorite>& bookmarks);

    // One default record per URL line, with `url` and `name` filled. Text is
    // UTF-8 unless a byte-order mark says otherwise; lines end at CR, LF or
    // both and are trimmed. An "#EXTINF:" line names the next URL with what
    // follows its first comma (a line without a comma keeps the name already
    // pending); other "#" lines and blank lines are skipped; a URL without a
    // name is named after itself. Every other line counts as a URL, whatever
    // it holds.
    static std::vector<StreamFavorite> parse(const QByteArray& data);
};

}  // namespace qln
