#include "browser/WebVideoDevice.h"

#include <QMutexLocker>
#include <QScopeGuard>
#include <QThread>

#include <cstring>

#include "browser/DemuxRehearsal.h"
#include "browser/TransferGuard.h"
#include "browser/WebVideoFetcher.h"
#include "browser/WebVideoShared.h"

// The device's rehearsal: on a thread of its own, it opens the file (and
// seeks in it) as the media player will, reading through the fetches, and
// what it reads is held for the media player.

namespace qln {

// On the rehearsal's thread: opens the file as the media player will, then
// rehearses each seek asked for, until the device closes.
void WebVideoDevice::rehearse() {
    WebVideoShared& s = *shared_;
    qint64 size = -1;
    {
        QMutexLocker lock(&s.mutex);
        while (!s.interrupted && !s.rehearsable()) s.changed.wait(&s.mutex);
        if (s.interrupted) return;
        // Many servers take range requests without saying so: a seek is
        // tried, and one the server does not answer fails then.
        s.sequential = s.total < 0;
        s.rehearsing = true;
        size = s.sequential ? -1 : s.total;
    }
    DemuxRehearsal rehearsal([this](qint64 pos, char* data, qint64 len) { return rehearsalRead(pos, data, len); }, size,
                             url_.toString(QUrl::PreferLocalFile).toUtf8());
    {
        QMutexLocker lock(&s.mutex);
        if (s.interrupted) return;
        s.rehearsal = &rehearsal;
    }
    const auto forget = qScopeGuard([&s] {
        QMutexLocker lock(&s.mutex);
        s.rehearsal = nullptr;
    });
    const bool opened = rehearsal.open();
    endSideFetch();
    {
        QMutexLocker lock(&s.mutex);
        // Why, unless a read it needed said so already.
        if (!opened && s.rehearsalError.isEmpty()) {
            const QString type = s.contentType.section(QLatin1Char(';'), 0, 0).trimmed();
            s.rehearsalError =
                !rehearsal.refusedFormat().isEmpty()
                    ? QStringLiteral("This kind of address is not supported: ") + rehearsal.refusedFormat()
                    : QStringLiteral("The server sent nothing the player can play") +
                          (type.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(type));
        }
    }
    QMetaObject::invokeMethod(this, &WebVideoDevice::onRehearsed, Qt::QueuedConnection);
    if (!opened) return;
    while (true) {
        qint64 ms = -1;
        {
            QMutexLocker lock(&s.mutex);
            while (!s.interrupted && s.pendingSeek < 0) s.changed.wait(&s.mutex);
            if (s.interrupted) return;
            std::swap(ms, s.pendingSeek);
            // What the rehearsal's read buffer may still hold is kept: it
            // reads no more of it.
            HeldRuns last;
            for (qint64 pos = s.lastReadFrom, n = 0; pos < s.lastReadTo; pos += n) {
                const char* at = s.heldAt(pos, &n);
                if (!at) break;
                n = qMin(n, s.lastReadTo - pos);
                last.add(pos, at, n);
            }
            // Within the limit, as every byte kept: when it does not fit, the
            // seek's first read fails on it.
            if (s.kept.bytes() + last.bytes() <= s.keptLimit())
                s.seekKept = last;
            else
                s.seekKept.clear();
            s.seekingNow = true;
            s.rehearsalError.clear();
        }
        rehearsal.seek(ms);
        endSideFetch();
        QMetaObject::invokeMethod(
            this,
            [this, ms] {
                QMutexLocker lock(&shared_->mutex);
                // A later seek is on its way.
                if (shared_->pendingSeek >= 0) return;
                lock.unlock();
                emit seekPrepared(ms);
            },
            Qt::QueuedConnection);
    }
}

void WebVideoDevice::endSideFetch() {
    QMutexLocker lock(&shared_->mutex);
    if (WebVideoFetcher* f = shared_->fetcher)
        QMetaObject::invokeMethod(f, &WebVideoFetcher::endSideFetch, Qt::QueuedConnection);
}

// On the rehearsal's thread: its reads are served as the media player's
// will be, and whatever they are served is kept for it.
qint64 WebVideoDevice::rehearsalRead(qint64 pos, char* data, qint64 len) {
    WebVideoShared& s = *shared_;
    QMutexLocker lock(&s.mutex);
    const QDeadlineTimer backstop(stallLimitMs_ + 1000);
    while (true) {
        if (s.interrupted) return -1;
        if (s.total >= 0 && pos >= s.total) return 0;
        qint64 n = 0;
        const char* from = s.heldAt(pos, &n);
        const bool inSide = !from && pos >= s.sideStart && pos < s.sideEnd();
        if (inSide) {
            from = s.side.constData() + (pos - s.sideStart);
            n = s.sideEnd() - pos;
        }
        if (from) {
            n = qMin(n, len);
            HeldRuns& keep = s.seekingNow ? s.seekKept : s.kept;
            const qint64 inHead = qBound<qint64>(0, s.head.size() - pos, n);
            // Opening and the last seek share what the windows leave of the
            // one limit; checked before the bytes are taken.
            if (s.kept.bytes() + s.seekKept.bytes() + keep.missing(pos + inHead, n - inHead) > s.keptLimit()) {
                const qint64 mib = 1024 * 1024;
                s.rehearsalError = QStringLiteral("Opening the file needs more than %1 of it held")
                                       .arg(s.maxHeldBytes % mib ? QString("%1 KiB").arg(s.maxHeldBytes / 1024)
                                                                 : QString("%1 MiB").arg(s.maxHeldBytes / mib));
                return -1;
            }
            std::memcpy(data, from, size_t(n));
            keep.add(pos + inHead, data + inHead, n - inHead);
            s.lastReadFrom = pos;
            s.lastReadTo = pos + n;
            WebVideoFetcher* f = s.fetcher;
            if (inSide) {
                s.sideReadPos = pos + n;
                if (s.sidePaused && f) {
                    s.sidePaused = false;
                    QMetaObject::invokeMethod(f, &WebVideoFetcher::pumpSide, Qt::QueuedConnection);
                }
            } else if (!s.handedOver && pos < s.fetchEnd()) {
                // Reading the first fetch, it leads it until the hand-over.
                s.rehearsalPos = pos + n;
                if (s.paused && f) {
                    s.paused = false;
                    QMetaObject::invokeMethod(f, &WebVideoFetcher::pump, Qt::QueuedConnection);
                }
            }
            return n;
        }
        if (s.sequential) {
            // Only the first fetch brings bytes, in order.
            if (s.fetchEnded) {
                s.rehearsalError = s.fetchError;
                return s.fetchError.isEmpty() ? 0 : -1;
            }
        } else {
            const bool mainComing =
                !s.fetchEnded && !s.paused && pos >= s.fetchEnd() && pos <= s.fetchEnd() + WebVideoShared::kNearBytes;
            const bool sideComing =
                !s.sideEnded && pos >= s.sideStart && pos <= s.sideEnd() + WebVideoShared::kNearBytes;
            if (s.sideEnded && s.sideStart == pos && s.sideEnd() == pos && !s.sideError.isEmpty()) {
                s.rehearsalError = s.sideError;
                return -1;
            }
            if (sideComing && pos > s.sideReadPos) {
                // Skipped ahead within it: what it passed over need not be kept for it.
                s.sideReadPos = pos;
                if (s.sidePaused && s.fetcher) {
                    s.sidePaused = false;
                    QMetaObject::invokeMethod(s.fetcher, &WebVideoFetcher::pumpSide, Qt::QueuedConnection);
                }
            }
            if (!mainComing && !sideComing && s.sideWant != pos && s.fetcher) {
                s.sideWant = pos;
                WebVideoFetcher* f = s.fetcher;
                QMetaObject::invokeMethod(
                    f, [f, pos] { f->sideFetch(pos); }, Qt::QueuedConnection);
            }
        }
        if (backstop.hasExpired()) {
            s.rehearsalError = TransferGuard::silenceText(stallLimitMs_);
            return -1;
        }
        s.changed.wait(&s.mutex, backstop);
    }
}

void WebVideoDevice::onRehearsed() {
    if (reported_ || !thread_) return;
    reported_ = true;
    QString error;
    {
        QMutexLocker lock(&shared_->mutex);
        error = shared_->rehearsalError;
        if (error.isEmpty()) {
            shared_->handedOver = true;
            shared_->readPos = 0;
        }
    }
    // A file the rehearsal could not open is never handed over: the
    // back-end would try it with its own client, past the device.
    if (!error.isEmpty()) {
        emit failed(error);
        return;
    }
    // Opened only now: whether the device is sequential is known, and the
    // base class keeps the answer from the first read or seek on.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    emit ready();
}

}  // namespace qln
