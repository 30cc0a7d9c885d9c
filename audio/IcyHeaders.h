#pragma once

#include <QMetaType>

#include <string>

namespace qln {

// The ICY response headers of a stream (names beginning "icy-" and "icy2-").
// A default value has empty texts, zeros and false.
struct IcyHeaders {
    std::string name;         // icy-name
    std::string genre;        // icy-genre
    int bitrate = 0;          // icy-br, 0..10,000
    int metaint = 0;          // icy-metaint, 0..1,048,576
    std::string url;          // icy-url
    std::string contentType;  // content-type
    int sampleRate = 0;       // icy-sr, 0..384,000
    bool isPublic = false;    // icy-pub is exactly "1"
    std::string stationId;    // icy2-station-id
    std::string showTitle;    // icy2-show-title
    std::string streamUrl;    // icy2-stream-url
    std::string artistUrl;    // icy2-artist-url
    std::string stationUrl;   // icy2-station-url
    std::string logoUrl;      // icy2-logo-url
    std::string icy2Genre;    // icy2-genre
};

}  // namespace qln

Q_DECLARE_METATYPE(qln::IcyHeaders)
