#pragma once

#include <QString>

namespace qln {

// Finds the outside programs the application starts (yt-dlp, ffmpeg, ssh,
// sshpass). It answers an absolute path or nothing, never a bare name: a
// bare name handed to a process launcher can end up relative to the working
// directory, where a planted file of that name would run.
//
// Promises:
//   - only regular files the user may execute are answered;
//   - PATH entries that are empty or relative ("", ".", "bin") are skipped,
//     so the working directory is never searched;
//   - a name holding a '/' is not searched for (it is a path, not a name);
//   - PATH is read at each call, so a change made by the process is seen.
// Pure file-system look-ups: callable from any thread.
class ProgramSearch {
public:
    // The first executable `name` in the directories of the ':'-separated
    // list `searchPath`; empty when none.
    static QString inPath(const QString& name, const QString& searchPath);
    // The same over this process's PATH.
    static QString inPath(const QString& name);

    // `name` in `programDir` when an executable file lies there; else empty.
    static QString besideProgram(const QString& name, const QString& programDir);
    // The same beside the running program (QCoreApplication::applicationDirPath()).
    static QString besideProgram(const QString& name);

    // Beside the program first, else on PATH; empty when neither has it.
    static QString find(const QString& name, const QString& programDir, const QString& searchPath);
    static QString find(const QString& name);
};

}  // namespace qln
