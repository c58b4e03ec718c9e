/*
 * Checks how a codec capability, given as raw bytes with a length and a kind, becomes a codec
 * variant and a sample rate, or is refused. One table of cases drives three tests (the parser
 * called directly, a real stream opening, and a probe), so all three must agree row by row.
 * Accepted rows are opened and closed again, while refusals and probes must hand back nothing but
 * a status. The remaining tests cover missing configurations, contexts close to the probe value,
 * closing null, and the plug-in's information record.
 */
#include <gtest/gtest.h>

#include <vector>

#include "aptx_plugin.h"
#include "codec_config.h"

namespace {

using aptx::Variant;

// aptX capability with byte 8 (codec ID low byte) and byte 10 (frequency | channel mode) to fill.
std::vector<uint8_t> apt(uint8_t codec_id, uint8_t frequency) {
    // The array holds 11 bytes, and a full-length row passes 7, which leaves out the first four: 4
    // + 7 = 11.
    return {
        0x07,      0x09, 0x00, 0xff, // media codec category, length, audio, vendor-specific codec
        0x4f,      0x00, 0x00, 0x00, // vendor ID 0x0000004F, little-endian
        codec_id,  0x00,             // vendor codec ID, low byte first
        frequency,                   // sampling-frequency bits (high nibble), channel mode (low)
    };
}

// aptX HD as real devices announce it: vendor 0x000000D7, codec ID 0x0024.
std::vector<uint8_t> qualcomm(uint8_t id_low, uint8_t id_high, uint8_t frequency) {
    // The array holds 15 bytes: the length byte counts what follows it (15 - 2 = 13), while the
    // rows that pass 11 leave out the first four bytes.
    return {
        0x07,      0x0d,
        0x00,      0xff, // media codec category, length 13, audio, vendor-specific codec
        0xd7,      0x00,
        0x00,      0x00,    // vendor ID 0x000000D7
        id_low,    id_high, // vendor codec ID 0x0024 when 0x24, 0x00
        frequency,          // sampling-frequency bits, channel mode
        0x00,      0x00,
        0x00,      0x00, // reserved
    };
}

// Takes the vector by value, so the caller's bytes stay as they were. The index is not checked and
// must lie inside the vector.
std::vector<uint8_t> with(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    bytes[at] = value;
    return bytes;
}

constexpr int kRejected = APTX_STATUS_NOT_TAKEN;

// One row of input and expected outcome. The variant and rate are compared only when the status is
// accepted, so refused rows leave them empty.
struct ConfigCase {
    const char *what;
    std::vector<uint8_t> bytes;
    // Passed on as it stands, independent of bytes.size(), so a row can claim 0 or 0xffffffff over
    // the same 11 bytes.
    uint32_t len;
    int32_t kind;
    int32_t status;
    Variant variant;
    int32_t rate;
};

// When several frequency bits are set, the order of preference is 44.1, 48, 32, then 16 kHz, which
// is not the order of the bits: 0xd0 sets 0x80, 0x40 and 0x10 and gives 48000. With no bit set, or
// a length too short to reach byte 10, the rate falls back to 44100. A length of 6 is still
// accepted under vendor 0x4F but refused under 0xD7.
const std::vector<ConfigCase> kConfigs = {
    {"44.1 kHz", apt(1, 0x20), 7, 0, 0, Variant::aptx, 44100},
    {"48 kHz", apt(1, 0x10), 7, 0, 0, Variant::aptx, 48000},
    {"32 kHz", apt(1, 0x40), 7, 0, 0, Variant::aptx, 32000},
    {"16 kHz", apt(1, 0x80), 7, 0, 0, Variant::aptx, 16000},
    {"no frequency bit", apt(1, 0x00), 7, 0, 0, Variant::aptx, 44100},
    {"channel mode only", apt(1, 0x02), 7, 0, 0, Variant::aptx, 44100},
    {"44.1 wins over 48", apt(1, 0x30), 7, 0, 0, Variant::aptx, 44100},
    {"44.1 wins over all", apt(1, 0xf2), 7, 0, 0, Variant::aptx, 44100},
    {"48 wins over 32", apt(1, 0x50), 7, 0, 0, Variant::aptx, 48000},
    {"48 wins over 32 and 16", apt(1, 0xd0), 7, 0, 0, Variant::aptx, 48000},
    {"32 wins over 16", apt(1, 0xc0), 7, 0, 0, Variant::aptx, 32000},
    {"byte 10 unread below length 7", apt(1, 0x10), 6, 0, 0, Variant::aptx, 44100},
    {"length 0", apt(1, 0x10), 0, 0, 0, Variant::aptx, 44100},
    {"length compared unsigned", apt(1, 0x40), 0xffffffff, 0, 0, Variant::aptx, 32000},
    {"aptX HD, old IDs", apt(2, 0x10), 7, 0, 0, Variant::aptx_hd, 48000},
    {"aptX HD, byte 9 not examined", with(apt(2, 0x10), 9, 0x01), 7, 0, 0, Variant::aptx_hd, 48000},
    {"aptX, byte 9 not examined", with(apt(1, 0x20), 9, 0xff), 7, 0, 0, Variant::aptx, 44100},
    {"codec ID 0", apt(0, 0x20), 7, 0, kRejected, {}, 0},
    {"codec ID 3", apt(3, 0x20), 7, 0, kRejected, {}, 0},
    {"codec ID 0x24 under vendor 0x4F", apt(0x24, 0x20), 7, 0, kRejected, {}, 0},
    {"not a vendor codec", with(apt(1, 0x20), 3, 0x00), 7, 0, kRejected, {}, 0},
    {"vendor byte 4", with(apt(1, 0x20), 4, 0x4e), 7, 0, kRejected, {}, 0},
    {"vendor byte 5", with(apt(1, 0x20), 5, 0x01), 7, 0, kRejected, {}, 0},
    {"vendor byte 6", with(apt(1, 0x20), 6, 0x01), 7, 0, kRejected, {}, 0},
    {"vendor byte 7 (high byte set)", with(apt(1, 0x20), 7, 0x01), 7, 0, kRejected, {}, 0},
    {"kind 1", apt(1, 0x20), 7, 1, kRejected, {}, 0},
    {"kind -1", apt(1, 0x20), 7, -1, kRejected, {}, 0},
    {"aptX HD, standard IDs, 48 kHz", qualcomm(0x24, 0x00, 0x12), 11, 0, 0, Variant::aptx_hd,
     48000},
    {"aptX HD, standard IDs, 44.1 kHz", qualcomm(0x24, 0x00, 0x22), 7, 0, 0, Variant::aptx_hd,
     44100},
    {"aptX HD, standard IDs, priority", qualcomm(0x24, 0x00, 0xc2), 11, 0, 0, Variant::aptx_hd,
     32000},
    {"standard IDs, codec ID high byte", qualcomm(0x24, 0x01, 0x22), 11, 0, kRejected, {}, 0},
    {"standard vendor, aptX codec ID", qualcomm(0x01, 0x00, 0x22), 11, 0, kRejected, {}, 0},
    {"standard vendor, old HD codec ID", qualcomm(0x02, 0x00, 0x22), 11, 0, kRejected, {}, 0},
    {"standard IDs, codec ID not readable", qualcomm(0x24, 0x00, 0x22), 6, 0, kRejected, {}, 0},
    {"vendor 0xD7 with high byte set",
     with(qualcomm(0x24, 0x00, 0x22), 7, 0x01),
     11,
     0,
     kRejected,
     {},
     0},
};

// The result borrows the row's bytes, so the row must outlive it; the rows of kConfigs live as
// long as the program.
stream_config config_of(const ConfigCase &c) { return {c.kind, c.bytes.data(), c.len}; }

// Serves both refusals and answered probes: neither may leave a stream behind, so callers have
// nothing to close.
void expect_all_zero_but_status(const stream_open_result &r, int32_t status) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.sample_rate, 0);
    EXPECT_EQ(r.channels, 0);
    EXPECT_EQ(r.reserved, 0);
    EXPECT_EQ(r.decode, nullptr);
    EXPECT_EQ(r.deinit, nullptr);
    EXPECT_EQ(r.stream, nullptr);
}

