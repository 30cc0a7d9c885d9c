// Throughput of the ffmpeg pipe device.
//
//   build/bench/browser/bench_rtmp_io_device
//
// DeviceRead: a fake ffmpeg writes 100 MB of transport stream to its standard
// output while the reader takes 64 KiB chunks from the device as they come
// (what a media player does). CatToDevNull: cat of the same file to
// /dev/null, the reference. PipeOnly: cat of the file into a QProcess pipe
// read in 64 KiB chunks and thrown away, a bare reader of a child's output
// (with the system's default pipe); FakePipeOnly: the same bare reader of
// the fake ffmpeg, whose shell start-up DeviceRead pays too. The fake is a
// shell script that records its arguments and then becomes cat of the file
// (exec), so that no waiting shell stands between cat's end and the exit
// the device reports. All include starting the child; compare
// bytes_per_second (target: DeviceRead at least half of CatToDevNull).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include "browser/RtmpIoDevice.h"
#include "support/FakePrograms.h"
#include "support/TestEnvironment.h"

using namespace qln;
using namespace qln::test;

namespace {

constexpr qint64 kStreamBytes = 100 * 1000 * 1000;
constexpr qint64 kChunk = 64 * 1024;

const QString& streamFile() {
    static const QString path = [] {
        const QString p = TestEnvironment::makeDir("bench-stream") + "/stream.ts";
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        QByteArray packet(188, '\x55');
        packet[0] = 0x47;
        QByteArray block;
        while (block.size() < 1024 * 1024) block += packet;
        for (qint64 written = 0; written < kStreamBytes; written += block.size())
            f.write(block.constData(), qMin<qint64>(block.size(), kStreamBytes - written));
        return p;
    }();
    return path;
}

// The fake ffmpeg: records its arguments, then cat of the stream file in its place.
QString addFakeFfmpeg(FakePrograms& fakes) {
    FakeBehaviour b;
    b.script = "exec cat '" + streamFile().toUtf8().replace("'", "'\\''") + "'";
    return fakes.add("ffmpeg", b);
}

void DeviceRead(benchmark::State& state) {
    FakePrograms fakes("bench-fakes");
    const QString ffmpeg = addFakeFfmpeg(fakes);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (auto _ : state) {
        RtmpIoDevice d("rtmp://host/live/key", ffmpeg);
        bool exited = false;
        QObject::connect(&d, &RtmpIoDevice::ffmpegExited, [&] { exited = true; });
        if (!d.open(QIODevice::ReadOnly)) {
            state.SkipWithError("the fake ffmpeg did not start");
            return;
        }
        qint64 got = 0;
        while (!exited || d.bytesAvailable() > 0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            qint64 n;
            while ((n = d.read(chunk.data(), kChunk)) > 0) got += n;
        }
        if (got != kStreamBytes) {
            state.SkipWithError("bytes were lost");
            return;
        }
        total += got;
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(DeviceRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void CatToDevNull(benchmark::State& state) {
    const QString path = streamFile();
    qint64 total = 0;
    for (auto _ : state) {
        QProcess cat;
        cat.setStandardOutputFile("/dev/null");
        cat.start("/bin/cat", {path});
        cat.waitForFinished(-1);
        total += kStreamBytes;
    }
    state.SetBytesProcessed(total);
}
BENCHMARK(CatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bare reader: `program` started, its output read in 64 KiB chunks and thrown away.
void readChild(benchmark::State& state, const QString& program, const QStringList& args) {
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (auto _ : state) {
        QProcess child;
        child.start(program, args);
        qint64 got = 0;
        while (child.waitForReadyRead(-1) || child.bytesAvailable() > 0) {
            qint64 n;
            while ((n = child.read(chunk.data(), kChunk)) > 0) got += n;
        }
        child.waitForFinished(-1);
        total += got;
    }
    state.SetBytesProcessed(total);
}

void PipeOnly(benchmark::State& state) {
    readChild(state, "/bin/cat", {streamFile()});
}
BENCHMARK(PipeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void FakePipeOnly(benchmark::State& state) {
    FakePrograms fakes("bench-fakes-bare");
    readChild(state, addFakeFfmpeg(fakes), {});
}
BENCHMARK(FakePipeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
