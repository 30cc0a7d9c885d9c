#include "broadcast/ClockWheel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cctype>
#include <climits>
#include <cstring>
#include <utility>

#include "broadcast/JsonNumber.h"

namespace qln {

namespace {

bool hasControlCharacter(const QString& text) {
    for (const QChar ch : text) {
        if (ch.unicode() < 0x20) return true;
    }
    return false;
}

// Whether every string in `text` keeps to JSON's rules: only the escapes
// \" \\ \/ \b \f \n \r \t \uXXXX and no raw control characters. Qt's parser
// accepts any escaped character as itself (D:\music turns into D:music), so
// texts of the old unescaped form must be told apart before parsing.
bool stringsAreStrictJson(const std::string& text) {
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!inString) {
            if (c == '"') inString = true;
            continue;
        }
        if (c == '"') {
            inString = false;
        } else if (c < 0x20) {
            return false;
        } else if (c == '\\') {
            if (++i >= text.size()) return false;
            const char e = text[i];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k) {
                    if (++i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
                }
            } else if (!std::strchr("\"\\/bfnrt", e) || e == '\0') {
                return false;
            }
        }
    }
    return true;
}

// The leading integer of `text` from `pos` as atoi reads it (white space,
// optional sign, digits), saturated at the int range instead of overflowing.
int leadingInt(const std::string& text, size_t pos) {
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return static_cast<int>(-value);
    return static_cast<int>(value > INT_MAX ? INT_MAX : value);
}

// The bytes after `key` up to the next double quote, if there is one.
bool quotedAfter(const std::string& object, const char* key, std::string* out) {
    const std::string k(key);
    const size_t at = object.find(k);
    if (at == std::string::npos) return false;
    const size_t start = at + k.size();
    const size_t end = object.find('"', start);
    if (end == std::string::npos) return false;
    *out = object.substr(start, end - start);
    return true;
}

}  // namespace

ClockWheel::ClockWheel(std::string name) : name(std::move(name)) {}

ClockWheelSlot& ClockWheel::slotForMinute(int minute) {
    return minuteSlots[static_cast<size_t>((minute % kSlotCount + kSlotCount) % kSlotCount)];
}

const ClockWheelSlot& ClockWheel::slotForMinute(int minute) const {
    return minuteSlots[static_cast<size_t>((minute % kSlotCount + kSlotCount) % kSlotCount)];
}

std::string ClockWheel::playlistForMinute(int minute) const {
    return slotForMinute(minute).playlist;
}

int ClockWheel::usedSlotCount() const {
    int used = 0;
    for (const ClockWheelSlot& slot : minuteSlots) {
        if (slot.category != 0) ++used;
    }
    return used;
}

std::string ClockWheel::toJson() const {
    // Qt writes object keys in alphabetical order, which for a new wheel gives
    // exactly the text older versions wrote ({"name":..,"slots":[{"cat":0},..]}).
    QJsonArray slotArray;
    for (const ClockWheelSlot& slot : minuteSlots) {
        QJsonObject object;
        object.insert("cat", slot.category);
        if (!slot.playlist.empty()) object.insert("pl", QString::fromStdString(slot.playlist));
        if (!slot.label.empty()) object.insert("lbl", QString::fromStdString(slot.label));
        if (slot.colour != 0) object.insert("clr", slot.colour);
        slotArray.append(object);
    }
    QJsonObject root;
    root.insert("name", QString::fromStdString(name));
    root.insert("slots", slotArray);
    return QJsonDocument(root).toJson(QJsonDocument::Compact).toStdString();
}

ClockWheel ClockWheel::fromJson(const std::string& text) {
    if (!stringsAreStrictJson(text)) return fromScannedText(text);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return fromScannedText(text);

    // A text of the old form can be valid JSON by accident: a path such as
    // D:\new\top.m3u decodes to a line feed and a tab. No real name, path or
    // label holds a control character, so such a text goes to the scanner.
    ClockWheel wheel("Default");
    const QJsonObject root = document.object();
    const QJsonValue name = root.value("name");
    if (name.isString()) {
        if (hasControlCharacter(name.toString())) return fromScannedText(text);
        wheel.name = name.toString().toStdString();
    }
    const QJsonArray slotArray = root.value("slots").toArray();
    for (int i = 0; i < slotArray.size() && i < kSlotCount; ++i) {
        if (!slotArray.at(i).isObject()) continue;
        const QJsonObject object = slotArray.at(i).toObject();
        ClockWheelSlot& slot = wheel.minuteSlots[static_cast<size_t>(i)];
        slot.category = jsonWholeNumber(object.value("cat"), 0);
        slot.colour = jsonWholeNumber(object.value("clr"), 0);
        for (const auto& [key, field] : {std::pair{"pl", &slot.playlist}, std::pair{"lbl", &slot.label}}) {
            const QJsonValue value = object.value(QLatin1String(key));
            if (!value.isString()) continue;
            if (hasControlCharacter(value.toString())) return fromScannedText(text);
            *field = value.toString().toStdString();
        }
    }
    return wheel;
}

ClockWheel ClockWheel::fromScannedText(const std::string& text) {
    ClockWheel wheel("Default");
    std::string name;
    if (quotedAfter(text, "\"name\":\"", &name)) wheel.name = name;

    const std::string slotsKey = "\"slots\":[";
    const size_t slotsAt = text.find(slotsKey);
    if (slotsAt == std::string::npos) return wheel;
    // The closing bracket is never looked for: the first closing brace ends a
    // slot object, and brace groups after the array count as slots too.
    size_t pos = slotsAt + slotsKey.size();
    for (int i = 0; i < kSlotCount; ++i) {
        const size_t open = text.find('{', pos);
        if (open == std::string::npos) break;
        const size_t close = text.find('}', open + 1);
        if (close == std::string::npos) break;
        const std::string object = text.substr(open, close - open + 1);
        pos = close;

        ClockWheelSlot& slot = wheel.minuteSlots[static_cast<size_t>(i)];
        const size_t cat = object.find("\"cat\":");
        if (cat != std::string::npos) slot.category = leadingInt(object, cat + 6);
        const size_t clr = object.find("\"clr\":");
        if (clr != std::string::npos) slot.colour = leadingInt(object, clr + 6);
        quotedAfter(object, "\"pl\":\"", &slot.playlist);
        quotedAfter(object, "\"lbl\":\"", &slot.label);
    }
    return wheel;
}

}  // namespace qln
