#pragma once

#include <stdint.h>

#include <optional>

#include "aptx_capability.h"
#include "aptx_plugin.h"
#include "variant.h"

namespace aptx {

struct ParsedConfig {
    Variant variant;
    int32_t sample_rate; // Hz
};

// Decides whether `config` describes a stream this plug-in takes, and which. Pure: no allocation,
// no side effects, and no byte read beyond what the host's contract guarantees.
std::optional<ParsedConfig> read_codec_config(const stream_config &config);

} // namespace aptx
