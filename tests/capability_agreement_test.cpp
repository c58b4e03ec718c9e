// One A2DP capability, as every part of the project reads it: the reader in the bitstream library,
// the plug-in through its C interface, aptx-decode's codec table and its --config, and the
// configuration fuzzer's model. Each row's answer is worked out by hand from how a capability is
// read (codec type 0xFF; vendor 0x4F with byte 8 of 1 or 2, or vendor 0xD7 with codec ID 0x0024
// read from bytes 8 and 9; the rate from byte 10's high nibble, 44.1 kHz first, then 48, 32 and
// 16; bytes 9 and 10 only from 11 bytes on), so that the readers answer it, not only each other.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "aptx_capability.h"
#include "aptx_plugin.h"
#include "capability.h"
#include "capture/a2dp_codecs.h"
#include "capture/codec_names.h"
#include "config_model.h"
#include "options.h"

namespace {

using aptx::Variant;
using aptx::Verdict;
using Bytes = std::vector<uint8_t>;

// APT's own IDs: aptX with codec 1, early aptX HD devices with 2.
Bytes apt(uint8_t codec, uint8_t frequency) {
    return {
        0x07,      0x09, 0x00, 0xff, // media codec category, length 9, audio, vendor-specific codec
        0x4f,      0x00, 0x00, 0x00, // vendor ID 0x0000004F
        codec,     0x00,             // vendor codec ID
        frequency,                   // sampling-frequency bits (high nibble), channel mode (low)
    };
}

// aptX HD as real devices announce it.
Bytes qualcomm(uint8_t frequency) {
    return {
        0x07,      0x0d,
        0x00,      0xff, // media codec category, length 13, audio, vendor-specific codec
        0xd7,      0x00,
        0x00,      0x00, // vendor ID 0x000000D7
        0x24,      0x00, // vendor codec ID 0x0024
        frequency,       // sampling-frequency bits, channel mode
        0x00,      0x00,
        0x00,      0x00, // reserved
    };
}

Bytes with(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}

Bytes cut(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

struct Row {
    const char *what;
    Bytes bytes;
    Verdict verdict;
    Variant variant = Variant::aptx; // where taken
    int32_t rate = 0;                // where taken
};

constexpr Variant kAptx = Variant::aptx, kHd = Variant::aptx_hd;
constexpr Verdict kTaken = Verdict::taken, kNot = Verdict::not_aptx, kShort = Verdict::cut_short;

const Row kRows[] = {
    {"aptX at 44.1 kHz, stereo", apt(1, 0x22), kTaken, kAptx, 44100},
    {"aptX at 48 kHz", apt(1, 0x12), kTaken, kAptx, 48000},
    {"aptX at 32 kHz", apt(1, 0x42), kTaken, kAptx, 32000},
    {"aptX at 16 kHz", apt(1, 0x82), kTaken, kAptx, 16000},
    {"aptX HD, APT's IDs, 48 kHz", apt(2, 0x12), kTaken, kHd, 48000},
    {"aptX HD at 16 kHz", qualcomm(0x82), kTaken, kHd, 16000},
    {"aptX HD at 32 kHz", qualcomm(0x42), kTaken, kHd, 32000},
    {"aptX HD at 44.1 kHz", qualcomm(0x22), kTaken, kHd, 44100},
    {"aptX HD at 48 kHz", qualcomm(0x12), kTaken, kHd, 48000},
    {"44.1 and 48 kHz: 44.1 first", apt(1, 0x30), kTaken, kAptx, 44100},
    {"every rate and channel bit: 44.1 kHz", qualcomm(0xff), kTaken, kHd, 44100},
    {"48 and 32 kHz: 48", apt(1, 0x50), kTaken, kAptx, 48000},
    {"48, 32 and 16 kHz: 48", qualcomm(0xd0), kTaken, kHd, 48000},
    {"32 and 16 kHz: 32", apt(2, 0xc0), kTaken, kHd, 32000},
    {"no rate named: 44.1 kHz", apt(1, 0x02), kTaken, kAptx, 44100},
    {"no rate and no channel mode: 44.1 kHz", qualcomm(0x00), kTaken, kHd, 44100},
    {"channel mode mono is not examined", apt(1, 0x18), kTaken, kAptx, 48000},
    {"every channel-mode bit is not examined", qualcomm(0x4f), kTaken, kHd, 32000},
    {"10 bytes of aptX: byte 10 is not there, 44.1 kHz", cut(apt(1, 0x12), 10), kTaken, kAptx,
     44100},
    {"9 bytes of APT's aptX HD: byte 9 is not needed", cut(apt(2, 0x12), 9), kTaken, kHd, 44100},
    {"11 bytes of Qualcomm's aptX HD: all that is read", cut(qualcomm(0x12), 11), kTaken, kHd,
     48000},
    {"10 bytes of Qualcomm's aptX HD: byte 9 only comes with byte 10", cut(qualcomm(0x12), 10),
     kShort},
    {"9 bytes of Qualcomm's aptX HD", cut(qualcomm(0x12), 9), kShort},
    {"APT's IDs with byte 9 set: byte 9 is not examined", with(apt(2, 0x22), 9, 0x01), kTaken, kHd,
     44100},
    {"Qualcomm's codec ID with its high byte set", with(qualcomm(0x22), 9, 0x01), kNot},
    {"APT's vendor, codec ID 0", apt(0, 0x22), kNot},
    {"APT's vendor, codec ID 3", apt(3, 0x22), kNot},
    {"Qualcomm's vendor, APT's aptX codec ID", with(qualcomm(0x22), 8, 0x01), kNot},
    {"Qualcomm's vendor, aptX Adaptive's codec ID", with(qualcomm(0x22), 8, 0xad), kNot},
    {"APT's vendor ID with its high byte set", with(apt(1, 0x22), 7, 0x01), kNot},
    {"Qualcomm's vendor ID with its high byte set", with(qualcomm(0x22), 7, 0x01), kNot},
    {"APT's vendor ID in the wrong byte", with(with(apt(1, 0x22), 4, 0x00), 5, 0x4f), kNot},
    {"another vendor: aptX LL", with(apt(2, 0x22), 4, 0x0a), kNot},
    {"another vendor, 10 bytes", cut(with(apt(1, 0x22), 4, 0x0a), 10), kNot},
    {"not a vendor-specific codec: AAC",
     {0x07, 0x08, 0x00, 0x02, // media codec category, length 8, audio, AAC
      0x80, 0x01, 0x0c,       // MPEG-2 LC; 44.1 kHz; stereo
      0x84, 0xe2, 0x00},      // VBR, bit rate
     kNot},
    {"APT's IDs under codec type 0xFE", with(apt(1, 0x22), 3, 0xfe), kNot},
};

void PrintTo(const Row &row, std::ostream *os) { *os << row.what; }

Verdict plugin_verdict(const Bytes &b, uint32_t len, int32_t &rate) {
    const stream_config config{0, b.data(), len};
    const stream_open_result probe = new_codec_stream(APTX_PROBE_CONTEXT, &config);
    const stream_open_result open = new_codec_stream(nullptr, &config);
    EXPECT_EQ(probe.status, open.status);
    rate = open.sample_rate;
    if (open.status == APTX_STATUS_ACCEPTED) open.deinit(open.stream);
    return open.status == APTX_STATUS_ACCEPTED ? kTaken : kNot;
}

// --config as aptx-decode takes it: the variant it decodes the input as, or its refusal.
struct Config {
    std::string error;
    bool hd = false;
};

Config parse_config(const Bytes &b) {
    aptx_host::Options o;
    aptx_host::Failure failure;
    Config c;
    if (!aptx_host::parse_options({"--config", aptx_host::hex_bytes(b), "in.aptx"}, o, failure)) {
        EXPECT_EQ(failure.exit_code, aptx_host::kExitUsage);
        c.error = failure.message;
        return c;
    }
    EXPECT_EQ(o.capability, b); // handed to the plug-in as given
    c.hd = o.format.hd();
    return c;
}

class CapabilityAgreement : public testing::TestWithParam<Row> {};

TEST_P(CapabilityAgreement, EveryReaderGivesTheSameVariantAndRate) {
    const Row &row = GetParam();
    const bool taken = row.verdict == kTaken;
    const aptx::CapabilityReading read =
        aptx::read_capability_of(row.bytes.data(), row.bytes.size());
    EXPECT_EQ(read.verdict, row.verdict);
    if (taken) {
        EXPECT_EQ(read.variant, row.variant);
        EXPECT_EQ(read.rate, row.rate);
    }

    // The plug-in refuses a capability cut short as it refuses any other it does not take.
    const uint32_t len = aptx::config_len_of(row.bytes.size());
    int32_t plugin_rate = 0;
    EXPECT_EQ(plugin_verdict(row.bytes, len, plugin_rate), taken ? kTaken : kNot);
    EXPECT_EQ(plugin_rate, row.rate);
    if (row.bytes.size() >= 11) { // any length from 7 on reads the same bytes, compared unsigned
        EXPECT_EQ(plugin_verdict(row.bytes, 0xffffffffu, plugin_rate), taken ? kTaken : kNot);
        EXPECT_EQ(plugin_rate, row.rate);
    }

    const std::optional<Variant> table = aptx_host::aptx_variant(row.bytes);
    EXPECT_EQ(table, taken ? std::optional<Variant>(row.variant) : std::nullopt);
    EXPECT_EQ(aptx_host::aptx_cut_short(row.bytes), row.verdict == kShort);
    if (taken) {
        EXPECT_EQ(aptx_host::configured_rate(row.bytes), row.rate);
        EXPECT_EQ(aptx_host::codec_name(row.bytes), row.variant == kHd ? "aptX HD" : "aptX");
    }

    // aptx-decode refuses up front what the plug-in would refuse for being cut short; anything
    // else it hands on, for the plug-in to take or refuse.
    const Config config = parse_config(row.bytes);
    EXPECT_EQ(!config.error.empty(), row.verdict == kShort) << config.error;
    EXPECT_EQ(config.hd, taken && row.variant == kHd);

    // The fuzzer claims any length; it keeps to the contract by cutting a claim that the bytes
    // cannot back, and so gives the same answer for the longest claim as for the true length.
    for (const uint32_t claim : {len, 0xffffffffu}) {
        const aptx_fuzz::Expected model = aptx_fuzz::expected_open(
            row.bytes.data(), aptx_fuzz::contract_len(claim, row.bytes.size()));
        EXPECT_EQ(model.status, taken ? APTX_STATUS_ACCEPTED : APTX_STATUS_NOT_TAKEN);
        EXPECT_EQ(model.rate, row.rate);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CapabilityAgreement, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row> &info) {
                             std::string name;
                             for (const char *c = info.param.what; *c != '\0'; ++c) {
                                 if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

// The capability made for a stream that has none (found by its content, or a raw file without
// --config) reads back as the format it was made from.
TEST(CapabilityAgreement, AMadeCapabilityReadsBackAsItsFormat) {
    for (const bool hd : {false, true}) {
        for (const int32_t rate : {16000, 32000, 44100, 48000}) {
            SCOPED_TRACE(rate);
            const Bytes made = aptx_host::capability_for(hd, rate);
            const aptx::CapabilityReading r = aptx::read_capability_of(made.data(), made.size());
            EXPECT_EQ(r.verdict, kTaken);
            EXPECT_EQ(r.variant, hd ? kHd : kAptx);
            EXPECT_EQ(r.rate, rate);
        }
    }
}

// A --config that the plug-in would refuse for being cut short is refused before anything is
// read, as a usage error that says why.
TEST(CapabilityAgreement, ConfigCutShortIsAUsageErrorThatSaysWhy) {
    const Config c = parse_config({0x07, 0x08, 0x00, 0xff, 0xd7, 0x00, 0x00, 0x00, 0x24, 0x00});
    EXPECT_NE(c.error.find("--config"), std::string::npos) << c.error;
    EXPECT_NE(c.error.find("11 bytes"), std::string::npos) << c.error;
    EXPECT_NE(c.error.find("got 10"), std::string::npos) << c.error;
}

} // namespace
