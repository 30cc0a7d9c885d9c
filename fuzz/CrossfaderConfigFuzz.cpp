// Fuzzes the crossfader's settings reader. Besides the sanitizers' checks it
// stops on a broken promise: whatever the file holds, every value read is in
// range and finite.
//   seeds: fuzz/seeds/crossfader_config/*
#include <QByteArray>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "plugins/crossfader/CrossfaderConfig.h"
#include "plugins/crossfader/CrossfaderState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    qn7xf::CrossfaderState& s = qn7xf::state();
    s.position = 0.5f;
    s.curve = 1;
    s.smoothing = 0.85f;
    qn7xf::CrossfaderConfig::apply(bytes);
    const float position = s.position.load(), smoothing = s.smoothing.load();
    const int curve = s.curve.load();
    if (!(std::isfinite(position) && position >= 0.0f && position <= 1.0f)) std::abort();
    if (!(std::isfinite(smoothing) && smoothing >= 0.0f && smoothing <= 0.999f)) std::abort();
    if (curve < 0 || curve > 8) std::abort();
    return 0;
}
