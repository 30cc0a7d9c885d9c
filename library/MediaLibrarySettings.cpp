// MediaLibrary: the app_settings rows through which the program keeps its
// preferences.
#include <sqlite3.h>

#include <charconv>
#include <cmath>

#include "library/MediaLibrary.h"
#include "library/SqlStatement.h"
#include "platform/DecimalText.h"

namespace qln {

namespace {

// Keeps preferences as text rows and converts them to and from numbers and booleans. Every read
// ends in findSetting() and every write in setSetting(); the typed forms only translate the text
// between them. Parsing falls through in steps: a boolean that is not a plain word is tried as an
// integer, an integer that does not parse is tried as a double, and the caller's default comes
// last.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string MediaLibrary::getSetting(const std::string& key, const std::string& defaultValue) {
    return findSetting(key).value_or(defaultValue);
}

std::optional<std::string> MediaLibrary::findSetting(const std::string& key) {
    const auto lock = acquire();
    SqlStatement s(prepare("SELECT value FROM app_settings WHERE key=?"));
    if (!s.valid()) return std::nullopt;
    s.bindText(1, key);
    // A missing row and a NULL value both count as not set, while a stored empty string is a value
    // and is returned.
    if (s.step() != SQLITE_ROW || s.isNull(0)) return std::nullopt;
    return s.text(0);
}

void MediaLibrary::setSetting(const std::string& key, const std::string& value) {
    const auto lock = acquire();
    SqlStatement s(prepare("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?, ?)"));
    if (!s.valid()) return;
    s.bindText(1, key);
    s.bindText(2, value);
    s.execute();
}

// The numeric forms never use the C library's locale-dependent conversions, so
// a row written under one locale reads back the same under any other.
int64_t MediaLibrary::getSettingInt(const std::string& key, int64_t defaultValue) {
    const std::string text = trimmed(getSetting(key, std::string()));
    if (text.empty()) return defaultValue;
    int64_t value = 0;
    const char* begin = text.data();
    // std::from_chars takes a minus sign but no plus, so "+5" needs its sign skipped.
    if (*begin == '+') ++begin;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    // The whole text must be used up: "3.000000" stops at the dot and goes on to the double form.
    if (ec == std::errc() && end == text.data() + text.size()) return value;
    // A float stored where an integer is expected ("3.000000") still counts.
    const double asDouble = getSettingDouble(key, std::nan(""));
    // NaN marks a failed parse. The bound stays below the int64_t limit of about 9.22e18, beyond
    // which the cast would be undefined; the cast drops the fraction, so "3.9" gives 3.
    if (std::isfinite(asDouble) && std::fabs(asDouble) < 9.0e18) return static_cast<int64_t>(asDouble);
    return defaultValue;
}

double MediaLibrary::getSettingDouble(const std::string& key, double defaultValue) {
    return decimal_text::parse(getSetting(key, std::string())).value_or(defaultValue);
}

bool MediaLibrary::getSettingBool(const std::string& key, bool defaultValue) {
    const std::string text = trimmed(getSetting(key, std::string()));
    if (text == "true") return true;
    if (text == "false") return false;
    const int64_t missing = defaultValue ? 1 : 0;
    // Any nonzero integer is true, so "2" is true, but "0.5" is cut to 0 and is false.
    return getSettingInt(key, missing) != 0;
}

void MediaLibrary::setSettingInt(const std::string& key, int64_t value) {
    setSetting(key, std::to_string(value));
}

void MediaLibrary::setSettingDouble(const std::string& key, double value) {
    const std::string text = decimal_text::formatFixed6(value);
    // When the formatter returns no text, the row stored before is left as it is.
    if (!text.empty()) setSetting(key, text);
}

void MediaLibrary::setSettingBool(const std::string& key, bool value) {
    setSetting(key, value ? "1" : "0");
}

}  // namespace qln
