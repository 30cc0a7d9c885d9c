// The ssh connection test: its arguments, its outcomes against scripted ssh
// programs, refused login names, the password road through the real sshpass,
// a silent and a flooding ssh while the event loop keeps running, and logins
// against a real sshd on loopback started by the test.
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "cloud/CloudSyncScanner.h"
#include "cloud/SshConnectionCheck.h"
#include "platform/ProgramSearch.h"
#include "support/ChildProcessSupport.h"
#include "support/FakePrograms.h"
#include "support/SignalWait.h"
#include "support/TestEnvironment.h"
#include "support/TestMain.h"

using qln::CloudSyncScanner;
using qln::ProgramSearch;
using qln::SftpConnection;
using qln::SshConnectionCheck;
using qln::test::FakeBehaviour;
using qln::test::FakePrograms;
using qln::test::TestEnvironment;
using qln::test::waitUntil;

namespace {

// Builds the login that the tests vary: a key login to u@h on port 22, with the key path and
// password left as a new SftpConnection has them. A test then sets just the fields it is about,
// and password tests switch authType afterwards.
SftpConnection keyLogin(const QString& host = "h", const QString& user = "u", int port = 22) {
    SftpConnection c;
    c.host = host;
    c.username = user;
    c.port = port;
    c.authType = qln::Key;
    return c;
}

// Runs one connection test in the event loop and returns its result.
QString check(const SftpConnection& connection, int timeoutMs = SshConnectionCheck::kTimeoutMs) {
    SshConnectionCheck test;
    // The result must come from the event loop after start() has returned: QSignalSpy::wait counts
    // only signals that arrive while it waits, so a report made inside start() would end as "<no
    // result>".
    QSignalSpy finished(&test, &SshConnectionCheck::finished);
    test.start(connection, timeoutMs);
    // The wait is 10 seconds longer than the connection's own limit, so that the timeout report
    // comes first: a limit of 400 ms is waited for up to 10,400 ms.
    if (!finished.wait(timeoutMs + 10000)) return QStringLiteral("<no result>");
    QTest::qWait(20);  // a second report would come now
    // An empty string is the result of a successful login. The texts in angle brackets are not
    // empty, so a comparison with success fails on them and shows what went wrong.
    return finished.size() == 1 ? finished.first().first().toString() : QStringLiteral("<reported twice>");
}

// The most memory the process has held since the last reset, in bytes.
qint64 peakResidentBytes() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // For a line such as "VmHWM:   51200 kB", mid(6) cuts the label, trimmed() the padding, and
    // the first word 51200 times 1024 gives 52,428,800 bytes.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    // A status file without the line gives the same -1 as one that cannot be opened;
    // floodOfOutputIsNotKept skips on either.
    return -1;
}

