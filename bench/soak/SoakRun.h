#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

#include "SoakLibrary.h"
#include "SoakProbe.h"
#include "SoakTimeline.h"
#include "support/PacedDevice.h"

namespace qln {
class CartWall;
class MainWindow;
class MediaLibrary;
class PlayerEngine;
}  // namespace qln

namespace qln::soak {

struct SoakOptions {
    double hours = 1;
    double speed = 50;
    int tracks = 2000;
    int jobs = 3;
    QString libraryDir;
};

// A broadcast day on the real program, sped up: the main window (offscreen)
// over the real engine on the paced test device, with AutoDJ playing the
// generated library, the DSP chain with every stage on, a cart fired every
// simulated ten minutes, a DSP parameter changed every simulated minute, the
// scheduler on the simulated clock loading a playlist every hour and the
// now-playing files written in every format and checked after each change.
// At the end one line gives what the run found: RSS after the first
// simulated hour and at the end, descriptors and threads as their floors
// over the stretch after that hour and over the day's last (see CountFloor).
// GUI thread only.
class SoakRun {
public:
    SoakRun(const SoakOptions& options, std::vector<SoakTrack> tracks);
    ~SoakRun();
    // Runs the day; the process's exit code (0 when every figure held).
    int exec();

private:
    // The device's figures summed over every stream the engine opened (each
    // open starts the device's own count afresh).
    struct DeviceTotals {
        qint64 frames = 0, underrunFrames = 0, gaps = 0;
        double longestGapMs = 0;
        test::PacedDevice::Stats last;
        void take(const test::PacedDevice::Stats& s);
        qint64 totalGaps() const { return gaps + last.gaps; }
        qint64 totalUnderrunFrames() const { return underrunFrames + last.underrunFrames; }
    };

    void fillLibrary();
    void setUpWindow();
    void tick();
    void changeDsp(int minute);
    void fireCart();
    // The now-playing files as they stand against the tracks started so far:
    // what is wrong with them (empty when nothing).
    QStringList exportFaults() const;
    // Checks them once they have caught up with the last change (they are
    // written off the GUI thread), or counts a fault when they have not
    // within kExportWaitMs.
    void checkExports(bool last = false);
    // Tells each new gap, underrun and device underrun with what came before.
    void lookForFaults();
    void progress(qint64 simSeconds);
    void finish();
    qint64 simulatedMs() const;
    QString clockText(qint64 simSeconds) const;
    qint64 playsCounted();

    SoakOptions options_;
    std::vector<SoakTrack> tracks_;
    QString exportDir_;
    QString playlistPath_;
    QString cartStatsPath_;
    std::unique_ptr<PlayerEngine> engine_;
    std::unique_ptr<MainWindow> window_;
    CartWall* cartWall_ = nullptr;
    MediaLibrary* library_ = nullptr;
    std::unique_ptr<StallWatch> stalls_;
    std::unique_ptr<SoakTimeline> timeline_;
    qint64 gapsTold_ = 0;
    quint64 underrunsTold_ = 0;
    qint64 deviceUnderrunFramesTold_ = 0;
    qint64 feederStackTold_ = 0;
    QTimer tickTimer_;
    QElapsedTimer wall_;
    QDateTime base_;
    qint64 lastMinute_ = -1;
    qint64 lastProgress_ = -1;
    bool baselineTaken_ = false;
    ProcessFigures baseline_;
    CountFloor startFloor_;  // the stretch after the baseline
    CountFloor endFloor_;    // the day's last stretch
    DeviceTotals device_;
    int tracksEnded_ = 0;
    int tracksStarted_ = 0;
    int cartsFired_ = 0;
    int dspChanges_ = 0;
    int scheduledLoads_ = 0;
    int exportChecks_ = 0;
    bool exportCheckPending_ = false;
    qint64 exportChangedAt_ = 0;
    int exportFaults_ = 0;
    int exitCode_ = 0;
};

}  // namespace qln::soak
