// Which A2DP vendor codecs are aptX and aptX HD, and how their capability names the sampling
// rate. The plug-in decides what it takes from these, and the capture reader names streams by
// them, so the two cannot disagree.
#pragma once

#include <stdint.h>

#include <optional>

#include "variant.h"

namespace aptx {

inline constexpr uint8_t kVendorSpecificCodec = 0xFF;   // A2DP media codec type
inline constexpr uint32_t kVendorApt = 0x0000004F;      // aptX, and early aptX HD devices
inline constexpr uint32_t kVendorQualcomm = 0x000000D7; // aptX HD as real devices announce it

struct VendorCodec {
    uint32_t vendor;
    uint16_t codec_id;
    Variant variant;
};

inline constexpr VendorCodec kAptxCodecs[] = {
    {kVendorApt, 0x0001, Variant::aptx},
    {kVendorApt, 0x0002, Variant::aptx_hd},
    {kVendorQualcomm, 0x0024, Variant::aptx_hd},
};

// The variant of a vendor-specific codec, or nothing when it is neither aptX nor aptX HD.
constexpr std::optional<Variant> variant_of_codec(uint32_t vendor, uint16_t codec_id) {
    for (const VendorCodec &c : kAptxCodecs) {
        if (c.vendor == vendor && c.codec_id == codec_id) return c.variant;
    }
    return std::nullopt;
}

// The sampling rate named by the high nibble of capability byte 10, by fixed priority where a
// capability names several: 44.1 kHz, then 48, 32 and 16 kHz; 44.1 kHz where it names none.
constexpr int32_t sample_rate_from_bits(uint8_t frequency_byte) {
    if (frequency_byte & 0x20) return 44100;
    if (frequency_byte & 0x10) return 48000;
    if (frequency_byte & 0x40) return 32000;
    if (frequency_byte & 0x80) return 16000;
    return 44100;
}

} // namespace aptx
