#pragma once

#include <QString>

namespace qln {

// The five looks of an artist report page: a style block for each, and for
// themes 1 to 4 a script block that animates the page when an exported file
// is opened in a web browser (the report tabs never run scripts). An index
// outside 0..4 reads as theme 0.
struct ArtistReportThemes {
    static constexpr int kCount = 5;
    // The combo names, in theme order.
    static QString name(int theme);
    // "\n<style>...</style>\n".
    static QString styleBlock(int theme);
    // "<script>...</script>", empty for theme 0.
    static QString scriptBlock(int theme);
};

}  // namespace qln
