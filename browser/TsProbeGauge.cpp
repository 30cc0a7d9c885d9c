/*
 * Measures how much of a transport stream's start has arrived, from bytes fed in pieces of any
 * size. feed() cuts them into 188-byte packets and takePacket() routes each by its packet id: the
 * program table yields pmtPid_, the table found there fills streams_, and from then on packet
 * starts and time stamps are counted per stream. Each stage needs the one before, so media packets
 * ahead of the tables add only to the byte count. Once enough_ is set, feed() ignores further
 * input.
 */
#include "browser/TsProbeGauge.h"

namespace qln {

namespace {

constexpr uchar kSync = 0x47;
// Time stamps have 33 bits and start again from 0 at this value.
constexpr qint64 kPtsWrap = qint64(1) << 33;

bool isVideoType(int streamType) {
    switch (streamType) {
        case 0x01:  // MPEG-1
        case 0x02:  // MPEG-2
        case 0x10:  // MPEG-4 part 2
        case 0x1B:  // H.264
        case 0x24:  // HEVC
        case 0x33:  // VVC
        case 0x42:  // AVS
        case 0xD1:  // Dirac
        case 0xEA:  // VC-1
            return true;
        default:
            return false;
    }
}

// The section a table packet starts (after its pointer field), and its
// length up to the checksum; null when it does not fit in the packet.
const uchar* section(const uchar* payload, int len, int tableId, int* bodyEnd) {
    if (len < 1) return nullptr;
    const int at = 1 + payload[0];
    if (at + 3 > len) return nullptr;
    const uchar* s = payload + at;
    if (s[0] != tableId) return nullptr;
    // The length counts what follows these three bytes, checksum included. A length of 13 gives a
    // body end of 12: eight header bytes and one four-byte program entry.
    const int sectionLength = ((s[1] & 0x0f) << 8) | s[2];
    if (sectionLength < 9 || at + 3 + sectionLength > len) return nullptr;
    *bodyEnd = 3 + sectionLength - 4;  // the checksum is not read
    return s;
}

}  // namespace

void TsProbeGauge::feed(const char* data, qint64 len) {
    if (enough_ || len <= 0) return;
    bytes_ += len;
    const uchar* in = reinterpret_cast<const uchar*>(data);
    qint64 at = 0;
    if (!partial_.isEmpty()) {
        // With 100 bytes held and 200 arriving, 88 complete the packet and the loop below goes on
        // at offset 88. A piece too short to complete it is used up here.
        const qint64 need = qMin<qint64>(kPacketBytes - partial_.size(), len);
        partial_.append(data, need);
        at = need;
        if (partial_.size() == kPacketBytes) {
            takePacket(reinterpret_cast<const uchar*>(partial_.constData()));
            partial_.clear();
        }
    }
    while (at < len && !enough_) {
        if (in[at] != kSync) {  // lost: the next sync byte starts a packet
            ++at;
            continue;
        }
        if (len - at < kPacketBytes) {
            // Copied, because the caller's memory need not outlive this call.
            partial_ = QByteArray(data + at, len - at);
            break;
        }
        takePacket(in + at);
        at += kPacketBytes;
    }
    if (bytes_ >= kEnoughBytes || streamsDone()) enough_ = true;
}

void TsProbeGauge::takePacket(const uchar* p) {
    const bool unitStart = p[1] & 0x40;
    const int pid = ((p[1] & 0x1f) << 8) | p[2];
    const int control = (p[3] >> 4) & 3;
    if (!(control & 1)) return;  // no payload
    int at = 4;
    // The adaptation field is its length byte plus that many bytes: a length of 7 puts the payload
    // at offset 12.
    if (control & 2) at += 1 + p[4];
    if (at >= kPacketBytes || !unitStart) return;
    const uchar* payload = p + at;
    const int len = kPacketBytes - at;
    // pmtPid_ is -1 until a program table has been read, which no 13-bit packet id equals.
    if (pid == 0) {
        readProgramTable(payload, len);
    } else if (pid == pmtPid_) {
        readStreamTable(payload, len);
    } else {
        for (Stream& s : streams_)
            if (s.pid == pid) countStart(s, payload, len);
    }
}

void TsProbeGauge::readProgramTable(const uchar* payload, int len) {
    if (pmtPid_ >= 0) return;
    int end = 0;
    const uchar* s = section(payload, len, 0x00, &end);
    if (!s) return;
    for (int i = 8; i + 4 <= end; i += 4) {
        const int program = (s[i] << 8) | s[i + 1];
        if (program == 0) continue;  // the network table
        pmtPid_ = ((s[i + 2] & 0x1f) << 8) | s[i + 3];
        return;
    }
}

void TsProbeGauge::readStreamTable(const uchar* payload, int len) {
    if (haveStreams_) return;
    int end = 0;
    const uchar* s = section(payload, len, 0x02, &end);
    if (!s || end < 12) return;
    const int programInfo = ((s[10] & 0x0f) << 8) | s[11];
    QList<Stream> found;
    for (int i = 12 + programInfo; i + 5 <= end;) {
        Stream stream;
        stream.video = isVideoType(s[i]);
        stream.pid = ((s[i + 1] & 0x1f) << 8) | s[i + 2];
        found << stream;
        // Steps over the entry and its descriptors, at least five bytes, so the loop ends on any
        // input.
        i += 5 + (((s[i + 3] & 0x0f) << 8) | s[i + 4]);
    }
    if (found.isEmpty()) return;
    streams_ = found;
    haveStreams_ = true;
}

void TsProbeGauge::countStart(Stream& s, const uchar* payload, int len) {
    // Counted before the checks below, so a start without a readable time stamp still counts.
    ++s.starts;
    // A packet start: 00 00 01, stream id, length, flags, header length, PTS.
    if (len < 14 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1 || !(payload[7] & 0x80)) return;
    // Five bytes carry 3, 8, 7, 8 and 7 bits; the shifts drop the marker bits.
    const qint64 pts = (qint64((payload[9] >> 1) & 7) << 30) | (qint64(payload[10]) << 22) |
                       (qint64(payload[11] >> 1) << 15) | (qint64(payload[12]) << 7) | qint64(payload[13] >> 1);
    if (s.firstPts < 0) s.firstPts = pts;
    s.lastPts = pts;
}

bool TsProbeGauge::streamsDone() const {
    if (!haveStreams_) return false;
    bool all = true;
    for (const Stream& s : streams_) {
        // One stream covering the span is enough. The modulo carries it over a wrap: from 90000
        // ticks before the wrap to 630000 after it is 720000, exactly kSpanTicks.
        if (s.firstPts >= 0 && (s.lastPts - s.firstPts + kPtsWrap) % kPtsWrap >= kSpanTicks) return true;
        if (s.starts < (s.video ? kVideoStarts : kOtherStarts)) all = false;
    }
    return all;
}

}  // namespace qln
