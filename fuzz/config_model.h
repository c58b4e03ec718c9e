// What new_codec_stream must answer for the capabilities the configuration fuzzer makes: the
// plug-in's own reader decides, within the host's contract, which the fuzzer keeps to.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "aptx_capability.h"

namespace aptx_fuzz {

struct Expected {
    int32_t status;
    int32_t rate;
};

// The codec_config_len to hand on with `n` bytes that claim `len`: the contract asks for 11
// bytes from length 7 on, so a claim that the bytes cannot back is cut to what they are.
inline uint32_t contract_len(uint32_t len, size_t n) {
    return len >= aptx::kLenWithRate && n < 11 ? aptx::config_len_of(n) : len;
}

inline Expected expected_open(const uint8_t *bytes, uint32_t len) {
    const aptx::CapabilityReading r = aptx::read_capability(bytes, len);
    return r.verdict == aptx::Verdict::taken ? Expected{0, r.rate} : Expected{-1, 0};
}

} // namespace aptx_fuzz
