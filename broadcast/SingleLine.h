#pragma once

#include <string>

namespace qln {

// Text from a peer or a tag (stream titles above all) made fit for a
// line-based file or protocol: every C0 control byte (line ends and tabs too)
// and DEL becomes a space, a run of them a single space, so the text can
// neither start a line of its own nor add a key or an entry. UTF-8 sequences
// pass untouched. Any thread.
std::string singleLine(const std::string& text);

}  // namespace qln
