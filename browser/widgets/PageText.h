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

// The content security policy of a generated page, as a meta element for the
// top of its head: the page may use its own style sheets and style
// attributes, images from https addresses, and only the script whose nonce
// attribute is `scriptNonce` (no script at all when it is empty). Nothing
// else is loaded or run, so text that escaped its escaping still does
// nothing.
QString securityPolicy(const QString& scriptNonce = QString());
// A fresh random nonce for securityPolicy() and the page's script element.
QString newNonce();

}  // namespace PageText

}  // namespace qln
