#pragma once

#include <QString>

#include <vector>

namespace qln::soak {

// One file of the soak's generated library.
struct SoakTrack {
    QString path;
    QString title;
    QString artist;
    int seconds = 0;
    bool broken = false;  // cannot be played: the engine must skip it
};

// The soak's library of tone files in MP3, FLAC, Ogg Vorbis, Opus and M4A,
// 20 to 90 seconds each and each with a 1400-pixel JPEG cover, with three
// broken files and one float WAV holding a NaN sample among them. Encoding thousands of files takes long, so a
// small set of distinct files per format is encoded once and every track is
// a link to one of them (hard where the file system allows); the folder is kept between runs and reused
// when its manifest for that track count is complete.
class SoakLibrary {
public:
    // The tracks in `dir` (made when missing, with `jobs` encoders at once);
    // empty, with the reason on stderr, when they cannot be made.
    static std::vector<SoakTrack> prepare(const QString& dir, int count, int jobs);
};

}  // namespace qln::soak
