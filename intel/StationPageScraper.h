#pragma once

#include <QString>

#include "intel/StationWebInfo.h"

namespace qln {

// Reads a station's home page: its title, a short description, the text under
// a show or schedule heading and a donation link. The page comes from any
// server, so every step is linear in the page's size whatever its markup
// (unclosed script blocks, stray angle brackets, tags without an end): tags
// are found by plain search and the key words looked for in their text,
// with no pattern that could backtrack.
//
// Threads: any; no state.
class StationPageScraper {
public:
    // The four items of an HTML page; finalUrl (after redirects) makes a
    // relative donation link absolute. url and valid are left to the caller.
    static StationWebInfo scrape(const QString& html, const QString& finalUrl);

    // The page as text: script and style blocks and all tags dropped, the
    // common entities decoded, blanks folded and blank lines limited to one.
    static QString pageText(const QString& html);
};

}  // namespace qln