TEST(CodecConfig, ReadsVariantAndRateFromCapability) {
    for (const ConfigCase &c : kConfigs) {
        SCOPED_TRACE(c.what);
        const auto parsed = aptx::read_codec_config(config_of(c));
        ASSERT_EQ(parsed.has_value(), c.status == APTX_STATUS_ACCEPTED);
        // A refused row has no parsed value to dereference.
        if (!parsed) continue;
        EXPECT_EQ(parsed->variant, c.variant);
        EXPECT_EQ(parsed->sample_rate, c.rate);
    }
}

TEST(CodecConfig, OpenReportsWhatTheCapabilityNames) {
    // Its address gives a context that is neither null nor the probe value, so accepted rows
    // really open.
    int host_context = 0;
    for (const ConfigCase &c : kConfigs) {
        SCOPED_TRACE(c.what);
        const stream_config config = config_of(c);
        const stream_open_result r = new_codec_stream(&host_context, &config);
        if (c.status != APTX_STATUS_ACCEPTED) {
            expect_all_zero_but_status(r, c.status);
            continue;
        }
        EXPECT_EQ(r.status, APTX_STATUS_ACCEPTED);
        EXPECT_EQ(r.sample_rate, c.rate);
        // Two channels are expected whatever the channel-mode bits say: the rows include low
        // nibbles of 0 and 2.
        EXPECT_EQ(r.channels, 2);
        EXPECT_EQ(r.reserved, 0);
        EXPECT_EQ(r.decode, &codec_decode);
        EXPECT_EQ(r.deinit, &codec_deinit);
        ASSERT_NE(r.stream, nullptr);
        // Closes through the returned pointer, as a host would; otherwise each accepted row would
        // leave its stream open.
        r.deinit(r.stream);
    }
}

