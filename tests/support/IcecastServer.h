#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace qln::test {

// A real internet radio server for end-to-end tests and benchmarks: Debian's
// icecast2 on 127.0.0.1 with a free port, a configuration generated into a
// temporary directory of its own (logs and pid file there too) and passwords
// made up per run. Mounts are fed by the ffmpeg program as source client,
// sending a sine tone in real time in one codec each. When the process runs
// as root, the server drops to nobody/nogroup (Icecast refuses to run as
// root), so its directory is handed to that user.
//
// A listener that connects gets up to kBurstBytes of what the mount already
// holds at once, then the rest in real time: a test that lets its sources run
// a few seconds first gets its first seconds of sound without waiting.
//
// Threads: the owner's only. Blocking calls; no event loop needed.
class IcecastServer {
public:
    enum class Codec { Mp3, Aac, Vorbis, Opus };
    static constexpr int kBurstBytes = 256 * 1024;
    struct Source {
        QString mount;  // "/name"
        Codec codec = Codec::Mp3;
        double frequency = 1000.0;
        int bitrateKbps = 128;
        // When set, the source announces this genre and its bitrate, which
        // the server hands on to listeners as icy-genre and icy-br (a plain
        // source announces its name only).
        QString genre;
    };

    IcecastServer();
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // The icecast2 program is installed.
    static bool available();

    // Starts the server and waits until it answers; false with error() saying why.
    bool start();
    // Starts a source client for the mount and waits until the server lists it.
    bool addSource(const Source& source);
    // Feeds the mount from this process with bytes the test prepared, spread
    // evenly over `seconds` as a live source sends them, from a thread of its
    // own; afterwards the source stays connected and silent until removed.
    // For what no source program sends: an Ogg stream of several links, each
    // with a comment header of its own (see Fixtures::concatenated).
    bool addPreparedSource(const QString& mount, const QByteArray& contentType, const QByteArray& bytes,
                           double seconds);
    // Ends the source client of the mount (the mount goes away).
    void removeSource(const QString& mount);
    // The server's own admin call that sets a mount's title (MP3 and AAC
    // mounts carry it to listeners as in-stream metadata).
    bool setTitle(const QString& mount, const QString& title);
    // Disconnects every listener of the mount through the server's admin
    // calls, as a network fault would; the mount and its source stay. False
    // when the server could not be asked or had no listener there.
    bool dropListeners(const QString& mount);

    quint16 port() const { return port_; }
    QString url(const QString& mount) const;
    QString error() const { return error_; }
    // The server's error log and the source clients' complaints, for failure messages.
    QByteArray logs() const;

    // The Content-Type a codec's mount is announced with.
    static QByteArray contentType(Codec codec);

private:
    struct Feed {
        QString mount;
        std::unique_ptr<QProcess> process;
    };
    struct PreparedFeed;
    bool writeConfig();
    // A GET to the server with the admin's credentials: the status code (or -1)
    // and the body.
    int adminGet(const QByteArray& pathAndQuery, QByteArray* body = nullptr) const;
    bool mountListed(const QString& mount) const;

    std::unique_ptr<QTemporaryDir> dir_;
    QProcess server_;
    std::vector<Feed> feeds_;
    std::vector<std::unique_ptr<PreparedFeed>> preparedFeeds_;
    quint16 port_ = 0;
    QByteArray sourcePassword_;
    QByteArray adminPassword_;
    QString error_;
};

}  // namespace qln::test