// Writing 5 makes Linux lower the recorded peak to what is resident now. If the file cannot be
// opened the old peak stays, and later growth shows only once it passes that peak.
void resetPeakResident() {
    QFile clear("/proc/self/clear_refs");
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

// QVERIFY returns from this helper alone. The failure is recorded, but the calling test goes on to
// its next line.
void writeScript(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    // Closed before anything runs the script, as Linux refuses to execute a file that is still
    // open for writing.
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// True only for a program that started, ended by itself within 30 seconds and returned 0. The exit
// status is looked at before the exit code because the code means nothing after a crash.
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Looks the name up by user id, so it does not depend on USER being set. An id without an account
// entry gives an empty name, which the connection test refuses as an invalid user name.
QString currentUser() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

// Port 0 lets the system choose. The probe closes on return and gives the port back, so the number
// is known before sshd's configuration is written and sshd can then bind it.
int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A private sshd on 127.0.0.1 with its own host key, authorized keys and
// configuration, every file in the test's folder.
class SshServer {
public:
    // Keeps the folder's path and creates nothing. The folder must exist before start() writes
    // sshd_config into it, and authorized_keys must lie there for a key login to succeed.
    explicit SshServer(const QString& dir) : dir_(dir) {}
    // A failed QVERIFY returns early from the test; the daemon ends here even then.
    ~SshServer() { stop(); }

    // Returns true once the port takes connections. It may be called again after stop() with
    // another host key: the configuration is rewritten from scratch, so the same address then
    // presents a different identity.
    bool start(int port, const QString& hostKey) {
        port_ = port;
        const QString config = dir_ + "/sshd_config";
        QFile f(config);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        // ForceCommand puts a line before and after whatever the client asked for, so the marker
        // arrives in the middle of other output, as on a server with a login banner. StrictModes
        // no stops sshd from rejecting authorized_keys over the permissions of the folders above
        // it. The key path and the folder are filled in by one arg() call, so a percent sign in
        // the first is not taken for a placeholder of the second.
        f.write(QString("Port %1\nListenAddress 127.0.0.1\nHostKey %2\nPidFile %3/sshd.pid\n"
                        "AuthorizedKeysFile %3/authorized_keys\nUsePAM no\nStrictModes no\n"
                        "PermitRootLogin prohibit-password\nPubkeyAuthentication yes\n"
                        "PasswordAuthentication yes\nKbdInteractiveAuthentication no\nUseDNS no\n"
                        "LogLevel INFO\n"
                        "ForceCommand echo 'Welcome to the test server'; eval \"$SSH_ORIGINAL_COMMAND\"; "
                        "echo 'Session closed'\n")
                    .arg(port)
                    .arg(hostKey, dir_)
                    .toUtf8());
        f.close();
        // With -e sshd logs to its error channel, which is passed on to the test's own output, so
        // a refused login can be read there.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -D keeps sshd in the foreground. Otherwise it would fork away, and process_ would no
        // longer be the daemon that stop() has to end.
        process_.start(sshd(), {"-D", "-e", "-f", config});
        if (!process_.waitForStarted(5000)) return false;
        // A started process does not listen yet, so the port is tried until a connection succeeds.
        // Returning earlier would let the first login fail with a refused connection.
        return qln::test::pollUntil(
            [port] {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, quint16(port));
                return s.waitForConnected(200);
            },
            10000, 50);
    }
    // realServer calls this itself and the destructor calls it once more, so it has to cope with a
    // process that has already ended or was never started.
    void stop() { qln::test::endProcess(process_); }

    // The sbin folders are put in front because an ordinary user's PATH often lacks them. An empty
    // result makes realServer skip.
    static QString sshd() {
        return ProgramSearch::inPath("sshd", "/usr/sbin:/usr/local/sbin:/sbin:" + qEnvironmentVariable("PATH"));
    }

private:
    QString dir_;
    int port_ = 0;
    QProcess process_;
};

}  // namespace

// A slot ending in _data fills the table over which Qt Test runs the slot of the same name, once
// for each row. Column names and types there must match the QFETCH lines, or the row fails at run
// time.
class SshConnectionCheckTest : public QObject {
    Q_OBJECT
private slots:
    void arguments_data();
    void arguments();
    void outcomes_data();
    void outcomes();
    void sshThatCannotBeStarted();
    void refusedNamesStartNothing_data();
    void refusedNamesStartNothing();
    void unreadableKeyFileStartsNothing();
    void passwordWithoutSshpass();
    void emptyPasswordRunsPlainSsh();
    void passwordGoesToSshpassThroughItsEnvironment();
    void silentSshLeavesTheEventLoopRunning();
    void floodOfOutputIsNotKept();
    void realServer();
};

