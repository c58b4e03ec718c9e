/*
 * Scores data by the distance between neighbouring parity marks, ignoring a partial group at the
 * end.
 */
#include "capture/cycle_share.h"

#include "parity_cycle.h"
#include "variant.h"

namespace aptx_host {

double cycle_share(const uint8_t *data, size_t size, bool hd) {
    const aptx::Variant variant = aptx::variant_of(hd);
    const size_t bytes = aptx::group_bytes(variant), groups = size / bytes;
    if (groups == 0) return 0;
    size_t in_cycle = 0;
    size_t last_mark = SIZE_MAX;
    for (size_t i = 0; i < groups; ++i) {
        if (!aptx::group_parity(data + i * bytes, variant)) continue;
        // With 24 groups and marks at 7, 15 and 23, two gaps of 8 count 16, giving 16/24.
        if (last_mark != SIZE_MAX && i - last_mark == aptx::kCycleGroups)
            in_cycle += aptx::kCycleGroups;
        last_mark = i;
    }
    return double(in_cycle) / double(groups);
}

} // namespace aptx_host
