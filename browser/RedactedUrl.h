#pragma once

#include <QString>

namespace qln {

// Stream addresses carry secrets: an RTMP stream key in the path after the
// application name (at the end, or with a stream name after it), a password
// and a user name in the user info, a token in the query. Whatever is logged
// or shown carries the address without them.
// Pure functions, any thread.
class RedactedUrl {
public:
    // Whether the last path segment is a secret too (a stream key) or may be
    // shown (a feed's file name).
    enum class LastSegment { Hidden, Shown };

    // "scheme://host:port/path/***": user info, query and fragment left out.
    // An RTMP address (rtmp, rtmps, rtmpt, rtmpe, rtmpte, rtmpts) keeps only
    // its application name, the first path segment, and every segment after
    // it becomes one "***", whatever the mode. Any other address has its last
    // non-empty path segment replaced by "***" unless it may be shown. A
    // trailing slash changes nothing. Text that is not an address with "://"
    // (a local path), and file:// addresses, unchanged.
    static QString of(const QString& url, LastSegment last = LastSegment::Hidden);
    // `text` (an outside program's complaint, a network error) with every
    // address in it redacted as above, and the secret parts of `url` taken
    // out wherever they still appear on their own.
    static QString inText(const QString& text, const QString& url = QString(), LastSegment last = LastSegment::Hidden);
};

}  // namespace qln
