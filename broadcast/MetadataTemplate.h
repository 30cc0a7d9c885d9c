#pragma once

#include <string>

#include "broadcast/NowPlayingInfo.h"

namespace qln {

// The metadata templates of the callout URL and body and of the metadata
// socket's line: the placeholders "$songtitle", "$artist", "$album", "$genre",
// "$year" and "$duration_sec", and the escapes \t \n \r and \\.
//
// Expansion is one left-to-right pass over the template: a value is inserted
// once and never scanned again, so a title that reads "$artist" stays that
// text. Each value is encoded for where it lands, so text from a stream or a
// tag can never change the structure of a URL, a JSON body or a form.
//
// Threads: plain functions, any thread.
class MetadataTemplate {
public:
    enum class ValueEncoding {
        Raw,           // inserted as it is
        UrlComponent,  // every byte but A-Z a-z 0-9 - . _ ~ as %XX
        Json,          // escaped for the inside of a JSON string
        Form,          // application/x-www-form-urlencoded (space as +)
    };

    // Backslash t, n, r and a double backslash become tab, line feed, carriage
    // return and one backslash; any other backslash stays with the character
    // after it, and a backslash at the very end stays.
    static std::string decodeEscapes(const std::string& text);

    // Replaces the placeholders in one pass; the template's own text is copied.
    static std::string expand(const std::string& tmpl, const NowPlayingInfo& track, ValueEncoding encoding);

    // A URL: values as URL components; the template's own text keeps letters,
    // digits, "-._~", "/:?=&#$" and its own %XX escapes, every other byte
    // becomes %XX.
    static std::string expandUrl(const std::string& tmpl, const NowPlayingInfo& track);

    // A request body: the template's escapes are decoded first, then the
    // values are inserted encoded for the content type (JSON types escaped as
    // JSON string content, the form type form-encoded, anything else raw).
    static std::string expandBody(const std::string& tmpl, const NowPlayingInfo& track, const std::string& contentType);

    static ValueEncoding encodingFor(const std::string& contentType);
    static std::string encode(const std::string& value, ValueEncoding encoding);
};

}  // namespace qln
