// The two codec variants and what their bitstreams differ in.
#pragma once

#include <stdint.h>

namespace aptx {

enum class Variant : uint8_t { aptx, aptx_hd };

// Bytes in one codeword group, the smallest unit a decoder takes: two 16-bit words for aptX, two
// 24-bit words for aptX HD.
constexpr uint32_t group_bytes(Variant variant) { return variant == Variant::aptx_hd ? 6 : 4; }

// Every codeword group decodes to four stereo frames, aptX and aptX HD alike.
inline constexpr uint32_t kFramesPerGroup = 4;

// For callers that carry the variant as a flag.
constexpr Variant variant_of(bool hd) { return hd ? Variant::aptx_hd : Variant::aptx; }

} // namespace aptx
