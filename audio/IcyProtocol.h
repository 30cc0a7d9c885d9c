#pragma once

#include <string>

#include "audio/IcyHeaders.h"
#include "audio/IcyTrackMeta.h"

namespace qln {

// The codec of a stream, chosen from its Content-Type.
enum class StreamCodec : int { Mp3 = 0, Aac = 1, Ogg = 2, Opus = 3, Flac = 4, Unknown = 5 };

// Where a stream URL points.
struct StreamUrlParts {
    std::string host;
    int port = 80;
    std::string path;  // from the first "/" after the host, query included
    bool secure = false;
    std::string userInfo;  // "user:password" before an "@", sent as Basic authorisation
};

// The text side of the ICY/HTTP stream protocol: URLs, the response head,
// playlist bodies, in-stream metadata blocks and Content-Types. Pure
// functions on outside input (fuzzed); nothing here does I/O.
//
// Threads: any.
class IcyProtocol {
public:
    static StreamUrlParts parseUrl(const std::string& url);
    // The URL with any "user:password@", query and fragment left out, and
    // an RTMP address cut after its application name, for log lines.
    static std::string redactUrl(const std::string& url);

    // The status code of the response head's first line ("ICY 200 OK",
    // "HTTP/1.1 200 OK"); -1 when the first line is no status line.
    static int statusCode(const std::string& head);
    static IcyHeaders parseHeaders(const std::string& head);

    enum class PlaylistKind { None, M3u, Pls };
    static PlaylistKind playlistKind(const std::string& path);
    // The first stream URL of a playlist body; empty when there is none.
    static std::string playlistEntry(const std::string& body, PlaylistKind kind);

    // One metadata block as received (NUL padding included).
    static IcyTrackMeta parseMetadata(const std::string& block);
    // The value of key='value'; in text, NUL padding and an unclosed final
    // quote left out.
    static std::string extractQuotedValue(const std::string& text, const std::string& key);

    static StreamCodec codecFromContentType(const std::string& contentType);
};

}  // namespace qln
