#pragma once

#include <QString>

namespace qln {

// Text for a one-line display: line feeds, tabs, other control characters
// and Unicode line or paragraph separators become spaces, so a title from a
// tag or a stream server can neither break the line nor draw control glyphs.
QString oneLine(const QString& text);

}  // namespace qln
