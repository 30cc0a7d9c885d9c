#pragma once

class QProcess;

namespace qln {

// Lets a child process lead a process group of its own, so that stopping it
// also stops what it started (yt-dlp runs ffmpeg for its conversions; a
// killed yt-dlp would leave that ffmpeg running and writing).
// GUI thread, or whichever thread owns the QProcess.
class ProcessGroup {
public:
    // Call before QProcess::start: the child becomes the leader of a new
    // group before it runs the program.
    static void leadOwnGroup(QProcess& process);
    // The step leadOwnGroup runs in the forked child, for a child-process
    // modifier that does more (async-signal-safe).
    static void enterOwnGroup();
    // Kills the child's whole group, then the child itself through QProcess.
    // Harmless when the child is not running.
    static void killGroup(QProcess& process);
};

}  // namespace qln
