#pragma once

#include <stddef.h>
#include <stdint.h>

namespace aptx {

// Keeps the upper 16 bits of each packed little-endian 24-bit sample, sign included: no rounding,
// no dither, order unchanged. `pcm24` holds 3 * `samples` bytes.
void reduce_to_16(const uint8_t *pcm24, size_t samples, int16_t *pcm16);

} // namespace aptx