// The lists are compared whole, so an added, dropped or moved option fails. The common head ends
// with an "-o" whose value, BatchMode, differs between the rows. The quotes inside
// UserKnownHostsFile belong to ssh's own syntax: it splits the value at spaces into several files,
// and a path with a space must stay one.
void SshConnectionCheckTest::arguments_data() {
    QTest::addColumn<int>("authType");
    QTest::addColumn<QString>("keyPath");
    QTest::addColumn<int>("port");
    QTest::addColumn<QStringList>("expected");
    // The program's file first (where new keys go), then the user's own.
    const QStringList head{"-o", "StrictHostKeyChecking=accept-new", "-o",
                           "UserKnownHostsFile=\"" + CloudSyncScanner::knownHostsFile() + "\" \"" + QDir::homePath() +
                               "/.ssh/known_hosts\"",
                           "-o"};
    // Naming a key with -i does not keep ssh from offering others. IdentitiesOnly and
    // IdentityAgent=none do, so a success is proof of this key. The space in the path needs no
    // quoting, as the path is one list element and no shell splits it.
    QTest::newRow("key with a key file: that key alone") << int(qln::Key) << "/k/id key" << 2222
                                                         << head + QStringList{"BatchMode=yes",
                                                                               "-o",
                                                                               "ConnectTimeout=10",
                                                                               "-p",
                                                                               "2222",
                                                                               "-o",
                                                                               "IdentitiesOnly=yes",
                                                                               "-o",
                                                                               "IdentityAgent=none",
                                                                               "-o",
                                                                               "PreferredAuthentications=publickey",
                                                                               "-i",
                                                                               "/k/id key",
                                                                               "--",
                                                                               "u@h"};
    // Without a key file the agent and the default keys are what the user means, so the options
    // that shut them out must be absent. BatchMode=yes makes ssh fail where it would otherwise ask
    // a question nobody can answer.
    QTest::newRow("key without a key file: ssh's own keys and agent")
        << int(qln::Key) << "" << 22
        << head + QStringList{"BatchMode=yes", "-o", "ConnectTimeout=10", "-p", "22", "--", "u@h"};
    // The row has a key path left over in it, which must not show up. BatchMode has to be no here,
    // since batch mode turns off the password prompt that sshpass answers.
    QTest::newRow("password: the password alone, no -i")
        << int(qln::Password) << "/k/id" << 22
        << head + QStringList{"BatchMode=no",
                              "-o",
                              "ConnectTimeout=10",
                              "-p",
                              "22",
                              "-o",
                              "PubkeyAuthentication=no",
                              "-o",
                              "PreferredAuthentications=keyboard-interactive,password",
                              "--",
                              "u@h"};
}

void SshConnectionCheckTest::arguments() {
    QFETCH(int, authType);
    QFETCH(QString, keyPath);
    QFETCH(int, port);
    QFETCH(QStringList, expected);
    SftpConnection c = keyLogin("h", "u", port);
    c.authType = authType;
    c.keyPath = keyPath;
    // Set in each row, the key rows too. As the expected lists are complete, a password on the
    // command line, where other processes can read it, would fail the comparison.
    c.password = "never-seen";
    // This list ends at the target. The remote command is added when the test runs, which
    // outcomes() checks.
    QCOMPARE(CloudSyncScanner::sshTestArguments(c), expected);
}

void SshConnectionCheckTest::outcomes_data() {
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("ending");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");  // "*" for any non-empty text
    // An empty expected text stands for success, and one line equal to the marker is enough,
    // whatever surrounds it.
    QTest::newRow("marker among banner lines")
        << QByteArray("Welcome\n__quillon_ok__\nbye\n") << QByteArray() << int(FakeBehaviour::Exit) << 0 << "";
    QTest::newRow("no marker") << QByteArray("hello\n") << QByteArray() << int(FakeBehaviour::Exit) << 0
                               << "Unexpected response from server";
    QTest::newRow("marker in the wrong case") << QByteArray("__QUILLON_OK__\n") << QByteArray()
                                              << int(FakeBehaviour::Exit) << 0 << "Unexpected response from server";
    // The exit status outranks the marker: the marker is printed here, yet 255 makes it a failure.
    // The message is the error output with its outer white space removed.
    QTest::newRow("failure with its message")
        << QByteArray("__quillon_ok__\n") << QByteArray("  Permission denied (publickey).\n")
        << int(FakeBehaviour::Exit) << 255 << "Permission denied (publickey).";
    QTest::newRow("failure without a message")
        << QByteArray() << QByteArray() << int(FakeBehaviour::Exit) << 255 << "*";
    QTest::newRow("crash") << QByteArray() << QByteArray() << int(FakeBehaviour::Crash) << 0 << "*";
    // This is the row that waits out the 400 ms limit that outcomes() gives each check.
    QTest::newRow("no answer: the limit")
        << QByteArray() << QByteArray() << int(FakeBehaviour::Hang) << 0 << "Timeout connecting to h";
}

