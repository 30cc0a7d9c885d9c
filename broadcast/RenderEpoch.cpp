#include "broadcast/RenderEpoch.h"

namespace qln {

void RenderEpoch::retire(std::shared_ptr<const void> garbage) {
    if (!garbage) return;
    // The pointer was exchanged before this load: a callback entering after
    // it sees the new pointer, so only one inside right now can hold the old.
    const uint64_t now = count_.load();
    if ((now & 1u) == 0) return;  // garbage is freed here
    retired_.emplace_back(now, std::move(garbage));
    reclaim();
}

void RenderEpoch::reclaim() {
    if (retired_.empty()) return;
    const uint64_t now = count_.load();
    size_t kept = 0;
    for (auto& item : retired_) {
        // The callback that was inside when this was retired has left once
        // the count moved on.
        if (item.first == now) retired_[kept++] = std::move(item);
    }
    retired_.resize(kept);
}

}  // namespace qln
