/*
 * Turns a stream configuration into variant and rate: `kind` must be 0, then the capability
 * reader's verdict decides.
 */
#include "codec_config.h"

namespace aptx {

std::optional<ParsedConfig> read_codec_config(const stream_config &config) {
    if (config.kind != 0) return std::nullopt;
    const CapabilityReading r = read_capability(config.codec_config, config.codec_config_len);
    if (r.verdict != Verdict::taken) return std::nullopt;
    return ParsedConfig{r.variant, r.rate};
}

} // namespace aptx
