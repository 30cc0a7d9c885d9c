#pragma once

#include <QString>

namespace qln {

// Text from feeds, directories and the library made safe for where the
// generated pages put it.
namespace PageText {

// For element text and attribute values of either quote kind: &, <, >, "
// and ' become character references.
QString html(const QString& text);
// For a link's query value: UTF-8, every byte but the unreserved characters
// (letters, digits, "-", ".", "_", "~") percent-encoded.
QString urlValue(const QString& text);

}  // namespace PageText

}  // namespace qln
