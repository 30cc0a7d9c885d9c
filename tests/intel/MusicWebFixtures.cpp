/*
 * Sets the process-wide MusicWebConfig so that the music services ask a local address, and makes
 * the pictures a scripted server can hand out. The overload taking a server passes its address to
 * the one taking a base.
 */
#include "MusicWebFixtures.h"

#include <QBuffer>
#include <QImage>

#include "intel/MusicWebConfig.h"
#include "support/ScriptedWebServer.h"

namespace qln::test {

void pointMusicServicesAt(const ScriptedWebServer& server, int spacingMs, int timeoutMs) {
    pointMusicServicesAt(server.url(), spacingMs, timeoutMs);
}

void pointMusicServicesAt(const QString& base, int spacingMs, int timeoutMs) {
    MusicWebConfig config;
    config.musicBrainz = base + "/mb";
    config.wikipedia = base + "/wiki";
    config.coverArtArchive = base + "/caa";
    config.lyrics = base + "/lyrics";
    config.itunes = base + "/itunes";
    config.deezer = base + "/deezer";
    config.musicBrainzSpacingMs = spacingMs;
    config.artistIntelTimeoutMs = timeoutMs;
    config.lookupTimeoutMs = timeoutMs;
    // One limit covers look-ups, artist requests and station pages, so shortening it for one
    // shortens all three.
    config.stationPageTimeoutMs = timeoutMs;
    MusicWebConfig::setCurrent(config);
}

void pointMusicServicesNowhere() {
    // Port 1 on loopback: nothing listens there, so a connection is refused.
    const QString closed = QStringLiteral("http://127.0.0.1:1");
    // Spacing and time limits keep the defaults of MusicWebConfig; only the six addresses change.
    MusicWebConfig config;
    config.musicBrainz = config.wikipedia = config.coverArtArchive = closed;
    config.lyrics = config.itunes = config.deezer = closed;
    MusicWebConfig::setCurrent(config);
}

QByteArray pngImage(int size, unsigned rgb) {
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(rgb));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

}  // namespace qln::test
