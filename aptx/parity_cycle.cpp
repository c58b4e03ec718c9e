/*
 * Reads the 8-group parity cycle, with the variant given as a flag: one function finds the
 * position of a run's first group, the other the position that follows its last group.
 */
#include "parity_cycle.h"

namespace aptx {

std::optional<uint8_t> cycle_position(const uint8_t *data, uint32_t groups, bool hd) {
    const uint32_t group_bytes = hd ? 6 : 4;
    if (groups < kCycleGroups) return std::nullopt;
    const uint32_t cycles = groups >= 2 * kCycleGroups ? 2 : 1;
    int marked = -1;
    for (uint32_t cycle = 0; cycle < cycles; ++cycle) {
        int found = -1;
        for (uint32_t i = 0; i < kCycleGroups; ++i) {
            if (!group_parity(data + (cycle * kCycleGroups + i) * group_bytes, hd)) continue;
            if (found >= 0) return std::nullopt; // two marks in one cycle: damaged or not aptX
            found = int(i);
        }
        if (found < 0 || (marked >= 0 && found != marked)) return std::nullopt;
        marked = found;
    }
    // A mark at index 0 gives position 7, one at index 7 gives 0.
    return uint8_t((kCycleGroups - 1 - uint32_t(marked)) % kCycleGroups);
}

uint8_t position_after(const uint8_t *data, uint32_t groups, bool hd, uint8_t before) {
    const uint32_t group_bytes = hd ? 6 : 4;
    const uint32_t look = groups < kCycleGroups ? groups : kCycleGroups;
    for (uint32_t back = 0; back < look; ++back) {
        if (group_parity(data + (groups - 1 - back) * group_bytes, hd)) return uint8_t(back);
    }
    // No mark among the groups looked at: count on from `before`, so 6 and 3 groups give 1.
    return uint8_t((before + groups) % kCycleGroups);
}

} // namespace aptx
