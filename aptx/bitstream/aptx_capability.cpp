#include "aptx_capability.h"

namespace aptx {
namespace {

uint32_t read_le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

CapabilityReading taken(Variant variant, const uint8_t *bytes, bool has_rate) {
    return {Verdict::taken, variant, has_rate ? rate_from_bits(bytes[10]) : kDefaultRate};
}

} // namespace

CapabilityReading read_capability(const uint8_t *bytes, uint32_t codec_config_len) {
    if (bytes == nullptr || bytes[3] != kVendorSpecificCodec) return {};
    const bool has_rate = codec_config_len >= kLenWithRate;
    const uint32_t vendor = read_le32(bytes + 4);
    if (vendor == kVendorApt) {
        // APT's own IDs are told apart by byte 8 alone: early devices fill byte 9 at will.
        if (bytes[8] == 1) return taken(Variant::aptx, bytes, has_rate);
        if (bytes[8] == 2) return taken(Variant::aptx_hd, bytes, has_rate);
        return {};
    }
    if (vendor != kVendorQualcomm || bytes[8] != (kQualcommAptxHd & 0xff)) return {};
    // Byte 9 is only known to be there when byte 10 is.
    if (!has_rate) return {Verdict::cut_short};
    if (bytes[9] != kQualcommAptxHd >> 8) return {};
    return taken(Variant::aptx_hd, bytes, has_rate);
}

CapabilityReading read_capability_of(const uint8_t *bytes, size_t size) {
    if (size < kCapabilityBytes) return {};
    return read_capability(bytes, config_len_of(size));
}

} // namespace aptx
