#pragma once

#include <QString>

namespace qln {

// Where the music web services are reached and how long a request may stay
// silent: one process-wide record read by the artist intel fetcher, the music
// look-up service and the station web fetcher whenever they send a request.
// The defaults are the public services; a test (or a window test that must
// never leave the machine) points the addresses at loopback servers or a
// closed port. An address is a scheme, a host and an optional path prefix
// without a trailing slash; each request appends its own path.
//
// Threads: GUI thread only (set before the services send, read as they send).
struct MusicWebConfig {
    QString musicBrainz = QStringLiteral("https://musicbrainz.org");
    QString wikipedia = QStringLiteral("https://en.wikipedia.org");
    QString coverArtArchive = QStringLiteral("https://coverartarchive.org");
    QString lyrics = QStringLiteral("https://api.lyrics.ovh");
    QString itunes = QStringLiteral("https://itunes.apple.com");
    QString deezer = QStringLiteral("https://api.deezer.com");

    // MusicBrainz asks clients for about one request a second.
    int musicBrainzSpacingMs = 1100;
    // Milliseconds without a byte after which a request ends as a network error.
    int artistIntelTimeoutMs = 20000;
    int lookupTimeoutMs = 15000;
    int stationPageTimeoutMs = 15000;

    static const MusicWebConfig& current();
    static void setCurrent(const MusicWebConfig& config);
};

}  // namespace qln