void SshConnectionCheckTest::outcomes() {
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(int, ending);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    FakePrograms fakes;
    FakeBehaviour b;
    b.out = out;
    b.err = err;
    // The ending travels through the table as an int and becomes the enumeration again here.
    b.ending = FakeBehaviour::Ending(ending);
    b.exitCode = exitCode;
    fakes.add("ssh", b);
    const QString result = check(keyLogin(), 400);
    if (expected == "*")
        QVERIFY(!result.isEmpty());
    else
        QCOMPARE(result, expected);
    QCOMPARE(fakes.calls("ssh").size(), 1);
    // The "--" ends ssh's options, so the target after it cannot be read as one. The remote
    // command comes last and as a single argument.
    QCOMPARE(fakes.calls("ssh").first().mid(fakes.calls("ssh").first().size() - 3),
             (QStringList{"--", "u@h", "echo __quillon_ok__"}));
    // The result may be reported only when no ssh is left over, which matters most for the hanging
    // one.
    QCOMPARE(fakes.running(), 0);
}

void SshConnectionCheckTest::sshThatCannotBeStarted() {
    FakePrograms fakes;
    // Without this a search that passes over the file that is not executable could go on to the
    // real ssh and start that.
    fakes.hideSystemPrograms();
    fakes.addNotExecutable("ssh");
    const QString result = check(keyLogin());
    QVERIFY2(result.startsWith("Could not start ssh"), qPrintable(result));
}

void SshConnectionCheckTest::refusedNamesStartNothing_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("message");
    // Read as an option, this name would make ssh run touch and create a file x. The test looks
    // for that file.
    QTest::newRow("user as a proxy command") << "h"
                                             << "-oProxyCommand=touch x"
                                             << "Invalid user name";
    QTest::newRow("host as an option") << "-p1"
                                       << "u"
                                       << "Invalid host name";
    QTest::newRow("host as a proxy command") << "-oProxyCommand=touch x"
                                             << "u"
                                             << "Invalid host name";
    QTest::newRow("space in the host") << "a b"
                                       << "u"
                                       << "Invalid host name";
    QTest::newRow("tab in the user") << "h"
                                     << "a\tb"
                                     << "Invalid user name";
    QTest::newRow("line break in the user") << "h"
                                            << "a\nb"
                                            << "Invalid user name";
    QTest::newRow("line break in the host") << "h\n-oProxyCommand=x"
                                            << "u"
                                            << "Invalid host name";
    QTest::newRow("control character") << "h\x01"
                                       << "u"
                                       << "Invalid host name";
    // With an empty host the target would be "u@"; it is refused like a malformed name and not
    // left for ssh to complain about.
    QTest::newRow("empty host") << ""
                                << "u"
                                << "Invalid host name";
    QTest::newRow("empty user") << "h"
                                << ""
                                << "Invalid user name";
}

