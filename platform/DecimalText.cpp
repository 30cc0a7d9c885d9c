/*
 * Converts between numbers and text with std::from_chars and std::to_chars, which ignore the
 * locale. parse demands that the whole trimmed text be a number, while the two leading readers
 * take what they can from the start and ignore the rest. Failure is an empty optional, or an empty
 * string when formatting.
 */
#include "platform/DecimalText.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>

namespace qln::decimal_text {

std::optional<double> parse(const std::string& raw) {
    const auto first = raw.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const auto last = raw.find_last_not_of(" \t\r\n");
    std::string text = raw.substr(first, last - first + 1);
    // A lone comma is the decimal separator: "1,5" becomes 1.5. With two commas, as in "1,234,5",
    // nothing is replaced and from_chars stops at the first, so the text is rejected.
    if (text.find('.') == std::string::npos) {
        const auto comma = text.find(',');
        if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos) text[comma] = '.';
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars does not accept a leading plus sign.
    if (*begin == '+') ++begin;
    double value = 0.0;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    // from_chars also reads "inf" and "nan", hence the finite check.
    if (ec != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

namespace {

size_t skipBlanks(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<int> leadingInt(const std::string& text) {
    size_t i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
    long long value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        // The cap is one above INT_MAX so that the negative side can still reach INT_MIN:
        // "-99999999999" is held at 2147483648 and negates to -2147483648, while the same digits
        // without the sign come down to 2147483647.
        if (value > 1LL + INT_MAX) value = 1LL + INT_MAX;  // saturate, keep reading digits
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

std::optional<double> leadingNumber(const std::string& text) {
    // The longest prefix shaped like a C decimal number: sign, digits, one
    // separator, digits, an exponent only when digits follow it.
    size_t i = skipBlanks(text);
    std::string number;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-') number += '-';
        ++i;
    }
    size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits) number += text[i];
    if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
        size_t j = i + 1, fraction = 0;
        std::string tail;
        for (; j < text.size() && isDigit(text[j]); ++j, ++fraction) tail += text[j];
        // A digit on either side is enough, so "5." and ".5" both count, but a lone separator does
        // not.
        if (digits + fraction > 0) {
            number += '.' + tail;
            digits += fraction;
            i = j;
        }
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) exponent += text[j++];
        size_t expDigits = 0;
        for (; j < text.size() && isDigit(text[j]); ++j, ++expDigits) exponent += text[j];
        // Without exponent digits the "e" is left out, so "2em" gives 2.
        if (expDigits > 0) number += exponent;
    }
    double value = 0.0;
    const auto [stop, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || stop != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string formatFixed6(double value) {
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // makes 317 characters.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return std::string();
    return std::string(buffer, end);
}

}  // namespace qln::decimal_text
