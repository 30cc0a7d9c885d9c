#pragma once

#include <QDeadlineTimer>
#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include "browser/HeldRuns.h"
#include "browser/WebVideoDevice.h"

namespace qln {

class DemuxRehearsal;
class WebVideoFetcher;

// What a WebVideoDevice, its fetcher and its rehearsal share: the bytes
// held (the file's first part, the window the fetch fills, the second
// fetch's bytes, what opening and the last seek read) and where each of them
// stands.
//
// Threads: every member under `mutex`, from any thread.
struct WebVideoShared {
    // What the network layer may hold of a reply the reader has no room for yet.
    static constexpr qint64 kReplyBufferBytes = 256 * 1024;
    // A read this close past the fetched bytes waits for them instead of
    // starting a fetch of its own.
    static constexpr qint64 kNearBytes = 256 * 1024;
    // The window's front is cut in steps of this much, not at every read.
    static constexpr qint64 kTrimStepBytes = 512 * 1024;
    // How far the second fetch runs ahead of the rehearsal's reads in it.
    static constexpr qint64 kSideAheadBytes = 1024 * 1024;

    QMutex mutex;
    QWaitCondition changed;  // bytes, an end, an interrupt, a seek asked for
    qint64 holdBytes = WebVideoDevice::kHoldBytes;
    qint64 aheadBytes = WebVideoDevice::kAheadBytes;
    int guiWaitMs = WebVideoDevice::kGuiWaitMs;
    qint64 maxHeldBytes = WebVideoDevice::kMaxHeldBytes;

    QByteArray head;    // the file's first bytes, held for good
    QByteArray window;  // the file's bytes from windowStart on
    qint64 windowStart = 0;
    qint64 fetchStart = 0;     // where the running (or last) fetch began
    bool fetchEnded = false;   // it will bring no more bytes
    QString fetchError;        // why it ended early
    qint64 wantFrom = -1;      // a fetch from here has been asked for
    bool paused = false;       // the fetcher waits for the reader to make room
    bool answered = false;     // the first fetch's body is coming
    bool notPlaylist = false;  // its start shows it is not an HLS playlist

    qint64 total = -1;  // the file's length, when the server said
    bool sequential = true;
    QString contentType;

    // The second fetch, of what the rehearsal reads away from the first.
    QByteArray side;
    qint64 sideStart = 0;
    bool sideEnded = true;
    QString sideError;
    qint64 sideWant = -1;  // the second fetch runs, or has been asked to run, from here
    bool sidePaused = false;
    qint64 sideReadPos = 0;

    HeldRuns kept;            // what opening reads past the first part: held for good
    HeldRuns seekKept;        // what the last rehearsed seek read
    bool rehearsing = false;  // the rehearsal has begun: length and sequential are fixed
    bool seekingNow = false;  // it reads for a seek, not for the open
    qint64 rehearsalPos = 0;  // where it last read the first fetch's bytes
    qint64 lastReadFrom = 0;  // its last read: its read buffer may hold it still
    qint64 lastReadTo = 0;
    QString rehearsalError;  // why a read it needed could not be had
    qint64 pendingSeek = -1;
    bool handedOver = false;  // the media player reads now

    qint64 readPos = 0;
    bool interrupted = false;
    int waiting = 0;                      // reads on other threads waiting for the server
    WebVideoFetcher* fetcher = nullptr;   // null once the fetch is being torn down
    DemuxRehearsal* rehearsal = nullptr;  // while it runs

    bool guiBurst = false;  // a wait on the owner's thread has begun since it last ran its events
    QDeadlineTimer guiDeadline;

    qint64 fetchEnd() const { return windowStart + window.size(); }
    qint64 sideEnd() const { return sideStart + side.size(); }
    // Where the reader of the first fetch is: the rehearsal's until the media player has the device.
    qint64 leadPos() const { return handedOver ? readPos : rehearsalPos; }
    qint64 held() const { return head.size() + window.size() + kept.bytes() + seekKept.bytes() + side.size(); }
    // What opening and the last seek may keep: what the windows leave of the limit.
    qint64 keptLimit() const { return maxHeldBytes - WebVideoDevice::windowShare(holdBytes, aheadBytes); }
    // The rehearsal may begin once the file's length is known, or known not
    // to be said, and the file is known not to be a playlist.
    bool rehearsable() const {
        return answered && notPlaylist && (total >= 0 || fetchEnded || head.size() >= holdBytes);
    }
    // The bytes held at `pos` for the media player, from the longest run of
    // them (`n` bytes), or null.
    const char* heldAt(qint64 pos, qint64* n) const;
    // The first byte at or after `pos` that is not held.
    qint64 firstMissing(qint64 pos) const;
};

}  // namespace qln
