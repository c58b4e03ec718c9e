/*
 * Finds the 8-group parity cycle in a run of codeword groups and tells where the run keeps to it.
 * One function locates the cycle from the bits alone and another measures how far a run agrees
 * with a known position; the search after damage uses the first to propose a resumption and the
 * second to check it. Nothing is kept between calls, so the caller carries the position along.
 */
#include "parity_cycle.h"

namespace aptx {

std::optional<uint8_t> cycle_position(const uint8_t *data, uint32_t groups, Variant variant) {
    const uint32_t bytes = group_bytes(variant);
    if (groups < kCycleGroups) return std::nullopt;
    const uint32_t cycles = groups >= 2 * kCycleGroups ? 2 : 1;
    int marked = -1;
    for (uint32_t cycle = 0; cycle < cycles; ++cycle) {
        int found = -1;
        for (uint32_t i = 0; i < kCycleGroups; ++i) {
            if (!group_parity(data + (cycle * kCycleGroups + i) * bytes, variant)) continue;
            if (found >= 0) return std::nullopt; // two marks in one cycle: damaged or not aptX
            found = int(i);
        }
        if (found < 0 || (marked >= 0 && found != marked)) return std::nullopt;
        marked = found;
    }
    // The mark sits at position 7, so a mark at index 2 puts the first group at position 5.
    return uint8_t((kCycleGroups - 1 - uint32_t(marked)) % kCycleGroups);
}

uint32_t groups_in_step(const uint8_t *data, uint32_t groups, Variant variant, uint8_t position) {
    const uint32_t bytes = group_bytes(variant);
    for (uint32_t i = 0; i < groups; ++i) {
        const bool marked = (position + i) % kCycleGroups == kCycleGroups - 1;
        if (group_parity(data + i * bytes, variant) != marked) return i;
    }
    return groups;
}

uint32_t resume_in_step(const uint8_t *data, uint32_t groups, Variant variant, uint8_t position) {
    const uint32_t bytes = group_bytes(variant);
    constexpr uint32_t kConfirm = 3 * kCycleGroups;
    for (uint32_t from = 1; from < groups; ++from) {
        // Past the first group, only two whole cycles count: garbage shows one by chance too often.
        if (from > 1 && groups - from < 2 * kCycleGroups) break;
        const std::optional<uint8_t> found =
            cycle_position(data + from * bytes, groups - from, variant);
        if (!found) continue;
        // Moves on to the next group at `position`: with 3 wanted and 6 found at `from`, (3 + 8 -
        // 6) % 8 leaves out 5 more groups.
        const uint32_t resume = from + (position + kCycleGroups - *found) % kCycleGroups;
        if (resume >= groups) return groups;
        // The rest must stay in step, as far as it goes up to three cycles, before it is trusted.
        const uint32_t rest = groups - resume;
        const uint32_t want = rest < kConfirm ? rest : kConfirm;
        if (groups_in_step(data + resume * bytes, want, variant, position) == want) return resume;
    }
    return 0;
}

uint8_t position_after(const uint8_t *data, uint32_t groups, Variant variant, uint8_t before) {
    const uint32_t bytes = group_bytes(variant);
    const uint32_t look = groups < kCycleGroups ? groups : kCycleGroups;
    for (uint32_t back = 0; back < look; ++back) {
        // `back` groups follow the mark, so a mark in the last group makes the next position 0.
        if (group_parity(data + (groups - 1 - back) * bytes, variant)) return uint8_t(back);
    }
    return uint8_t((before + groups) % kCycleGroups);
}

} // namespace aptx
