#pragma once

#include <optional>
#include <string>

// Numbers in text that the program stores (settings rows and the like), the
// same whatever the user's locale: written with a point as decimal
// separator; read with a point, or a single comma as written by builds that
// formatted with the locale. Any thread.
namespace qln::decimal_text {

// The finite number that the whole of `text` (surrounding blanks and a
// leading '+' allowed) spells; nothing for an empty text, garbage, NaN or an
// infinity.
std::optional<double> parse(const std::string& text);

// The C "%f" form (six decimals), with a point: -18 gives "-18.000000".
std::string formatFixed6(double value);

}  // namespace qln::decimal_text
