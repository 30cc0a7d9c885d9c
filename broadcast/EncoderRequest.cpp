/*
 * Composes HTTP/1.0 request text and extracts the body from a raw reply; it opens no connection
 * and keeps no state between calls. metadataBody() yields JSON that fits build()'s body argument,
 * while replyBody() uses its method and path only to label diagnostics.
 */
#include "broadcast/EncoderRequest.h"

#include <cctype>
#include <cstdio>

#include "broadcast/MetadataTemplate.h"

namespace qln {

namespace {

// The cast matters because isdigit() is undefined for negative values, which a reply byte above
// 0x7F gives where char is signed.
bool isDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

std::string jsonString(const std::string& value) {
    return "\"" + MetadataTemplate::encode(value, MetadataTemplate::ValueEncoding::Json) + "\"";
}

}  // namespace

std::string EncoderRequest::build(const std::string& host, int port, const std::string& token,
                                  const std::string& method, const std::string& path, const std::string& body) {
    // An IPv6 literal needs its brackets in the Host header.
    const std::string hostText = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    std::string r = method + " " + path + " HTTP/1.0\r\n";
    r += "Host: " + hostText + ":" + std::to_string(port) + "\r\n";
    r += std::string("User-Agent: ") + kUserAgent + "\r\n";
    if (!token.empty()) r += "X-API-Token: " + token + "\r\n";
    if (!body.empty()) {
        r += "Content-Type: application/json\r\n";
        // size() counts bytes, as Content-Length requires: a UTF-8 "é" adds two.
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    r += "Connection: close\r\n\r\n";
    r += body;
    return r;
}

std::string EncoderRequest::metadataBody(const NowPlayingInfo& track) {
    return "{\"album\":" + jsonString(track.album) + ",\"artist\":" + jsonString(track.artist) +
           ",\"slot\":-1,\"title\":" + jsonString(track.title) + "}";
}

std::string EncoderRequest::replyBody(const std::string& reply, const std::string& method, const std::string& path) {
    // Twelve characters is the length of "HTTP/1.1 200", so the fixed indexes up to 11 below stay
    // in range; reply[12] is read only when the reply is longer.
    if (reply.size() < 12) return {};
    // A status line proper: "HTTP/1.x NNN", then a space or the line's end.
    const bool statusLine = reply.compare(0, 7, "HTTP/1.") == 0 && isDigit(reply[7]) && reply[8] == ' ' &&
                            isDigit(reply[9]) && isDigit(reply[10]) && isDigit(reply[11]) &&
                            (reply.size() == 12 || reply[12] == ' ' || reply[12] == '\r' || reply[12] == '\n');
    if (!statusLine) {
        std::fprintf(stderr, "[BroadcasterLink] HTTP %s %s → not an HTTP reply\n", method.c_str(), path.c_str());
        return {};
    }
    // In "HTTP/1.1 404 Not Found" the three characters from index 9 are "404". Other success codes
    // such as 204 also return empty.
    const std::string code = reply.substr(9, 3);
    if (code != "200") {
        std::fprintf(stderr, "[BroadcasterLink] HTTP %s %s → %s\n", method.c_str(), path.c_str(), code.c_str());
        return {};
    }
    // The first blank line ends the headers; adding 4 skips its two CRLF pairs.
    const size_t blank = reply.find("\r\n\r\n");
    return blank == std::string::npos ? reply : reply.substr(blank + 4);
}

}  // namespace qln
