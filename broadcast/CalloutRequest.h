#pragma once

#include <string>

#include "broadcast/NowPlayingInfo.h"

namespace qln {

// The per-track HTTP callout, made from the user's URL and body templates:
// where it goes and the request text. An "https" URL goes over verified TLS
// (port 443 unless the URL names one); anything else in plain TCP (port 80).
//
// Threads: plain value, any thread.
class CalloutRequest {
public:
    enum class Problem { None, NoTemplate, EmptyUrl, BadPort };

    std::string url;  // the expanded URL, as sent
    std::string host;
    int port = 80;
    bool tls = false;
    std::string path;     // from the first "/" after the host, query included; "/" when none
    std::string request;  // the bytes to send

    // Expands the templates and splits the URL. The body (expanded for the
    // content type) goes only with the methods "POST" and "PUT" and a
    // non-empty body template.
    static Problem make(const std::string& urlTemplate, const std::string& method, const std::string& bodyTemplate,
                        const std::string& contentType, const NowPlayingInfo& track, CalloutRequest* out);
};

}  // namespace qln