void SshConnectionCheckTest::refusedNamesStartNothing() {
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, message);
    FakePrograms fakes;
    // Both fakes report success, so a name that got through would give an empty result and fail
    // the comparison with the refusal.
    fakes.add("ssh", FakeBehaviour::printing("__quillon_ok__\n"));
    fakes.add("sshpass", FakeBehaviour::printing("__quillon_ok__\n"));
    const QString work = TestEnvironment::makeDir("hostile");
    // A proxy command would run in the current folder, so x would appear in this empty one, where
    // its absence can be checked.
    QDir::setCurrent(work);
    // A key login starts ssh and a password login starts sshpass, so the names have to be checked
    // ahead of both.
    for (int auth : {int(qln::Key), int(qln::Password)}) {
        SftpConnection c = keyLogin(host, user);
        c.authType = auth;
        c.password = "pw";
        const QString result = check(c);
        QVERIFY2(result.startsWith(message), qPrintable(result));
    }
    QVERIFY(fakes.calls("ssh").isEmpty());
    QVERIFY(fakes.calls("sshpass").isEmpty());
    QVERIFY(!QFile::exists(work + "/x"));
    QDir::setCurrent(TestEnvironment::root());
}

void SshConnectionCheckTest::unreadableKeyFileStartsNothing() {
    // ssh would try its default keys and an agent's in place of a key file
    // it cannot read, and pass for a login other than the one given.
    FakePrograms fakes;
    fakes.add("ssh", FakeBehaviour::printing("__quillon_ok__\n"));
    // The second path is a folder: it exists, so a check for existence alone would let it pass.
    for (const QString& path : {TestEnvironment::root() + "/no such key", TestEnvironment::root()}) {
        SftpConnection c = keyLogin();
        c.keyPath = path;
        QCOMPARE(check(c), "The key file cannot be read: " + path);
    }
    QVERIFY(fakes.calls("ssh").isEmpty());
}

void SshConnectionCheckTest::passwordWithoutSshpass() {
    FakePrograms fakes;
    // Hides an sshpass installed on the machine. The fake ssh stays available, so its empty call
    // list shows that the check stopped by itself and did not fall back to ssh without the
    // password.
    fakes.hideSystemPrograms();
    fakes.add("ssh", FakeBehaviour::printing("__quillon_ok__\n"));
    SftpConnection c = keyLogin();
    c.authType = qln::Password;
    c.password = "pw";
    QCOMPARE(check(c), QString("Password auth requires sshpass. Consider using SSH key auth instead."));
    QVERIFY(fakes.calls("ssh").isEmpty());
}

void SshConnectionCheckTest::emptyPasswordRunsPlainSsh() {
    FakePrograms fakes;
    fakes.add("ssh", FakeBehaviour::printing("__quillon_ok__\n"));
    fakes.add("sshpass", FakeBehaviour::printing("__quillon_ok__\n"));
    SftpConnection c = keyLogin();
    c.authType = qln::Password;
    // The password is left empty, so there is nothing for sshpass to type. The login still counts
    // as a password login, hence BatchMode=no in the arguments.
    QCOMPARE(check(c), QString());
    QCOMPARE(fakes.calls("ssh").size(), 1);
    QVERIFY(fakes.calls("ssh").first().contains("BatchMode=no"));
    QVERIFY(fakes.calls("sshpass").isEmpty());
}

void SshConnectionCheckTest::passwordGoesToSshpassThroughItsEnvironment() {
    if (ProgramSearch::inPath("sshpass").isEmpty()) QSKIP("sshpass is not installed (scripts/packages.txt)");
    FakePrograms fakes;
    // An ssh that asks for the password on its terminal, as the real one does,
    // and fails when the password reached it any other way.
    const QString secret = "s3cret pass";
    // sshpass runs this script on a terminal of its own and types the password when it sees the
    // prompt, so the text has to contain "assword:" and the script must talk to /dev/tty. A secret
    // among the arguments ends it with status 7 before it prints the marker.
    writeScript(fakes.dir() + "/ssh",
                "#!/bin/sh\n"
                "for a in \"$@\"; do case \"$a\" in *s3cret*) echo 'password among the arguments' >&2; exit 7;; "
                "esac; done\n"
                "printf '%s' \"$@\" > \"$(dirname \"$0\")/.ssh-args\"\n"
                "printf \"u@h's password: \" > /dev/tty\n"
                "IFS= read -r pw < /dev/tty\n"
                "if [ \"$pw\" = 's3cret pass' ]; then echo 'Last login: today'; echo __quillon_ok__; exit 0; fi\n"
                "echo 'Permission denied, please try again.' >&2; exit 5\n");
    SftpConnection c = keyLogin();
    c.authType = qln::Password;
    c.password = secret;
    QCOMPARE(check(c), QString());
    // The file is written only after the argument check, so it proves that this script gave the
    // answer and not some other ssh.
    QVERIFY(QFile::exists(fakes.dir() + "/.ssh-args"));

    c.password = "wrong";
    // The script ends with status 5 on a wrong password. Only a failure is required, as the
    // wording is left open.
    const QString result = check(c);
    QVERIFY2(!result.isEmpty(), "a wrong password must fail");
}

