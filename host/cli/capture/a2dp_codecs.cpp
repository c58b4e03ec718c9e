#include "capture/a2dp_codecs.h"

#include <stdio.h>

#include "aptx_capability.h"
#include "capture/codec_names.h"
#include "capture/le_bytes.h"

namespace aptx_host {
namespace {

constexpr uint8_t kSbc = 0x00, kMpeg12 = 0x01, kAac = 0x02, kAtrac = 0x04;
constexpr uint8_t kVendor = aptx::kVendorSpecificCodec;
constexpr size_t kVendorHeader = 10; // up to the codec ID's last byte

// The lowest-numbered bit set among the `count` bits of `bits`, as an index into `rates`.
int32_t first_rate(uint32_t bits, const int32_t *rates, int count) {
    for (int i = 0; i < count; ++i) {
        if (bits & (1u << (count - 1 - i))) return rates[i];
    }
    return 0;
}

// The high nibble of its first byte, with aptX's bits; the lowest rate where it names several.
int32_t sbc_rate(const Capability &c) {
    if (c.size() < 5) return 0;
    for (const aptx::RateBit &r : aptx::kRates) {
        if (c[4] & r.bit) return r.hz;
    }
    return 0;
}

int32_t aac_rate(const Capability &c) { // twelve frequency bits after the object type
    static const int32_t rates[] = {8000,  11025, 12000, 16000, 22050, 24000,
                                    32000, 44100, 48000, 64000, 88200, 96000};
    return c.size() >= 7 ? first_rate(uint32_t(c[5]) << 4 | c[6] >> 4, rates, 12) : 0;
}

aptx::CapabilityReading aptx_reading(const Capability &c) {
    return aptx::read_capability_of(c.data(), c.size());
}

// As the plug-in reads it.
int32_t aptx_rate(const Capability &c) { return aptx_reading(c).rate; }

constexpr aptx::Variant kAptx = aptx::Variant::aptx, kAptxHd = aptx::Variant::aptx_hd;

// Vendors by their Bluetooth SIG company identifiers; each vendor codec's ID as BlueZ
// (profiles/audio/a2dp-codecs.h) and Android's Bluetooth stack (a2dp_vendor_*_constants.h, and
// Savitech's LHDC additions to it) send them.
constexpr uint32_t kQtil = 0x0000000A;     // Qualcomm Technologies International (once CSR)
constexpr uint32_t kSony = 0x0000012D;     // Sony Corporation
constexpr uint32_t kSavitech = 0x0000053A; // Savitech Corp.

constexpr A2dpCodec kCodecs[] = {
    {kSbc, 0, 0, "SBC", std::nullopt, sbc_rate},
    {kMpeg12, 0, 0, "MPEG-1,2 audio", std::nullopt, nullptr},
    {kAac, 0, 0, "AAC", std::nullopt, aac_rate},
    {kAtrac, 0, 0, "ATRAC", std::nullopt, nullptr},
    {kVendor, aptx::kVendorApt, 0x0001, "aptX", kAptx, aptx_rate},      // BlueZ, Android
    {kVendor, aptx::kVendorApt, 0x0002, "aptX HD", kAptxHd, aptx_rate}, // early aptX HD devices
    {kVendor, aptx::kVendorQualcomm, aptx::kQualcommAptxHd, "aptX HD", kAptxHd,
     aptx_rate}, // BlueZ, Android
    {kVendor, aptx::kVendorQualcomm, 0x00AD, "aptX Adaptive", std::nullopt, nullptr}, // Android
    {kVendor, kQtil, 0x0001, "FastStream", std::nullopt, nullptr},                    // BlueZ
    {kVendor, kQtil, 0x0002, "aptX LL", std::nullopt, nullptr},                       // BlueZ
    {kVendor, kSony, 0x00AA, "LDAC", std::nullopt, nullptr},     // BlueZ, Android
    {kVendor, kSavitech, 0x4C32, "LHDC", std::nullopt, nullptr}, // LHDC V2, Savitech's Android
    {kVendor, kSavitech, 0x4C33, "LHDC", std::nullopt, nullptr}, // LHDC V3 and V4
    {kVendor, kSavitech, 0x4C35, "LHDC", std::nullopt, nullptr}, // LHDC V5
};

} // namespace

const A2dpCodec *find_a2dp_codec(const Capability &c) {
    // What the plug-in takes is aptX whatever else its bytes say, such as APT's codec ID with
    // byte 9 filled at will by early devices, or a capability too short for a codec ID of two.
    const aptx::CapabilityReading aptx = aptx_reading(c);
    if (aptx.verdict == aptx::Verdict::taken) {
        for (const A2dpCodec &row : kCodecs) {
            if (row.variant == aptx.variant && row.vendor == le32(&c[4])) return &row;
        }
    }
    if (c.size() < 4 || (c[3] == kVendor && c.size() < kVendorHeader)) return nullptr;
    const uint32_t vendor = c[3] == kVendor ? le32(&c[4]) : 0;
    const uint16_t id = c[3] == kVendor ? le16(&c[8]) : 0;
    for (const A2dpCodec &row : kCodecs) {
        if (row.type == c[3] && row.vendor == vendor && row.id == id) return &row;
    }
    return nullptr;
}

std::string codec_name(const Capability &c) {
    if (const A2dpCodec *row = find_a2dp_codec(c)) return row->name;
    if (c.size() < 4) return "unknown";
    if (c[3] != kVendor) return "codec 0x" + hex_bytes({c[3]});
    if (c.size() < kVendorHeader) return "vendor codec";
    char text[48];
    snprintf(text, sizeof text, "vendor 0x%08x codec 0x%04x", le32(&c[4]), le16(&c[8]));
    return text;
}

std::optional<aptx::Variant> aptx_variant(const Capability &c) {
    const aptx::CapabilityReading aptx = aptx_reading(c);
    if (aptx.verdict != aptx::Verdict::taken) return std::nullopt;
    return aptx.variant;
}

bool aptx_cut_short(const Capability &c) {
    return aptx_reading(c).verdict == aptx::Verdict::cut_short;
}

int32_t configured_rate(const Capability &c) {
    const A2dpCodec *row = find_a2dp_codec(c);
    return row != nullptr && row->rate != nullptr ? row->rate(c) : 0;
}

} // namespace aptx_host
