#pragma once

#include <QByteArray>

#include <atomic>

namespace qln {

// Opens an HLS address as the media back-end does (FFmpeg's own HLS reader
// and HTTP client: the stream opened, then its information probed, with the
// back-end's defaults), so that the server learns, by what it is asked
// for, all that the back-end's open will ask for.
//
// It is meant for the HLS relay's own address: it opens nothing but HTTP
// (and the decryption of a segment fetched so) and no file.
//
// Threads: run() blocks; call it on a thread of its own. interrupt() from
// any thread ends it.
class HlsOpenRehearsal {
public:
    explicit HlsOpenRehearsal(const QByteArray& url);
    HlsOpenRehearsal(const HlsOpenRehearsal&) = delete;
    HlsOpenRehearsal& operator=(const HlsOpenRehearsal&) = delete;

    void run();
    void interrupt() { interrupted_ = true; }

private:
    QByteArray url_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace qln
