// The decode unit on its own: how a stream ends (kept or discarded, failed or not) for every
// path alike, checked against the plug-in driven directly.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "aptx_stream.h"
#include "decode/stream_decoder.h"
#include "plugin_decode.h"
#include "shell.h"

namespace {

using namespace testing_aptx;
using aptx_host::DecodeResult;
using aptx_host::Failure;
using aptx_host::OutputSpec;
using aptx_host::StreamDecoder;

constexpr size_t kPayload = 400; // 100 aptX groups

class StreamDecoderTest : public ::testing::Test {
  protected:
    OutputSpec output_to(const std::string &name) const {
        OutputSpec output;
        output.path = [path = dir_ / name](int32_t) { return path; };
        return output;
    }
    // Opens an aptX stream at 44.1 kHz, the plug-in found beside the test program.
    static aptx_host::StreamSpec stream(const std::vector<uint8_t> &cap = capability(false)) {
        return {"",
                cap,
                "in",
                "try --hd",
                {aptx::Variant::aptx, 44100, aptx_host::RateFrom::capability}};
    }
    static void feed(StreamDecoder &unit, const std::vector<uint8_t> &bytes) {
        for (size_t at = 0; at < bytes.size(); at += kPayload)
            unit.decode(bytes.data() + at, std::min(kPayload, bytes.size() - at), at);
    }
    ScratchDir dir_;
};

std::vector<uint8_t> clean_aptx(size_t frames) {
    return encode(make_signal(aptx_host::Signal::chord, frames, 44100), false);
}

// A clean start, then noise that decodes to little.
std::vector<uint8_t> mostly_noise() {
    std::vector<uint8_t> bytes = clean_aptx(20000);
    std::mt19937 rng(3);
    for (size_t i = 0; i < 100000; ++i)
        bytes.push_back(uint8_t(rng()));
    return bytes;
}

TEST_F(StreamDecoderTest, DecidesHowAStreamEndsByWhatDecoded) {
    const Failure read_error{aptx_host::kExitInput, "in: read error: Input/output error"};
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        const Failure *input_failure;
        int code;
        const char *message; // empty: none
        bool kept;
    } cases[] = {
        {"clean", clean_aptx(30000), nullptr, aptx_host::kExitOk, "", true},
        {"nothing fed", {}, nullptr, aptx_host::kExitInput, "in: the input is empty", false},
        {"fewer groups than the decoder withholds", std::vector<uint8_t>(40, 0x5a), nullptr,
         aptx_host::kExitInput, "in: too short to decode (40 bytes", false},
        {"mostly noise", mostly_noise(), nullptr, aptx_host::kExitInput, "in: only ", true},
        {"the input failed", clean_aptx(30000), &read_error, aptx_host::kExitInput,
         read_error.message.c_str(), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StreamDecoder unit;
        Failure failure;
        ASSERT_TRUE(unit.open(stream(), output_to("out.wav"), failure)) << failure.message;
        EXPECT_EQ(unit.rate(), 44100);
        feed(unit, c.bytes);
        const DecodeResult r = unit.finish(c.input_failure);
        EXPECT_EQ(r.failure.exit_code, c.code) << r.failure.message;
        EXPECT_EQ(r.failure.message.rfind(c.message, 0), 0u) << r.failure.message;
        EXPECT_EQ(r.output_kept, c.kept);
        EXPECT_EQ(exists(dir_ / "out.wav"), c.kept);
        const std::vector<int16_t> want = plugin_decode(c.bytes, false, 44100, kPayload);
        EXPECT_EQ(r.stats.samples, want.size());
        if (c.kept) {
            EXPECT_EQ(read_file(dir_ / "out.wav"), wav_bytes(want, 44100));
        }
        // Samples went missing exactly where the stream delivered less than a clean one.
        EXPECT_EQ(r.warning.empty(), r.stats.samples == r.stats.expected_samples) << r.warning;
        remove((dir_ / "out.wav").c_str());
    }
}

// A stream that cannot open says why and writes nothing; where the plug-in opened it and only
// its output could not be, its end still names the rate the plug-in gave it.
TEST_F(StreamDecoderTest, SaysWhyAStreamCannotOpenAndWritesNothing) {
    std::vector<uint8_t> refused = capability(false);
    refused[8] = 0x03; // a codec ID that is neither aptX nor aptX HD
    const struct {
        const char *what;
        aptx_host::StreamSpec stream;
        std::string output; // in the scratch folder
        int code;
        const char *message;
        int32_t rate;
    } cases[] = {
        {"no plug-in",
         {(dir_ / "none.so"), capability(false), "in", "", {}},
         "out.wav",
         aptx_host::kExitPlugin,
         "none.so",
         0},
        {"refused configuration", stream(refused), "out.wav", aptx_host::kExitRefused,
         "configuration refused", 0},
        {"no folder for the output", stream(), "missing/out.wav", aptx_host::kExitOutput,
         "missing/out.wav", 44100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StreamDecoder unit;
        Failure failure;
        EXPECT_FALSE(unit.open(c.stream, output_to(c.output), failure));
        EXPECT_EQ(failure.exit_code, c.code);
        EXPECT_NE(failure.message.find(c.message), std::string::npos) << failure.message;
        EXPECT_FALSE(unit.decode(refused.data(), 4, 0));
        const DecodeResult r = unit.finish();
        EXPECT_EQ(r.stats.payloads, 0u);
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_FALSE(r.output_kept);
        EXPECT_EQ(listing(dir_.path()), std::set<std::string>{});
    }
}

TEST_F(StreamDecoderTest, HandsEveryDeliveredSampleToTheTapAndThePicture) {
    const std::vector<uint8_t> bytes = clean_aptx(30000);
    OutputSpec output = output_to("out.raw");
    output.raw = true;
    std::vector<int16_t> tapped;
    output.tap = [&tapped](const int16_t *samples, size_t count, uint64_t) {
        tapped.insert(tapped.end(), samples, samples + count);
    };
    StreamDecoder unit;
    Failure failure;
    ASSERT_TRUE(unit.open(stream(), output, failure)) << failure.message;
    feed(unit, bytes);
    const DecodeResult r = unit.finish();
    ASSERT_EQ(r.failure.exit_code, aptx_host::kExitOk) << r.failure.message;
    const std::vector<int16_t> want = plugin_decode(bytes, false, 44100, kPayload);
    EXPECT_EQ(tapped, want);
    EXPECT_EQ(read_file(dir_ / "out.raw"), wav_audio(wav_bytes(want, 44100)));
    // No picture was asked for: none is written.
    EXPECT_TRUE(unit.write_picture(dir_ / "out.svg", {"in", 0, "aptX", 44100, ""}, failure));
    EXPECT_FALSE(exists(dir_ / "out.svg"));
}

// Silence for a gap goes where the audio goes, the tap too, each block tagged with the time it
// stands for; it is no decoded audio in the stream's account.
TEST_F(StreamDecoderTest, PutsSilenceThroughTheSameOutputAsTheAudio) {
    const std::vector<uint8_t> bytes = clean_aptx(30000);
    ExpectedStream e{capability(false), {}, 0, 0};
    for (size_t at = 0; at < bytes.size(); at += kPayload)
        e.payloads.emplace_back(bytes.begin() + long(at),
                                bytes.begin() + long(std::min(at + kPayload, bytes.size())));
    const size_t before = e.payloads.size() / 2;
    const uint64_t gap = 3000, gap_at_us = 5000000; // frames; where the gap starts
    e.lost_before[before] = gap;
    OutputSpec output = output_to("out.wav");
    struct Block {
        size_t samples;
        uint64_t tag;
    };
    std::vector<Block> silent; // the tap's blocks of zeros from the silence
    bool in_silence = false;
    output.tap = [&](const int16_t *samples, size_t count, uint64_t tag) {
        if (in_silence) silent.push_back({count, tag});
        for (size_t i = 0; in_silence && i < count; ++i)
            EXPECT_EQ(samples[i], 0);
    };
    StreamDecoder unit;
    Failure failure;
    ASSERT_TRUE(unit.open(stream(), output, failure)) << failure.message;
    for (size_t i = 0; i < e.payloads.size(); ++i) {
        if (i == before) {
            in_silence = true;
            EXPECT_TRUE(unit.silence(gap, gap_at_us));
            in_silence = false;
        }
        unit.decode(e.payloads[i].data(), e.payloads[i].size(), i);
    }
    const DecodeResult r = unit.finish();
    ASSERT_EQ(r.failure.exit_code, aptx_host::kExitOk) << r.failure.message;
    EXPECT_EQ(r.silence_frames, gap);
    EXPECT_EQ(r.stats.samples, plugin_decode(e).size()); // the audio alone
    EXPECT_EQ(read_file(dir_ / "out.wav"), wav_bytes(plugin_decode(e, true), 44100));
    uint64_t frames = 0;
    for (const Block &b : silent) {
        EXPECT_EQ(b.tag, gap_at_us + frames * 1000000 / 44100);
        frames += b.samples / 2;
    }
    EXPECT_EQ(frames, gap);
    EXPECT_GT(silent.size(), 1u); // in blocks, each with its own time
}

} // namespace
