#pragma once

#include <stdint.h>

#include "variant.h"

namespace aptx {

inline constexpr uint32_t kPcm24Bytes = 24576;  // decoder output room per payload
inline constexpr uint32_t kPcm16Samples = 8192; // kPcm24Bytes / 3
inline constexpr uint32_t kLeadingGroups = 23;  // groups the decoder withholds at the start
inline constexpr uint32_t kGroupOutputBytes = kFramesPerGroup * 2 * 3; // of 3-byte samples
inline constexpr uint32_t kLastLeadingBytes = 12; // the last withheld group still yields 2 frames

// How many of a payload's `groups` the decoder can take into the output room, given that it
// withholds at least the next `leading_left` groups. Feeding more would make the resynchronising
// decoder mistake the full buffer for lost sync.
constexpr uint32_t groups_that_fit(uint32_t groups, uint32_t leading_left) {
    const uint32_t room =
        leading_left == 0 ? kPcm24Bytes / kGroupOutputBytes
                          : leading_left + (kPcm24Bytes - kLastLeadingBytes) / kGroupOutputBytes;
    return groups < room ? groups : room;
}

} // namespace aptx