void SshConnectionCheckTest::silentSshLeavesTheEventLoopRunning() {
    FakePrograms fakes;
    fakes.add("ssh", FakeBehaviour::hanging());
    SshConnectionCheck test;
    QSignalSpy finished(&test, &SshConnectionCheck::finished);
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // In 1,500 ms a 10 ms timer can fire about 150 times. The test asks for 20, which leaves room
    // for a slow machine but fails if start() or the wait blocks the loop.
    timer.start(10);
    test.start(keyLogin(), 1500);
    QVERIFY(test.isRunning());
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.first().first().toString(), QString("Timeout connecting to h"));
    // The window's timers (the queue, AutoDJ, the clock) kept running.
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    // The timed-out ssh has to be gone first, because the rounds below wait for a count of exactly
    // one.
    QVERIFY(waitUntil([&] { return fakes.running() == 0; }, 5000));

    // Cancelled, or destroyed, while ssh runs: ssh ends and nothing reports.
    for (bool destroy : {false, true}) {
        // On the heap, since one of the two rounds deletes the object while its ssh is still
        // running.
        auto* running = new SshConnectionCheck;
        QSignalSpy reported(running, &SshConnectionCheck::finished);
        running->start(keyLogin(), 60000);
        // Cancelling before ssh has really started would show nothing about ending it.
        QVERIFY(waitUntil([&] { return fakes.running() == 1; }, 5000));
        if (destroy)
            delete running;
        else
            running->cancel();
        QVERIFY(waitUntil([&] { return fakes.running() == 0; }, 5000));
        if (!destroy) {
            // Gives a late report time to arrive. A destroyed object can no longer send one, so
            // this is checked in the cancelled round alone.
            QTest::qWait(50);
            QCOMPARE(reported.count(), 0);
            delete running;
        }
    }
}

void SshConnectionCheckTest::floodOfOutputIsNotKept() {
    FakePrograms fakes;
    FakeBehaviour flood;
    flood.out = "__quillon_ok__\n";
    // Success is still expected with 200 MiB of output, so the marker has to be found while the
    // rest is thrown away.
    flood.outBytes = 200LL * 1024 * 1024;
    fakes.add("ssh", flood);
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer holds freed memory in quarantine: the peak says nothing here");
#endif
    resetPeakResident();
    const qint64 before = peakResidentBytes();
    if (before <= 0) QSKIP("no peak memory figure in /proc/self/status");
    QCOMPARE(check(keyLogin(), 60000), QString());
    const qint64 grown = peakResidentBytes() - before;
    // 64 MiB is less than a third of the flood: holding all of it would break the limit, while
    // ordinary growth of the process stays below.
    QVERIFY2(grown < 64LL * 1024 * 1024, qPrintable(QString::number(grown)));
}

