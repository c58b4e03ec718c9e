#include "codec_config.h"

namespace aptx {
namespace {

constexpr uint32_t kBytesUpToFrequency = 7; // vendor-specific part up to and including byte 10

uint32_t read_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

std::optional<ParsedConfig> read_codec_config(const stream_config &config) {
    const uint8_t *bytes = config.codec_config;
    if (config.kind != 0 || bytes == nullptr) return std::nullopt;
    if (bytes[3] != kVendorSpecificCodec) return std::nullopt;

    const bool has_frequency = config.codec_config_len >= kBytesUpToFrequency;
    const uint32_t vendor = read_le32(bytes + 4);
    uint16_t codec_id = bytes[8];
    if (vendor != kVendorApt) {
        // The codec ID's high byte (byte 9) is only known to be there when byte 10 is; APT's own
        // IDs are told apart by byte 8 alone, as early devices fill byte 9 at will.
        if (!has_frequency) return std::nullopt;
        codec_id = uint16_t(bytes[8] | bytes[9] << 8);
    }
    const std::optional<Variant> variant = variant_of_codec(vendor, codec_id);
    if (!variant) return std::nullopt;
    return ParsedConfig{*variant, has_frequency ? sample_rate_from_bits(bytes[10]) : 44100};
}

} // namespace aptx
