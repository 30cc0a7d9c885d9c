#pragma once

#include <functional>

class QProcess;

namespace qln {

// How every child process of the program is set up and stopped:
// - it starts in the application directory, never in the folder the program
//   was started from, where a program may find a configuration of its own
//   (yt-dlp reads yt-dlp.conf from its working directory);
// - it leads a process group of its own, so that stopping it also stops what
//   it started (yt-dlp runs ffmpeg for its conversions; a killed yt-dlp would
//   leave that ffmpeg running and writing);
// - it is killed when the program dies, whatever the death (a crash, SIGKILL),
//   so no child outlives the program. The kernel sends that signal when the
//   thread that started the child ends: start children from the GUI thread or
//   another thread that lives as long as the program.
// GUI thread, or whichever thread owns the QProcess.
class ProcessGroup {
public:
    // Call before QProcess::start. `inChild`, when given, runs in the forked
    // child after the steps above, before the program is run; it must be
    // async-signal-safe (no allocation, no locks).
    static void prepare(QProcess& process, std::function<void()> inChild = {});
    // Kills the child's whole group, then the child itself through QProcess.
    // Harmless when the child is not running.
    static void killGroup(QProcess& process);
};

}  // namespace qln
