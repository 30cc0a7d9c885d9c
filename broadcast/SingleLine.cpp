/*
 * Filters the text in one pass, so that "a\r\nb" comes out as "a b".
 */
#include "broadcast/SingleLine.h"

namespace qln {

std::string singleLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // bytes without this cast.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) {
            if (!inRun) out += ' ';
            inRun = true;
        } else {
            out += ch;
            inRun = false;
        }
    }
    return out;
}

}  // namespace qln
