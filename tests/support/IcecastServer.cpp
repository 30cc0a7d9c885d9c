/*
 * Runs a real icecast2 on the loopback address for tests and feeds it with streams. start() must
 * succeed first: it makes the directory, passwords and port that the other calls use. A source is
 * either an endless ffmpeg process or a thread that sends prepared bytes at a steady pace, and
 * both kinds count as up once the server's admin pages list their mount. Titles, listeners and
 * these checks all go through adminGet(). When start() or adding a source fails, the server's and
 * sources' logs help to explain why.
 */
#include "support/IcecastServer.h"

#include "support/ChildProcessSupport.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QUrl>

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ClientSocket.h"

namespace qln::test {

namespace {

bool waitFor(const std::function<bool()>& pred, int timeoutMs) {
    return pollUntil(pred, timeoutMs, 50);
}

constexpr const char* kProgram = "icecast2";
constexpr int kStartAttempts = 3;
constexpr int kStartTimeoutMs = 10000;
constexpr int kSourceTimeoutMs = 15000;

QByteArray makePassword() {
    // Letters and digits only, so a password needs no escaping in the XML or in a URL; the
    // look-alikes l, o, I, O, 0 and 1 are left out. The - 1 below keeps the string's closing zero
    // byte from being picked: 56 characters give an index from 0 to 55.
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QByteArray out;
    for (int i = 0; i < 20; ++i) out += kAlphabet[QRandomGenerator::system()->bounded(int(sizeof kAlphabet) - 1)];
    return out;
}

// Listening on port 0 lets the system choose a free port. The probe closes on return, which frees
// the port for the server; 0 means none was found.
quint16 freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

QString xmlEscaped(const QString& s) {
    return s.toHtmlEscaped();
}

// The ffmpeg encoder arguments of a codec, for a stereo source.
QStringList encoderArgs(IcecastServer::Codec codec, int kbps) {
    const QString rate = QString::number(kbps) + "k";
    // The format is always named with -f, because the output is a URL whose ending need not tell
    // ffmpeg the container.
    switch (codec) {
        case IcecastServer::Codec::Mp3:
            return {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", rate, "-f", "mp3"};
        case IcecastServer::Codec::Aac:
            return {"-ar", "44100", "-c:a", "aac", "-b:a", rate, "-f", "adts"};
        case IcecastServer::Codec::Vorbis:
            return {"-ar", "44100", "-c:a", "libvorbis", "-b:a", rate, "-f", "ogg"};
        case IcecastServer::Codec::Opus:
            // libopus does not take 44100 Hz, so this one runs at 48000.
            return {"-ar", "48000", "-c:a", "libopus", "-b:a", rate, "-f", "ogg"};
    }
    return {};
}

// A test that crashes must not leave the server and its endless sources
// running: they end with the test process. (The server's own drop to nobody
// clears this again; with no sources left it only idles.)
void endWithParent(QProcess& p) {
    // Runs in the child between fork and exec, and the setting outlives the exec. Linux sends the
    // signal when the thread that started the child ends, so start() and addSource() belong on a
    // thread that lives as long as the server is needed.
    p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

}  // namespace

// A source fed from this process. Its thread uses `socket` and `stop` through a plain pointer, so
// the object is held by unique_ptr and stays at one address while the list grows.
struct IcecastServer::PreparedFeed {
    QString mount;
    ClientSocket socket;
    std::atomic<bool> stop{false};
    std::thread thread;
    ~PreparedFeed() {
        // The thread must be joined before the members it uses are destroyed, and destroying a
        // joinable std::thread would end the process. A feed whose connection failed has no thread
        // yet, hence the joinable() check.
        stop = true;
        socket.abort();
        if (thread.joinable()) thread.join();
    }
};

// Defined here and not in the class, because PreparedFeed is a complete type only from this point
// on.
IcecastServer::IcecastServer() = default;

IcecastServer::~IcecastServer() {
    // Sources end before the server they send to. Clearing the list runs each PreparedFeed's
    // destructor, which waits for its thread.
    preparedFeeds_.clear();
    for (Feed& f : feeds_) endProcess(*f.process);
    endProcess(server_);
}

bool IcecastServer::available() {
    return !QStandardPaths::findExecutable(kProgram).isEmpty();
}

QByteArray IcecastServer::contentType(Codec codec) {
    switch (codec) {
        case Codec::Mp3:
            return "audio/mpeg";
        case Codec::Aac:
            return "audio/aac";
        case Codec::Vorbis:
            return "application/ogg";
        case Codec::Opus:
            return "audio/ogg";
    }
    return {};
}

QString IcecastServer::url(const QString& mount) const {
    return QString("http://127.0.0.1:%1%2").arg(port_).arg(mount);
}

bool IcecastServer::writeConfig() {
    const QString dir = dir_->path();
    // Icecast will not run as root: it binds its port, then becomes nobody,
    // and only then opens its logs.
    QString security = "<chroot>0</chroot>";
    if (geteuid() == 0) {
        const passwd* user = getpwnam("nobody");
        const group* grp = getgrnam("nogroup");
        if (!user || !grp) {
            error_ = "no nobody/nogroup account to run icecast2 as";
            return false;
        }
        // QTemporaryDir makes its folder accessible to its owner only, so without the new owner
        // the server could not create its logs after becoming nobody.
        if (chown(QFile::encodeName(dir).constData(), user->pw_uid, grp->gr_gid) != 0) {
            error_ = "cannot hand " + dir + " to nobody";
            return false;
        }
        security += "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
    }
    // The arg() calls below fill the lowest markers still left, so their order matters: three
    // passwords for %1 to %3, the port for %4, the folder and the security block for %5 and %6,
    // the burst size for %7. The security block is markup and goes in unescaped; the folder is
    // text and is escaped. The relay password is not kept.
    const QString config = QString(R"(<icecast>
  <location>loopback</location>
  <admin>tests@localhost</admin>
  <hostname>127.0.0.1</hostname>
  <limits>
    <clients>64</clients>
    <sources>16</sources>
    <queue-size>1048576</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-on-connect>1</burst-on-connect>
    <burst-size>%7</burst-size>
  </limits>
  <authentication>
    <source-password>%1</source-password>
    <relay-password>%2</relay-password>
    <admin-user>admin</admin-user>
    <admin-password>%3</admin-password>
  </authentication>
  <listen-socket>
    <port>%4</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <fileserve>0</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>%5</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
    <pidfile>%5/icecast.pid</pidfile>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  <security>%6</security>
</icecast>
)")
                               .arg(QString::fromLatin1(sourcePassword_), QString::fromLatin1(makePassword()),
                                    QString::fromLatin1(adminPassword_))
                               .arg(port_)
                               .arg(xmlEscaped(dir), security)
                               .arg(kBurstBytes);
    // Written anew for each start attempt, since the port changes.
    QFile f(QDir(dir).filePath("icecast.xml"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(config.toUtf8()) < 0) {
        error_ = "cannot write " + f.fileName();
        return false;
    }
    return true;
}

bool IcecastServer::start() {
    if (!available()) {
        error_ = "the icecast2 program is not installed";
        return false;
    }
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quillon-icecast-XXXXXX");
    if (!dir_->isValid()) {
        error_ = "cannot make a temporary directory";
        return false;
    }
    // Made before the loop because writeConfig() puts both into the configuration. They stay the
    // same over all attempts.
    sourcePassword_ = makePassword();
    adminPassword_ = makePassword();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // Another process may take the port between the probe and the start: try another.
        port_ = freePort();
        if (port_ == 0 || !writeConfig()) return false;
        server_.setProgram(QStandardPaths::findExecutable(kProgram));
        endWithParent(server_);
        server_.setArguments({"-c", QDir(dir_->path()).filePath("icecast.xml")});
        // Appending keeps the output of earlier attempts, so that logs() can show them all.
        server_.setStandardOutputFile(QDir(dir_->path()).filePath("stdout.log"), QIODevice::Append);
        server_.setStandardErrorFile(QDir(dir_->path()).filePath("stderr.log"), QIODevice::Append);
        server_.start();
        // A program that cannot be launched at all would fail the same way on another port, so
        // this does not go round again.
        if (!server_.waitForStarted(kStartTimeoutMs)) {
            error_ = "icecast2 did not start: " + server_.errorString();
            return false;
        }
        // The wait also ends when the process dies, so a taken port need not cost the full ten
        // seconds; the second state check tells the two outcomes apart. The 200 shows that our own
        // server answers, as another program on that port would not know the random admin
        // password.
        if (waitFor([&] { return server_.state() != QProcess::Running || adminGet("/admin/stats") == 200; },
                    kStartTimeoutMs) &&
            server_.state() == QProcess::Running)
            return true;
        // The same QProcess is used for the next attempt, so it must have ended first.
        endProcess(server_);
    }
    error_ = "icecast2 did not come up: " + QString::fromUtf8(logs());
    return false;
}

bool IcecastServer::addSource(const Source& source) {
    // A little noise keeps variable-rate coders near their nominal rate.
    const QString tone = QString("0.5*sin(2*PI*%1*t)+0.004*(2*random(0)-1)").arg(source.frequency, 0, 'f', 3);
    // The expression appears twice, once for each stereo channel. With no duration given, the tone
    // goes on until the process is ended.
    const QString source0 = QString("aevalsrc=%1|%1:s=48000").arg(tone);
    QUrl target;
    target.setScheme("icecast");
    target.setHost("127.0.0.1");
    target.setPort(port_);
    target.setUserName("source");
    target.setPassword(QString::fromLatin1(sourcePassword_));
    target.setPath(source.mount);
    // -re makes ffmpeg read the source at its natural speed; without it the endless tone would be
    // pushed out as fast as it can be encoded.
    QStringList args{"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi", "-i", source0};
    const QString name = "Loopback " + source.mount.mid(1);
    args << encoderArgs(source.codec, source.bitrateKbps) << "-content_type"
         << QString::fromLatin1(contentType(source.codec));
    if (source.genre.isEmpty()) {
        args << "-ice_name" << name << target.toString();
    } else {
        // ffmpeg's icecast output cannot announce a bitrate: a plain HTTP PUT
        // with the source headers of its own can.
        target.setScheme("http");
        // -chunked_post 0 sends the body as the bare stream, without HTTP chunk framing around the
        // audio. The user name and password stay in the URL, from which ffmpeg makes the
        // authorization.
        args << "-method"
             << "PUT"
             << "-chunked_post"
             << "0"
             << "-headers"
             << QString("Ice-Name: %1\r\nIce-Genre: %2\r\nIce-Bitrate: %3\r\nIce-Public: 0\r\n")
                    .arg(name, source.genre)
                    .arg(source.bitrateKbps)
             << target.toString();
    }
    Feed feed{source.mount, std::make_unique<QProcess>()};
    feed.process->setProgram(QStandardPaths::findExecutable("ffmpeg"));
    feed.process->setArguments(args);
    endWithParent(*feed.process);
    // "/a.mp3" logs to "source_a.mp3.log": a slash cannot be part of a file name, and the ending
    // is what logs() looks for.
    const QString log = QDir(dir_->path()).filePath("source" + QString(source.mount).replace('/', '_') + ".log");
    feed.process->setStandardOutputFile(log, QIODevice::Append);
    feed.process->setStandardErrorFile(log, QIODevice::Append);
    feed.process->start();
    if (!feed.process->waitForStarted(kStartTimeoutMs)) {
        error_ = "ffmpeg did not start: " + feed.process->errorString();
        return false;
    }
    // Taken before the move; the QProcess itself stays where it is when its unique_ptr moves into
    // the list.
    QProcess* process = feed.process.get();
    // Stored before the wait, so a source that never gets listed is still ended by removeSource()
    // or the destructor.
    feeds_.push_back(std::move(feed));
    // Ends early if ffmpeg dies, for example when the server turns it away, and the state is then
    // checked again to tell that from success.
    if (!waitFor([&] { return process->state() != QProcess::Running || mountListed(source.mount); },
                 kSourceTimeoutMs) ||
        process->state() != QProcess::Running) {
        error_ = "the source for " + source.mount + " did not come up: " + QString::fromUtf8(logs());
        return false;
    }
    return true;
}

// Speaks the source side of the protocol itself, so the bytes reach the server exactly as given.
// `bytes` are spread evenly over `seconds`, which must be above 0.
bool IcecastServer::addPreparedSource(const QString& mount, const QByteArray& contentType, const QByteArray& bytes,
                                      double seconds) {
    auto feed = std::make_unique<PreparedFeed>();
    feed->mount = mount;
    ClientSocket::Options options;
    options.connectTimeoutMs = 1000;
    options.ioTimeoutMs = 3000;
    const QByteArray head = "SOURCE " + mount.toUtf8() + " HTTP/1.0\r\nAuthorization: Basic " +
                            ("source:" + sourcePassword_).toBase64() + "\r\nContent-Type: " + contentType +
                            "\r\nIce-Name: Loopback " + mount.mid(1).toUtf8() + "\r\n\r\n";
    // Zero-filled, and at most 255 bytes are read, so the reply is always a terminated string,
    // also when the connection failed.
    char reply[256] = {0};
    if (!feed->socket.connectTo("127.0.0.1", port_, options) ||
        !feed->socket.writeAll(head.constData(), size_t(head.size())) ||
        feed->socket.read(reply, sizeof reply - 1) <= 0 || !QByteArray(reply).contains(" 200 ")) {
        error_ = "the server refused the source for " + mount + ": " + QString::fromLatin1(reply);
        return false;
    }
    PreparedFeed* f = feed.get();
    // `bytes` is captured by value, so the caller's array may go away while the thread still
    // sends.
    f->thread = std::thread([f, bytes, seconds] {
        const auto start = std::chrono::steady_clock::now();
        qint64 sent = 0;
        while (!f->stop && sent < bytes.size()) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // What should have been sent by now, counted from the start so that a late round
            // catches up. With 160000 bytes over 10 seconds, 32001 are due after 2 seconds. The +
            // 1 sends the first byte at once, and the minimum stops at the end of the data.
            const qint64 due = std::min<qint64>(bytes.size(), qint64(double(bytes.size()) * elapsed / seconds) + 1);
            if (due > sent) {
                if (!f->socket.writeAll(bytes.constData() + sent, size_t(due - sent))) return;
                sent = due;
            }
            // Once all is sent the thread ends, but the socket stays open until the feed is
            // removed.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    preparedFeeds_.push_back(std::move(feed));
    if (!waitFor([&] { return mountListed(mount); }, kSourceTimeoutMs)) {
        error_ = "the prepared source for " + mount + " did not come up: " + QString::fromUtf8(logs());
        return false;
    }
    return true;
}

// Looks among the prepared feeds first and removes one source at most; an unknown mount changes
// nothing. Erasing a prepared feed stops and joins its thread, while a process has to be ended
// before its entry goes.
void IcecastServer::removeSource(const QString& mount) {
    for (size_t i = 0; i < preparedFeeds_.size(); ++i) {
        if (preparedFeeds_[i]->mount != mount) continue;
        preparedFeeds_.erase(preparedFeeds_.begin() + long(i));
        return;
    }
    for (size_t i = 0; i < feeds_.size(); ++i) {
        if (feeds_[i].mount != mount) continue;
        endProcess(*feeds_[i].process);
        feeds_.erase(feeds_.begin() + long(i));
        return;
    }
}

bool IcecastServer::setTitle(const QString& mount, const QString& title) {
    // Encoding keeps characters such as & in a title from splitting the query: "A & B" is sent as
    // "A%20%26%20B".
    const QByteArray query = "/admin/metadata?mount=" + QUrl::toPercentEncoding(mount) +
                             "&mode=updinfo&song=" + QUrl::toPercentEncoding(title);
    return adminGet(query) == 200;
}

// True when at least one listener was dropped, so a mount without listeners gives false.
bool IcecastServer::dropListeners(const QString& mount) {
    QByteArray body;
    if (adminGet("/admin/listclients?mount=" + QUrl::toPercentEncoding(mount), &body) != 200) return false;
    // Each listener as <listener>...<ID>5</ID>...</listener>.
    static const QRegularExpression listener(R"re(<ID>(\d+)</ID>)re");
    bool dropped = false;
    // The |= evaluates its right side every time, so the request goes out for each listener even
    // after one has succeeded.
    for (const QRegularExpressionMatch& m : listener.globalMatch(QString::fromUtf8(body)))
        dropped |= adminGet("/admin/killclient?mount=" + QUrl::toPercentEncoding(mount) +
                            "&id=" + m.captured(1).toLatin1()) == 200;
    return dropped;
}

bool IcecastServer::mountListed(const QString& mount) const {
    QByteArray body;
    // The closing quote is part of the search, so "/a" is not taken for listed when only "/a.mp3"
    // is.
    return adminGet("/admin/listmounts", &body) == 200 && body.contains("mount=\"" + mount.toUtf8() + "\"");
}

// Returns the HTTP status, or -1 when there was no connection or no HTTP reply. Callers can thus
// poll a server that is not up yet.
int IcecastServer::adminGet(const QByteArray& pathAndQuery, QByteArray* body) const {
    ClientSocket socket;
    ClientSocket::Options options;
    options.connectTimeoutMs = 1000;
    options.ioTimeoutMs = 3000;
    if (!socket.connectTo("127.0.0.1", port_, options)) return -1;
    // HTTP/1.0 has the server close the connection after its reply and not chunk the body, so the
    // loop below can simply read to the end. It stops asking once it holds 1 MiB.
    const QByteArray request = "GET " + pathAndQuery + " HTTP/1.0\r\nHost: 127.0.0.1:" + QByteArray::number(port_) +
                               "\r\nAuthorization: Basic " + ("admin:" + adminPassword_).toBase64() +
                               "\r\nUser-Agent: quillon-tests\r\n\r\n";
    if (!socket.writeAll(request.constData(), size_t(request.size()))) return -1;
    QByteArray reply;
    char buffer[4096];
    long n;
    while (reply.size() < (1 << 20) && (n = socket.read(buffer, sizeof buffer)) > 0) reply.append(buffer, int(n));
    // "HTTP/1.0 200 OK"
    const int space = reply.indexOf(' ');
    if (!reply.startsWith("HTTP/") || space < 0) return -1;
    if (body) *body = reply.mid(reply.indexOf("\r\n\r\n") + 4);
    // In the line above the space is at index 8, so the three characters from 9 on give 200. Text
    // that is no number gives 0.
    return reply.mid(space + 1, 3).toInt();
}

QByteArray IcecastServer::logs() const {
    // Before start() there is no directory to read from.
    if (!dir_) return {};
    QByteArray out;
    const QDir dir(dir_->path());
    for (const QString& name : dir.entryList({"*.log"}, QDir::Files, QDir::Name)) {
        // The access log would mostly show the polling done by adminGet().
        if (name == "access.log") continue;
        QFile f(dir.filePath(name));
        // Only the last 4000 bytes of each log, which keeps error messages readable and holds the
        // latest entries.
        if (f.open(QIODevice::ReadOnly)) out += "--- " + name.toUtf8() + "\n" + f.readAll().right(4000) + "\n";
    }
    return out;
}

}  // namespace qln::test
