/*
 * Expands the URL template, cuts the result into scheme, host, port and path, and writes an
 * HTTP/1.0 request from the parts. The steps depend on each other: the scheme sets the default
 * port, which an explicit port then replaces. The request is written last, so it stays empty when
 * a problem is returned, though other fields may already be filled.
 */
#include "broadcast/CalloutRequest.h"

#include <strings.h>
#include <cctype>

#include "broadcast/MetadataTemplate.h"

namespace qln {

CalloutRequest::Problem CalloutRequest::make(const std::string& urlTemplate, const std::string& method,
                                             const std::string& bodyTemplate, const std::string& contentType,
                                             const NowPlayingInfo& track, CalloutRequest* out) {
    *out = CalloutRequest();
    if (urlTemplate.empty()) return Problem::NoTemplate;
    out->url = MetadataTemplate::expandUrl(urlTemplate, track);
    if (out->url.empty()) return Problem::EmptyUrl;

    std::string rest = out->url;
    const size_t schemeEnd = out->url.find("://");
    if (schemeEnd != std::string::npos) {
        const std::string scheme = out->url.substr(0, schemeEnd);
        out->tls = ::strcasecmp(scheme.c_str(), "https") == 0;
        rest = out->url.substr(schemeEnd + 3);
    }
    out->port = out->tls ? 443 : 80;

    const size_t slash = rest.find('/');
    std::string hostPart = slash == std::string::npos ? rest : rest.substr(0, slash);
    out->path = slash == std::string::npos ? "/" : rest.substr(slash);
    // Without a scheme, "h:8080/a?b" gives host "h", port 8080 and path "/a?b".
    const size_t colon = hostPart.find(':');
    if (colon != std::string::npos) {
        const std::string portText = hostPart.substr(colon + 1);
        // Five digits at most keep the sum within int; "99999" gets through here and fails the
        // range check below, as does "0".
        if (portText.empty() || portText.size() > 5) return Problem::BadPort;
        int port = 0;
        for (const char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return Problem::BadPort;
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535) return Problem::BadPort;
        out->port = port;
        hostPart.resize(colon);
    }
    out->host = hostPart;

    std::string body;
    // The method comparison is case-sensitive: "post" is sent as written, but without a body.
    const bool withBody = (method == "POST" || method == "PUT") && !bodyTemplate.empty();
    if (withBody) body = MetadataTemplate::expandBody(bodyTemplate, track, contentType);
    std::string& r = out->request;
    r = method + " " + out->path + " HTTP/1.0\r\n";
    r += "Host: " + out->host + "\r\n";
    if (withBody) {
        r += "Content-Type: " + contentType + "\r\n";
        // Counts the bytes of the expanded body, not of the template.
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    r += "Connection: close\r\n\r\n";
    r += body;
    return Problem::None;
}

}  // namespace qln
