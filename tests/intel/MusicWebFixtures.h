#pragma once

#include <QByteArray>
#include <QString>

namespace qln::test {

class ScriptedWebServer;

// Points every music web service of the process at one scripted server, each
// under its own path prefix ("/mb", "/wiki", "/caa", "/lyrics", "/itunes",
// "/deezer"), with the MusicBrainz spacing and the time limits given.
void pointMusicServicesAt(const ScriptedWebServer& server, int spacingMs = 10, int timeoutMs = 5000);
// The same for a server at `base` ("http://127.0.0.1:port").
void pointMusicServicesAt(const QString& base, int spacingMs = 10, int timeoutMs = 5000);

// Points them at a loopback port nothing listens on: every request fails at
// once and nothing leaves the machine.
void pointMusicServicesNowhere();

// A small PNG of the given colour, made at test time.
QByteArray pngImage(int size = 4, unsigned rgb = 0xff0000);

}  // namespace qln::test
