#pragma once

#include <stdint.h>

#include <optional>

#include "aptx_plugin.h"

namespace aptx {

enum class Variant : uint8_t { aptx, aptx_hd };

struct ParsedConfig {
    Variant variant;
    int32_t sample_rate; // Hz
};

// Decides whether `config` describes a stream this plug-in takes, and which. Pure: no allocation,
// no side effects, and no byte read beyond what the host's contract guarantees.
std::optional<ParsedConfig> read_codec_config(const stream_config &config);

// The sampling rate named by the high nibble of capability byte 10, by fixed priority.
int32_t sample_rate_from_bits(uint8_t frequency_byte);

} // namespace aptx
