#pragma once

#include <stdint.h>

#include <optional>

#include "variant.h"

namespace aptx {

// Every codeword group carries a parity bit: bit 13 of each channel's 16-bit word for aptX, bit 19
// of each 24-bit word for aptX HD, the two exclusive-ored. It is 1 for the group at position 7 of
// each 8-group cycle and 0 for all others, counting from the stream's first group.
inline constexpr uint32_t kCycleGroups = 8;

inline bool group_parity(const uint8_t *group, Variant variant) {
    // Words are sent high byte first: bit 13 is bit 5 of byte 0 and of byte 2; bit 19 is bit 3
    // of byte 0 and of byte 3.
    return variant == Variant::aptx_hd ? ((group[0] ^ group[3]) >> 3) & 1
                                       : ((group[0] ^ group[2]) >> 5) & 1;
}

// The cycle position of a payload's first group, when its first one or two cycles show it
// unambiguously: exactly one group of parity 1 in each. Pure; reads at most 16 groups.
std::optional<uint8_t> cycle_position(const uint8_t *data, uint32_t groups, Variant variant);

// How many of the first `groups` follow the cycle from `position` on: the index of the first
// group whose parity disagrees, or `groups`.
uint32_t groups_in_step(const uint8_t *data, uint32_t groups, Variant variant, uint8_t position);

// For a run that leaves the cycle at its first group: how many groups to leave out so that the
// next one is at `position` in a cycle that the groups after the damage show clearly (two cycles
// of them, or one right after the first group) and then keep to for up to three cycles. 0 when
// there is no such cycle.
uint32_t resume_in_step(const uint8_t *data, uint32_t groups, Variant variant, uint8_t position);

// The decoder's cycle position after it decoded `groups` in sync, read from the last parity-1
// group among them; without one, `before` moved on by `groups`.
uint8_t position_after(const uint8_t *data, uint32_t groups, Variant variant, uint8_t before);

} // namespace aptx
