// What an A2DP media codec capability says of an aptX or aptX HD stream: the variant and the
// sampling rate. The plug-in decides by it what it takes, and aptx-decode and the fuzz model read
// capabilities with it too, so that none of them takes a capability that another refuses.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "variant.h"

namespace aptx {

inline constexpr uint8_t kVendorSpecificCodec = 0xFF;   // A2DP media codec type
inline constexpr uint32_t kVendorApt = 0x0000004F;      // aptX, and early aptX HD devices
inline constexpr uint32_t kVendorQualcomm = 0x000000D7; // aptX HD as real devices announce it
inline constexpr uint16_t kQualcommAptxHd = 0x0024;     // its codec ID there

// Bytes that every capability handed to the plug-in holds: up to the codec ID's low byte.
inline constexpr size_t kCapabilityBytes = 9;
// From this codec_config_len on, the capability also holds bytes 9 and 10 (11 bytes in all):
// the codec ID's high byte and the rate bits.
inline constexpr uint32_t kLenWithRate = 7;

// Each rate, as A2DP lists them, with the bit that names it in the high nibble of byte 10.
struct RateBit {
    int32_t hz;
    uint8_t bit;
};
inline constexpr RateBit kRates[] = {{16000, 0x80}, {32000, 0x40}, {44100, 0x20}, {48000, 0x10}};
// Where a capability names none: the rate every aptX sink takes.
inline constexpr int32_t kDefaultRate = 44100;

constexpr bool is_rate(int32_t hz) {
    for (const RateBit &r : kRates) {
        if (r.hz == hz) return true;
    }
    return false;
}

// The bit of byte 10 that names `hz`, 0 for a rate not in kRates.
constexpr uint8_t rate_bit(int32_t hz) {
    for (const RateBit &r : kRates) {
        if (r.hz == hz) return r.bit;
    }
    return 0;
}

// The rate that byte 10 names, by fixed priority where it names several: 44.1 kHz, then 48, 32
// and 16 kHz; kDefaultRate where it names none.
constexpr int32_t rate_from_bits(uint8_t frequency_byte) {
    constexpr int32_t kPriority[] = {44100, 48000, 32000, 16000};
    for (const int32_t hz : kPriority) {
        if (frequency_byte & rate_bit(hz)) return hz;
    }
    return kDefaultRate;
}

// The codec_config_len that the host gives for a capability of `bytes` bytes: the length of the
// vendor-specific part, from byte 4 on.
constexpr uint32_t config_len_of(size_t bytes) {
    return bytes < 4 ? 0 : bytes - 4 > 0xffffffffu ? 0xffffffffu : uint32_t(bytes - 4);
}

enum class Verdict : uint8_t {
    taken,     // aptX or aptX HD: `variant` at `rate`
    not_aptx,  // another codec, another vendor's, or not a vendor-specific codec at all
    cut_short, // Qualcomm's aptX HD, but too short for the codec ID's high byte to be read
};

struct CapabilityReading {
    Verdict verdict = Verdict::not_aptx;
    Variant variant = Variant::aptx; // when taken
    int32_t rate = 0;                // Hz, when taken
};

// `bytes` holds kCapabilityBytes, and 11 bytes when `codec_config_len` is kLenWithRate or more:
// the host's contract. Reads nothing past that; null is no capability.
CapabilityReading read_capability(const uint8_t *bytes, uint32_t codec_config_len);

// The same for a capability of exactly `size` bytes, as the host hands it on: shorter than
// kCapabilityBytes, it is none.
CapabilityReading read_capability_of(const uint8_t *bytes, size_t size);

} // namespace aptx
