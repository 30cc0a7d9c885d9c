// The cloud provider scan.
//   build/bench/cloud/bench_cloud_scan
// CloudSyncScanner::scan with 0 and 50 stored SFTP servers (each with a
// protected password) is set against reading the same "sftp_connections"
// array through QSettings plus the existence checks the scan makes (four
// sync folders, four client programs in two places, the home folder). The
// scan should stay within 2 times the reference: what it adds per server is
// unprotecting the password with the key read once and building the entry.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "cloud/CloudSyncScanner.h"
#include "platform/CredentialStore.h"
#include "support/BenchScratch.h"

namespace {

QSettings store() {
    return QSettings(QStringLiteral("Vardex"), QStringLiteral("Quillon"));
}

void storeServers(int count) {
    QSettings s = store();
    s.remove("sftp_connections");
    s.beginWriteArray("sftp_connections", count);
    const QString password = qln::CredentialStore::encrypt("bench-password");
    for (int i = 0; i < count; ++i) {
        s.setArrayIndex(i);
        s.setValue("id", QString("id-%1").arg(i));
        s.setValue("display_name", QString("Server %1").arg(i));
        s.setValue("host", QString("host%1.example").arg(i));
        s.setValue("port", 22);
        s.setValue("username", "dj");
        s.setValue("auth_type", 0);
        s.setValue("password", password);
        s.setValue("key_path", "");
        s.setValue("remote_path", "/music");
        s.setValue("auto_connect", false);
    }
    s.endArray();
    s.sync();
}

void BM_ReadStoreAndCheckFolders(benchmark::State& state) {
    storeServers(int(state.range(0)));
    const QString home = QDir::homePath();
    const QStringList folders{"OneDrive", "Google Drive", "Dropbox", "iCloudDrive"};
    const QStringList programs{"Google/Drive/googledrivesync.exe", "Microsoft OneDrive/OneDrive.exe",
                               "Dropbox/Client/Dropbox.exe", "Box/Box/Box.exe"};
    const QStringList keys{"id",        "display_name", "host",     "port",        "username",
                           "auth_type", "password",     "key_path", "remote_path", "auto_connect"};
    for (auto _ : state) {
        int found = 0;
        for (const QString& f : folders) found += QFileInfo(home + "/" + f).isDir();
        for (const QString& p : programs)
            for (const char* var : {"ProgramFiles", "LOCALAPPDATA"})
                found += QFileInfo(qEnvironmentVariable(var) + "/" + p).isFile();
        found += QFileInfo(home).isDir();
        QSettings s = store();
        const int n = s.beginReadArray("sftp_connections");
        QStringList values;
        for (int i = 0; i < n; ++i) {
            s.setArrayIndex(i);
            for (const QString& k : keys) values << s.value(k).toString();
        }
        s.endArray();
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(values);
    }
}
BENCHMARK(BM_ReadStoreAndCheckFolders)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_Scan(benchmark::State& state) {
    storeServers(int(state.range(0)));
    qln::CloudSyncScanner scanner;
    for (auto _ : state) {
        const QList<qln::CloudProvider> list = scanner.scan();
        if (list.size() != 5 + state.range(0)) state.SkipWithError("unexpected number of providers");
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_Scan)->Arg(0)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qln::bench::useScratchAppDirectory();
    // A home folder of its own, holding no sync folder.
    const QString scratch = QString::fromStdString(qln::bench::scratchDir());
    QDir().mkpath(scratch + "/home");
    qputenv("HOME", QFile::encodeName(scratch + "/home"));
    const QString programFiles = scratch + "/ProgramFiles";
    QDir().mkpath(programFiles);
    qputenv("ProgramFiles", QFile::encodeName(programFiles));
    qputenv("LOCALAPPDATA", QFile::encodeName(programFiles));
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