TEST(CodecConfig, ProbeAnswersWithoutOpening) {
    for (const ConfigCase &c : kConfigs) {
        SCOPED_TRACE(c.what);
        const stream_config config = config_of(c);
        // A refused configuration is refused on a probe too: it is read before the answer.
        expect_all_zero_but_status(new_codec_stream(APTX_PROBE_CONTEXT, &config), c.status);
    }
}

TEST(CodecConfig, RejectsMissingConfiguration) {
    int host_context = 0;
    expect_all_zero_but_status(new_codec_stream(&host_context, nullptr), kRejected);
    expect_all_zero_but_status(new_codec_stream(APTX_PROBE_CONTEXT, nullptr), kRejected);
    // Kind 0 and length 7 would be accepted with real bytes, so the null pointer alone causes the
    // refusal.
    const stream_config no_bytes{0, nullptr, 7};
    expect_all_zero_but_status(new_codec_stream(&host_context, &no_bytes), kRejected);
    expect_all_zero_but_status(new_codec_stream(APTX_PROBE_CONTEXT, &no_bytes), kRejected);
}

TEST(CodecConfig, OnlyTheAllOnesContextIsAProbe) {
    const std::vector<uint8_t> bytes = apt(1, 0x10);
    const stream_config config{0, bytes.data(), 7};
    // Near misses of the all-ones value: null, only the low 32 bits set (on a 64-bit platform),
    // and every bit but the lowest. Each must open a real stream.
    void *const not_probes[] = {nullptr, reinterpret_cast<void *>(uintptr_t(0xffffffffu)),
                                reinterpret_cast<void *>(~uintptr_t(1))};
    for (void *context : not_probes) {
        const stream_open_result r = new_codec_stream(context, &config);
        EXPECT_EQ(r.status, APTX_STATUS_ACCEPTED);
        EXPECT_EQ(r.sample_rate, 48000);
        ASSERT_NE(r.stream, nullptr);
        codec_deinit(r.stream);
    }
}

TEST(CodecConfig, DeinitOfNullDoesNothing) { codec_deinit(nullptr); }

TEST(PluginInfo, ReturnsTheSameConstantRecord) {
    const codec_info first = init();
    const codec_info second = init();
    EXPECT_EQ(first.info_value, 1);
    EXPECT_STREQ(first.name, "aptX");
    // Compares the pointers, not the text, so both calls must return the same string storage.
    EXPECT_EQ(first.name, second.name);
    EXPECT_EQ(second.info_value, 1);
}

} // namespace
