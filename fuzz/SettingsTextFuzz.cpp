// Fuzzes the settings store's INI reader and writer. Besides the sanitizers'
// checks it stops on a broken promise: whatever a text reads to is written
// in a form that reads to the same and is written the same again. Run it in
// forks that go on past running out of memory (-fork=1 -ignore_ooms=1): Qt's
// own decoding of "@Variant(...)" values reserves whatever a damaged value
// says.
//   seeds: fuzz/seeds/settings_text/*
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

#include "platform/SettingsStore.h"

namespace {

// The keys QSettings can be asked for. Like Qt's own reader, the store's
// lists others from broken lines ("[]" gives "/key"), which come back
// changed.
QByteArray written(const QByteArray& text) {
    QSettings::SettingsMap map = qln::SettingsStore::fromText(text);
    map.removeIf([](const auto& entry) {
        const QString& key = entry.key();
        return key.isEmpty() || key.startsWith(u'/') || key.endsWith(u'/') || key.contains(QLatin1String("//"));
    });
    return qln::SettingsStore::toText(map);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray first = written(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (written(first) != first) std::abort();
    return 0;
}
