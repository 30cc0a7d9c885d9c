#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <initializer_list>

namespace qln {

// Reads one JSON document and picks the string and boolean values found at a
// few member paths, without building the document: the stream readers of
// AiService take one or two members out of thousands of small lines, where
// building a QJsonDocument for each line costs several times the reading.
//
// A path is its member names joined by '/', an array element by its index
// ("choices/0/delta/content"). The document must be valid JSON as a whole
// (UTF-8 checked, nothing after the value; an unknown escape stands for its
// character, as in Qt's parser); otherwise parse() fails and
// nothing is picked. A path whose value is not a string or a boolean picks
// nothing; when a member occurs twice, the last one counts.
//
// Threads: one picker per thread; cheap to construct.
class JsonPicker {
public:
    static constexpr int kMaxPaths = 8;

    // At most kMaxPaths paths; the strings must outlive the picker.
    JsonPicker(std::initializer_list<const char*> paths);

    // False when the bytes are not one JSON document. Picked strings point
    // into the bytes: keep them alive while reading string() and equals().
    bool parse(const QByteArray& json);

    // The string at path `index` (in the constructor's order); empty when
    // absent or not a string.
    QString string(int index) const;
    // Whether the string at path `index` is exactly `text` (ASCII), without
    // decoding it.
    bool equals(int index, const char* text) const;
    // The boolean at path `index`; false when absent or not a boolean.
    bool boolean(int index) const { return values_[size_t(index)].kind == Kind::Bool && values_[size_t(index)].flag; }
    bool isString(int index) const { return values_[size_t(index)].kind == Kind::String; }

private:
    enum class Kind { None, String, Bool };
    // A picked string stays where it is in the parsed bytes until asked for.
    struct Value {
        Kind kind = Kind::None;
        const char* raw = nullptr;  // between the quotes
        qsizetype length = 0;
        bool escaped = false;
        bool flag = false;
    };
    static constexpr int kMaxSegments = 8;
    struct Path {
        int segments = 0;
        std::array<const char*, kMaxSegments> segment{};  // start of each member name
        std::array<int, kMaxSegments> length{};
    };

    bool value(unsigned mask, int depth);
    bool object(unsigned mask, int depth);
    bool array(unsigned mask, int depth);
    // Reads a string (the cursor on its opening quote); decodes it into *out
    // when out is set; *escaped says whether it held an escape.
    bool string(QString* out, bool* escaped = nullptr);
    bool number();
    bool literal(const char* word);
    void skipSpace();
    // Paths of `mask` whose segment `depth` equals the key.
    unsigned narrow(unsigned mask, int depth, const char* key, qsizetype length) const;
    void pickString(unsigned mask, int depth, const char* raw, qsizetype length, bool escaped);
    void pickBool(unsigned mask, int depth, bool flag);
    // Forgets what the paths of `mask` ending here picked: a value of another type replaces it.
    void unpick(unsigned mask, int depth);

    std::array<Path, kMaxPaths> paths_{};
    int pathCount_ = 0;
    std::array<Value, kMaxPaths> values_{};
    const char* at_ = nullptr;  // mutable for the lazy decode of string()
    const char* end_ = nullptr;
};

}  // namespace qln
