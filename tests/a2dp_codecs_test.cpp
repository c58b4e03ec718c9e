// The A2DP codec table: each codec's name, whether the plug-in decodes it, and the rate its
// configuration names, from capabilities as devices send them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/a2dp_codecs.h"

namespace {

using aptx::Variant;
using aptx_host::Capability;

// Feeds hand-written capability bytes to the codec lookups and compares the answers with written
// expectations. One test takes whole capabilities through the name, variant and rate lookups,
// another builds vendor capabilities from published identifiers, and the last inspects the row a
// lookup returns. The codec type sits at index 3; for type 0xff a vendor ID follows at 4 to 7 and
// a codec ID at 8 and 9, low byte first. The tests share only constant data, so their order does
// not matter.
struct CodecCase {
    const char *what;
    Capability capability;
    std::string name;
    // Empty where the plug-in does not decode the codec, even if its name is known, as for LDAC.
    std::optional<Variant> variant;
    // A zero does not mean that the bytes hold nothing like a rate: aptX LL's row carries the 0x22
    // that gives 44100 for aptX HD, and still expects 0.
    int32_t rate; // 0: none read
};

// In the aptX and aptX HD rows the high half of the byte after the codec ID picks the rate: 0x12
// gives 48000, 0x22 gives 44100, 0x82 gives 16000. AAC's twelve frequency bits are byte 5 and the
// high half of byte 6, so 48 kHz, the ninth, is 0x80 of byte 6, and 44.1 kHz, the eighth, is 0x01
// of byte 5.
const CodecCase kCases[] = {
    {"SBC at 44.1 kHz",
     {0x07, 0x06, 0x00, 0x00,  // media codec category, length, audio, SBC
      0x21, 0x15, 0x02, 0x35}, // 44.1 kHz (bit 5) joint stereo; blocks, bands, bitpool
     "SBC",
     std::nullopt,
     44100},
    {"SBC at 48 kHz", {0x07, 0x06, 0x00, 0x00, 0x11, 0x15, 0x02, 0x35}, "SBC", std::nullopt, 48000},
    {"SBC naming no rate",
     {0x07, 0x06, 0x00, 0x00, 0x01, 0x15, 0x02, 0x35},
     "SBC",
     std::nullopt,
     0},
    {"AAC at 48 kHz",
     {0x07, 0x08, 0x00, 0x02, // AAC
      0x80, 0x00, 0x8c,       // MPEG-2 LC; 48 kHz, the ninth of twelve frequency bits; stereo
      0x84, 0xe2, 0x00},
     "AAC",
     std::nullopt,
     48000},
    {"AAC at 44.1 kHz",
     {0x07, 0x08, 0x00, 0x02, 0x80, 0x01, 0x0c, 0x84, 0xe2, 0x00},
     "AAC",
     std::nullopt,
     44100},
    {"aptX at 48 kHz",
     {0x07, 0x09, 0x00, 0xff, // vendor-specific
      0x4f, 0x00, 0x00, 0x00, // APT
      0x01, 0x00,             // aptX
      0x12},                  // 48 kHz, stereo
     "aptX",
     Variant::aptx,
     48000},
    {"aptX HD, APT's IDs",
     {0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x02, 0x00, 0x22},
     "aptX HD",
     Variant::aptx_hd,
     44100},
    {"aptX HD, Qualcomm's IDs, 16 kHz",
     {0x07, 0x0d, 0x00, 0xff, 0xd7, 0, 0, 0, 0x24, 0x00, 0x82, 0, 0, 0, 0},
     "aptX HD",
     Variant::aptx_hd,
     16000},
    {"aptX with no rate byte: 44.1 kHz as the plug-in reads it",
     {0x07, 0x08, 0x00, 0xff, 0x4f, 0, 0, 0, 0x01, 0x00},
     "aptX",
     Variant::aptx,
     44100},
    {"aptX LL is not decoded",
     {0x07, 0x0a, 0x00, 0xff, 0x0a, 0, 0, 0, 0x02, 0x00, 0x22, 0},
     "aptX LL",
     std::nullopt,
     0},
    {"Qualcomm's vendor ID with aptX LL's codec ID is no codec we know",
     {0x07, 0x0a, 0x00, 0xff, 0xd7, 0, 0, 0, 0x02, 0x00, 0x22, 0},
     "vendor 0x000000d7 codec 0x0002",
     std::nullopt,
     0},
    {"LDAC",
     {0x07, 0x0a, 0x00, 0xff, 0x2d, 0x01, 0, 0, 0xaa, 0x00, 0x3c, 0x07},
     "LDAC",
     std::nullopt,
     0},
    {"an unknown vendor codec",
     {0x07, 0x09, 0x00, 0xff, 0x34, 0x12, 0, 0, 0x01, 0x00, 0x22},
     "vendor 0x00001234 codec 0x0001",
     std::nullopt,
     0},
    {"APT's IDs with byte 9 set, as the plug-in takes them",
     {0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x02, 0x01, 0x22},
     "aptX HD",
     Variant::aptx_hd,
     44100},
    {"APT's vendor with an ID of neither",
     {0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x03, 0x00, 0x22},
     "vendor 0x0000004f codec 0x0003",
     std::nullopt,
     0},
    {"a vendor codec cut short",
     {0x07, 0x05, 0x00, 0xff, 0x4f, 0, 0},
     "vendor codec",
     std::nullopt,
     0},
    {"an unlisted codec type", {0x07, 0x06, 0x00, 0x05, 0, 0}, "codec 0x05", std::nullopt, 0},
    {"too short for a codec type", {0x07, 0x02, 0x00}, "unknown", std::nullopt, 0},
};

TEST(A2dpCodecs, NamesEachCodecAndReadsItsRate) {
    for (const CodecCase &c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(aptx_host::codec_name(c.capability), c.name);
        EXPECT_EQ(aptx_host::aptx_variant(c.capability), c.variant);
        EXPECT_EQ(aptx_host::configured_rate(c.capability), c.rate);
    }
}

// Each vendor codec against where its numbers come from: the vendor's Bluetooth SIG company
// identifier, and the codec ID that BlueZ (profiles/audio/a2dp-codecs.h) or Android's Bluetooth
// stack (a2dp_vendor_*_constants.h; LHDC in Savitech's additions to it) uses.
TEST(A2dpCodecs, NamesEveryVendorCodecByItsPublishedIds) {
    const struct {
        uint32_t vendor; // company identifier
        uint16_t codec;
        const char *name, *source;
    } rows[] = {
        {0x0000004F, 0x0001, "aptX", "APT Licensing Ltd.; BlueZ APTX_CODEC_ID, Android"},
        {0x000000D7, 0x0024, "aptX HD", "Qualcomm Technologies, Inc.; BlueZ APTX_HD_CODEC_ID"},
        {0x000000D7, 0x00AD, "aptX Adaptive", "Qualcomm Technologies, Inc.; Android"},
        {0x0000000A, 0x0001, "FastStream",
         "Qualcomm Technologies Intl.; BlueZ FASTSTREAM_CODEC_ID"},
        {0x0000000A, 0x0002, "aptX LL", "Qualcomm Technologies Intl.; BlueZ APTX_LL_CODEC_ID"},
        {0x0000012D, 0x00AA, "LDAC", "Sony Corporation; BlueZ LDAC_CODEC_ID, Android"},
        {0x0000053A, 0x4C32, "LHDC", "Savitech Corp.; A2DP_LHDCV2_CODEC_ID"},
        {0x0000053A, 0x4C33, "LHDC", "Savitech Corp.; A2DP_LHDCV3_CODEC_ID"},
        {0x0000053A, 0x4C35, "LHDC", "Savitech Corp.; A2DP_LHDCV5_CODEC_ID"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.source);
        // Splits both IDs low byte first: LDAC's vendor 0x0000012D becomes 2d 01 00 00 and its
        // codec 0x00AA becomes aa 00. The length 0x08 ends with the codec ID and no configuration
        // follows, so the name has to come from the IDs alone.
        const Capability c = {0x07,
                              0x08,
                              0x00,
                              0xff, // media codec, length, audio, vendor
                              uint8_t(r.vendor),
                              uint8_t(r.vendor >> 8),
                              uint8_t(r.vendor >> 16),
                              uint8_t(r.vendor >> 24),
                              uint8_t(r.codec),
                              uint8_t(r.codec >> 8)};
        EXPECT_EQ(aptx_host::codec_name(c), r.name);
    }
}

// Having no row is not having no name: codec_name still gives "codec 0x05" and "vendor codec" for
// the first two inputs.
TEST(A2dpCodecs, FindsNoRowForWhatItDoesNotKnow) {
    EXPECT_EQ(aptx_host::find_a2dp_codec({0x07, 0x06, 0x00, 0x05, 0, 0}), nullptr);
    // Only three of the four vendor bytes are here, so there is no whole ID to match.
    EXPECT_EQ(aptx_host::find_a2dp_codec({0x07, 0x05, 0x00, 0xff, 0x4f, 0, 0}), nullptr);
    const aptx_host::A2dpCodec *hd =
        aptx_host::find_a2dp_codec({0x07, 0x09, 0x00, 0xff, 0x4f, 0, 0, 0, 0x02, 0x00, 0x22});
    ASSERT_NE(hd, nullptr);
    // aptX HD is known under two vendor IDs; this checks that the row is the one for APT's, not
    // Qualcomm's 0xd7 with codec 0x0024.
    EXPECT_EQ(hd->vendor, 0x4fu);
    EXPECT_EQ(hd->id, 0x0002);
}

} // namespace
