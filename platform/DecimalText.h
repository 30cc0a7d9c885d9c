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

// The number at the start of `text`, read as C's atoi() reads it (leading
// blanks, an optional sign, then digits up to the first other character:
// "12abc" gives 12), but saturated to the int range instead of overflowing;
// nothing when no digit follows the blanks and sign.
std::optional<int> leadingInt(const std::string& text);

// The number at the start of `text`, read as C's atof() reads it in the "C"
// locale whatever the process locale ("2.5 s" gives 2.5; a single comma
// counts as the decimal point when the number has no point); nothing when
// no number starts the text, or it is NaN or infinite.
std::optional<double> leadingNumber(const std::string& text);

// The C "%f" form (six decimals), with a point: -18 gives "-18.000000".
std::string formatFixed6(double value);

}  // namespace qln::decimal_text
