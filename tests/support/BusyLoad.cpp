#include "support/BusyLoad.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace qln::test {

namespace {

// A translation unit that takes a compiler a few seconds at -O2: the
// standard library's regular expressions, streams and containers
// instantiated for many types, as in an ordinary application's sources.
QByteArray generatedSource(int variant) {
    QByteArray src =
        "#include <algorithm>\n#include <functional>\n#include <map>\n#include <regex>\n#include <set>\n"
        "#include <sstream>\n#include <string>\n#include <unordered_map>\n#include <vector>\n";
    for (int i = 0; i < 24; ++i) {
        const QByteArray n = QByteArray::number(variant * 100 + i);
        src += "struct Item" + n + " { int a; double b; std::string c; bool operator<(const Item" + n +
               "& o) const { return a < o.a; } };\n"
               "std::string work" + n + "(const std::vector<std::string>& in) {\n"
               "  std::regex re(\"([a-z]+)_([0-9]+)\");\n"
               "  std::map<std::string, std::vector<Item" + n + ">> groups;\n"
               "  std::unordered_map<std::string, int> counts;\n"
               "  std::set<Item" + n + "> seen;\n"
               "  for (const auto& s : in) { std::smatch m; if (std::regex_match(s, m, re)) {\n"
               "    Item" + n + " it{std::stoi(m[2]), 0.5, m[1]}; groups[m[1]].push_back(it); seen.insert(it);\n"
               "    ++counts[m[1]]; } }\n"
               "  std::ostringstream out;\n"
               "  for (auto& [k, v] : groups) { std::sort(v.begin(), v.end()); out << k << v.size() << counts[k]; }\n"
               "  std::function<int(int)> f = [&](int x) { return x + int(seen.size()); };\n"
               "  out << f(" + n + ");\n"
               "  return out.str();\n}\n";
    }
    return src;
}

QString compiler() {
    // Straight to the compiler: a cache in front of it would answer from
    // the second round on.
    if (QFile::exists("/usr/bin/g++")) return "/usr/bin/g++";
    return QStandardPaths::findExecutable("g++");
}

}  // namespace

BusyLoad::BusyLoad(int spinners, int compilers, int buildJobs) {
    // Configured first: the cmake run would otherwise compete with the loops.
    if (buildJobs > 0) startBuild(buildJobs);
    for (int i = 0; i < spinners; ++i)
        if (auto loop = startLoop("while :; do :; done")) spinners_.push_back(std::move(loop));
    const QString cxx = compiler();
    if (cxx.isEmpty() || !dir_.isValid()) return;
    for (int i = 0; i < compilers; ++i) {
        const QString source = dir_.filePath(QString("load%1.cpp").arg(i));
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly) || file.write(generatedSource(i)) < 0) continue;
        file.close();
        const QString object = dir_.filePath(QString("load%1.o").arg(i));
        if (auto loop = startLoop(QString("while :; do '%1' -std=c++17 -O2 -c '%2' -o '%3' || sleep 1; done")
                                      .arg(cxx, source, object)))
            compilers_.push_back(std::move(loop));
    }
}

void BusyLoad::startBuild(int jobs) {
    const QString ninja = QStandardPaths::findExecutable("ninja");
    const QString cmake = QStandardPaths::findExecutable("cmake");
    if (ninja.isEmpty() || cmake.isEmpty() || !dir_.isValid()) {
        buildError_ = "the project's build needs cmake and ninja";
        return;
    }
    const QString tree = dir_.filePath("build");
    QProcess configure;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CCACHE_DISABLE", "1");
    configure.setProcessEnvironment(env);
    configure.setProcessChannelMode(QProcess::MergedChannels);
    // No compiler launcher: every object is compiled, in every round.
    configure.start(cmake, {"-S", QLN_SOURCE_DIR, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                            "-DCMAKE_CXX_COMPILER_LAUNCHER=", "-DCMAKE_C_COMPILER_LAUNCHER="});
    if (!configure.waitForFinished(300000) || configure.exitStatus() != QProcess::NormalExit ||
        configure.exitCode() != 0) {
        buildError_ =
            "the project's build could not be configured: " + QString::fromLocal8Bit(configure.readAll().right(2000));
        return;
    }
    // Each round ends on a clean tree, so the next compiles everything
    // again; a round that fails (a full disk) does not stop the loop.
    build_ = startLoop(QString("while :; do '%1' -C '%2' -j %3 >/dev/null 2>&1; '%1' -C '%2' -t clean >/dev/null 2>&1; "
                               "echo round >> '%2/rounds'; done")
                           .arg(ninja, tree)
                           .arg(jobs));
    if (build_) buildJobs_ = jobs;
}

std::unique_ptr<QProcess> BusyLoad::startLoop(const QString& script) {
    auto loop = std::make_unique<QProcess>();
    // The loop's shell dies with this process; its compiler, a child of the
    // shell, ends at its next round or with the process group below.
    loop->setChildProcessModifier([] {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("CCACHE_DISABLE", "1");
    loop->setProcessEnvironment(env);
    loop->setStandardOutputFile(QProcess::nullDevice());
    loop->setStandardErrorFile(QProcess::nullDevice());
    loop->start("/bin/sh", {"-c", script});
    if (!loop->waitForStarted(5000)) return nullptr;
    return loop;
}

BusyLoad::~BusyLoad() {
    // The build first, gently: ninja puts each compiler in a process group
    // of its own and ends them when it is itself told to end.
    if (build_ && build_->processId() > 0) {
        ::kill(-pid_t(build_->processId()), SIGTERM);
        if (!build_->waitForFinished(5000)) ::kill(-pid_t(build_->processId()), SIGKILL);
        build_->waitForFinished(3000);
    }
    // The loops all at once, each with whatever it started (its own process
    // group): a loop holds nothing that needs a gentle end.
    for (auto* loops : {&spinners_, &compilers_})
        for (auto& loop : *loops)
            if (loop->processId() > 0) ::kill(-pid_t(loop->processId()), SIGKILL);
    for (auto* loops : {&spinners_, &compilers_})
        for (auto& loop : *loops) loop->waitForFinished(3000);
}

int BusyLoad::twiceTheCores() {
    return 2 * std::max(1, QThread::idealThreadCount());
}

int BusyLoad::spinning() const {
    int n = 0;
    for (const auto& loop : spinners_) n += loop->state() == QProcess::Running ? 1 : 0;
    return n;
}

int BusyLoad::compiling() const {
    int n = 0;
    for (const auto& loop : compilers_) n += loop->state() == QProcess::Running ? 1 : 0;
    return n;
}

int BusyLoad::building() const {
    return build_ && build_->state() == QProcess::Running ? buildJobs_ : 0;
}

QString BusyLoad::describe() const {
    QString text = QString("%1 busy loops and %2 compile loops (g++ -O2, no cache)").arg(spinning()).arg(compiling());
    if (buildJobs_ == 0) return buildError_.isEmpty() ? text : text + "; " + buildError_;
    // How far the build has got: whole rounds, and the objects of this one.
    const QString tree = dir_.filePath("build");
    QFile rounds(tree + "/rounds");
    const int done = rounds.open(QIODevice::ReadOnly) ? int(rounds.readAll().count('\n')) : 0;
    int objects = 0;
    for (QDirIterator it(tree, {"*.o"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++objects;
    return text +
           QString(", with a build of the project on %1 jobs (no cache; %2 whole rounds, %3 objects of the next)")
               .arg(building())
               .arg(done)
               .arg(objects);
}

}  // namespace qln::test
