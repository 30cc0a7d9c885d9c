#pragma once

#include <string>

#include "broadcast/NowPlayingInfo.h"

namespace qln {

// The encoder's small HTTP API on the wire: the request text of a status check
// or metadata push, the push's JSON body, and what counts as an answer.
//
// Threads: plain functions, any thread; replyBody() writes its diagnostics to
// standard error.
class EncoderRequest {
public:
    static constexpr const char* kStatusPath = "/api/v1/status";
    static constexpr const char* kMetadataPath = "/api/v1/metadata";
    static constexpr const char* kUserAgent = "Quillon/0.5.0";

    // "METHOD path HTTP/1.0", Host, User-Agent, X-API-Token (when a token is
    // set), Content-Type and Content-Length (when there is a body),
    // "Connection: close", a blank line and the body.
    static std::string build(const std::string& host, int port, const std::string& token, const std::string& method,
                             const std::string& path, const std::string& body);

    // {"album":...,"artist":...,"slot":-1,"title":...}: compact, keys sorted.
    static std::string metadataBody(const NowPlayingInfo& track);

    // The body of a reply whose status line is "HTTP/1.x 200"; empty for a
    // short reply (silently), another status or a reply that is not HTTP (a
    // "[BroadcasterLink] HTTP ..." line each). A 200 reply without a blank
    // line is all body.
    static std::string replyBody(const std::string& reply, const std::string& method, const std::string& path);
};

}  // namespace qln