namespace {

// Restores an environment variable when it goes.
class EnvironmentChange {
public:
    // The members are set in the order of their declaration, and all of that happens before the
    // body overwrites the variable, so had_ and old_ hold the earlier state.
    EnvironmentChange(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvironmentChange() {
        // An unset variable and an empty one both read as an empty array; had_ tells them apart,
        // so a variable that did not exist is removed again.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Creates the folders above the file too, as the test's home has no .ssh yet. The file is closed
// on return, so the next ssh reads it whole.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

void SshConnectionCheckTest::realServer() {
    const QString sshd = SshServer::sshd();
    const QString sshClient = ProgramSearch::inPath("ssh");
    const QString keygen = ProgramSearch::inPath("ssh-keygen");
    const QString agent = ProgramSearch::inPath("ssh-agent");
    const QString sshAdd = ProgramSearch::inPath("ssh-add");
    if (sshd.isEmpty() || sshClient.isEmpty() || keygen.isEmpty() || agent.isEmpty() || sshAdd.isEmpty())
        QSKIP("openssh-server and openssh-client are not installed (scripts/packages.txt)");
    if (::getuid() == 0) {
        // sshd's privilege-separation folder, which a container may lack.
        QDir().mkpath("/run/sshd");
        QFile::setPermissions("/run/sshd", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                               QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    } else if (!QFileInfo::exists("/run/sshd")) {
        QSKIP("not root and no /run/sshd: a private sshd cannot start");
    }

    const QString dir = TestEnvironment::makeDir("sshd");
    // The empty passphrase lets ssh and ssh-add use the keys without asking. The server is given
    // user_key alone as an authorized key, so wrong_key is valid but unknown to it.
    for (const char* key : {"host_key", "host_key2", "user_key", "wrong_key"})
        QVERIFY(run(keygen, {"-q", "-t", "ed25519", "-N", "", "-C", "", "-f", dir + "/" + QLatin1String(key)}));
    QVERIFY(QFile::copy(dir + "/user_key.pub", dir + "/authorized_keys"));

    FakePrograms fakes;
    // The real ssh without the account's configuration and the system's known
    // hosts; every login and host-key option is the program's own.
    writeScript(fakes.dir() + "/ssh",
                QString("#!/bin/sh\nexec '%1' -F /dev/null -o GlobalKnownHostsFile=/dev/null \"$@\"\n")
                    .arg(sshClient)
                    .toUtf8());
    // The host keys go to the program's own file, in an application
    // directory whose name ssh could misread; the user's own known hosts are
    // in a home folder of the test's.
    const QString appDir = dir + "/app dir 100%d";
    // The folder's name holds a space, at which ssh would split the option, and "%d", which ssh
    // replaces with the home folder. Logins work only if both are escaped on the way.
    EnvironmentChange app("QUILLON_HOME", QFile::encodeName(appDir));
    EnvironmentChange home("HOME", QFile::encodeName(dir + "/home"));
    const QString programHosts = appDir + "/ssh_known_hosts";
    const QString userHosts = dir + "/home/.ssh/known_hosts";
    // Confirms that both variables took effect before any login, so nothing is written to the
    // known hosts of the account running the test.
    QCOMPARE(CloudSyncScanner::knownHostsFile(), programHosts);
    QCOMPARE(CloudSyncScanner::userKnownHostsFile(), userHosts);

    // An agent that holds the key the server accepts, as a user's desktop
    // session runs one: no test with other login details may pass through it.
    const QString agentSocket = dir + "/agent.sock";
    QProcess agentProcess;
    agentProcess.start(agent, {"-D", "-a", agentSocket});
    // Declared after the process, so it runs before the QProcess is destroyed, on every way out of
    // the test.
    const auto endAgent = qScopeGuard([&] { qln::test::endProcess(agentProcess); });
    // The socket appears once the agent is ready for requests; ssh-add would fail before that.
    QVERIFY(qln::test::pollUntil([&] { return QFileInfo::exists(agentSocket); }, 10000, 20));
    EnvironmentChange agentEnv("SSH_AUTH_SOCK", QFile::encodeName(agentSocket));
    QVERIFY(run(sshAdd, {"-q", dir + "/user_key"}));

    // One port serves both servers below. Known hosts are stored by address and port, so a second
    // port would look like a new host and not like a changed key.
    const int port = freePort();
    SshServer server(dir);
    QVERIFY(server.start(port, dir + "/host_key"));

    SftpConnection c = keyLogin("127.0.0.1", currentUser(), port);
    c.keyPath = dir + "/user_key";
    QCOMPARE(check(c), QString());
    // A key seen for the first time goes to the program's file only.
    QVERIFY(readFile(programHosts).contains(readFile(dir + "/host_key.pub").split(' ').value(1)));
    QVERIFY(!QFile::exists(userHosts));

    SftpConnection wrong = c;
    // The agent holds the accepted key, so this login would succeed if ssh were allowed to ask the
    // agent.
    wrong.keyPath = dir + "/wrong_key";
    const QString denied = check(wrong);
    QVERIFY2(denied.contains("Permission denied"), qPrintable(denied));

    if (!ProgramSearch::inPath("sshpass").isEmpty()) {
        SftpConnection password = c;
        password.authType = qln::Password;
        password.password = "not the password";
        const QString refused = check(password);
        // A timeout would mean that ssh sat at a prompt; the refusal has to come from the server's
        // answer.
        QVERIFY2(!refused.isEmpty() && !refused.startsWith("Timeout"), qPrintable(refused));
    }

    // The same address with another host key: refused, never accepted anew.
    server.stop();
    // The program's file still holds the first key for this address. accept-new takes keys of
    // unknown hosts only, so a different key for a known one must fail.
    QVERIFY(server.start(port, dir + "/host_key2"));
    const auto hostKeyRefused = [](const QString& text) {
        return text.contains("Host key verification failed") || text.contains("HOST IDENTIFICATION HAS CHANGED");
    };
    const QString changed = check(c);
    QVERIFY2(hostKeyRefused(changed), qPrintable(changed));

    // A key the user already trusts is taken without a new entry anywhere;
    // a key other than the one the user trusts is refused.
    const QByteArray address = "[127.0.0.1]:" + QByteArray::number(port) + ' ';
    // The first key has to go, or it would contradict the user's entry for the same address.
    QVERIFY(QFile::remove(programHosts));
    writeFile(userHosts, address + readFile(dir + "/host_key2.pub"));
    const QByteArray trusted = readFile(userHosts);
    QCOMPARE(check(c), QString());
    QVERIFY(!QFile::exists(programHosts) || readFile(programHosts).isEmpty());
    QCOMPARE(readFile(userHosts), trusted);

    // Now the user's file names the first key while the server still presents the second. The
    // program's file says nothing about the host, so the refusal rests on the user's file alone.
    writeFile(userHosts, address + readFile(dir + "/host_key.pub"));
    const QString distrusted = check(c);
    QVERIFY2(hostKeyRefused(distrusted), qPrintable(distrusted));
    QVERIFY(!QFile::exists(programHosts) || readFile(programHosts).isEmpty());
    server.stop();

    // Nothing listens on the port any more, so the connection is refused at once and ssh's own
    // message is reported long before the limit.
    const QString refused = check(c);
    QVERIFY2(!refused.isEmpty() && !refused.startsWith("Timeout"), qPrintable(refused));

    // A peer that takes the connection and never says a word.
    QTcpServer silent;
    // The system completes connections to a listening socket without accept() being called, so ssh
    // connects and then waits for a greeting that never comes.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    SftpConnection quiet = c;
    quiet.port = silent.serverPort();
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(check(quiet, 1500), QString("Timeout connecting to 127.0.0.1"));
    // Below the 10 seconds of ssh's ConnectTimeout, so it was the check's own limit of 1,500 ms
    // that ended the wait.
    QVERIFY(timer.elapsed() < 8000);
}

QLN_TEST_MAIN(SshConnectionCheckTest)
#include "SshConnectionCheckTest.moc"
