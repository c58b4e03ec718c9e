#include "codec_config.h"

namespace aptx {
namespace {

constexpr uint8_t kVendorSpecificCodec = 0xFF;
constexpr uint32_t kVendorApt = 0x0000004F;      // aptX, and early aptX HD devices
constexpr uint32_t kVendorQualcomm = 0x000000D7; // aptX HD as real devices announce it
constexpr uint8_t kAptCodecAptx = 1;
constexpr uint8_t kAptCodecAptxHd = 2;
constexpr uint16_t kQualcommCodecAptxHd = 0x0024;
constexpr uint32_t kBytesUpToFrequency = 7; // vendor-specific part up to and including byte 10

uint32_t read_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

int32_t sample_rate_from_bits(uint8_t frequency_byte) {
    if (frequency_byte & 0x20) return 44100;
    if (frequency_byte & 0x10) return 48000;
    if (frequency_byte & 0x40) return 32000;
    if (frequency_byte & 0x80) return 16000;
    return 44100;
}

std::optional<ParsedConfig> read_codec_config(const stream_config &config) {
    const uint8_t *bytes = config.codec_config;
    if (config.kind != 0 || bytes == nullptr) return std::nullopt;
    if (bytes[3] != kVendorSpecificCodec) return std::nullopt;

    const bool has_frequency = config.codec_config_len >= kBytesUpToFrequency;
    Variant variant;
    switch (read_le32(bytes + 4)) {
    case kVendorApt:
        if (bytes[8] == kAptCodecAptx) {
            variant = Variant::aptx;
        } else if (bytes[8] == kAptCodecAptxHd) {
            variant = Variant::aptx_hd;
        } else {
            return std::nullopt;
        }
        break;
    case kVendorQualcomm:
        // The codec ID's high byte (byte 9) is only known to be there when byte 10 is.
        if (!has_frequency || (bytes[8] | bytes[9] << 8) != kQualcommCodecAptxHd) {
            return std::nullopt;
        }
        variant = Variant::aptx_hd;
        break;
    default:
        return std::nullopt;
    }
    return ParsedConfig{variant, has_frequency ? sample_rate_from_bits(bytes[10]) : 44100};
}

} // namespace aptx
