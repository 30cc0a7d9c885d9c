// Fuzzes the station directory parser. Besides the sanitizers' checks it
// stops on a broken promise: every station returned passes the station
// filter, carries the codec label of its own MIME type, and no URL appears
// twice.
//   seeds: fuzz/seeds/yp_xml/*
#include <QByteArray>
#include <QSet>

#include <cstdint>
#include <cstdlib>

#include "browser/YpParser.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<qln::YpStation> stations = qln::parseYpXml(bytes);
    QSet<QString> urls;
    for (const qln::YpStation& s : stations) {
        check(qln::isUsableStation(s));
        check(s.codec == qln::codecLabelForMime(s.serverType));
        check(!urls.contains(s.url));
        urls.insert(s.url);
    }
    return 0;
}
