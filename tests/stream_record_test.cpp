// The per-stream record, opaque to the host: its documented fields first, in their order and width,
// and what the plug-in keeps in them.
#include <gtest/gtest.h>

#include <stddef.h>

#include <type_traits>
#include <vector>

#include "aptx_stream.h"
#include "codec_stream.h"
#include "sink_capture.h"

namespace {

using namespace testing_aptx;

// Named fields in their order, each wide as stated; the plug-in's own come after pcm16.
static_assert(offsetof(codec_stream, host_context) == 0);
// Each assertion compares a field only with its neighbour, and together they fix the whole order.
// They use greater-than rather than exact offsets, so padding between fields may differ.
static_assert(offsetof(codec_stream, ready) > offsetof(codec_stream, host_context));
static_assert(offsetof(codec_stream, decoder) > offsetof(codec_stream, ready));
static_assert(offsetof(codec_stream, hd) > offsetof(codec_stream, decoder));
static_assert(offsetof(codec_stream, sample_rate) > offsetof(codec_stream, hd));
static_assert(offsetof(codec_stream, channels) > offsetof(codec_stream, sample_rate));
static_assert(offsetof(codec_stream, frames_delivered) > offsetof(codec_stream, channels));
static_assert(offsetof(codec_stream, pcm24) > offsetof(codec_stream, frames_delivered));
static_assert(offsetof(codec_stream, pcm16) > offsetof(codec_stream, pcm24));
static_assert(offsetof(codec_stream, library) > offsetof(codec_stream, pcm16));
static_assert(std::is_same_v<decltype(codec_stream::ready), uint8_t> &&
              std::is_same_v<decltype(codec_stream::hd), uint8_t> &&
              std::is_same_v<decltype(codec_stream::sample_rate), int32_t> &&
              std::is_same_v<decltype(codec_stream::channels), uint8_t> &&
              std::is_same_v<decltype(codec_stream::frames_delivered), uint32_t>);
// 24576 is 8192 * 3, so both buffers have room for 8192 samples, at three bytes each and at two.
static_assert(sizeof(codec_stream::pcm24) == 24576 && sizeof(codec_stream::pcm16) == 8192 * 2);

// Opens one 48 kHz aptX stream per test through the plug-in's own entry point, so that a test can
// read and overwrite the record's fields between decode calls.
class StreamRecord : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::vector<uint8_t> cap = capability(false, 48000);
        // Both the configuration and the capability bytes are locals that end with SetUp, while
        // the stream lives on until TearDown.
        const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
        r_ = new_codec_stream(&context_, &config);
        ASSERT_EQ(r_.status, APTX_STATUS_ACCEPTED);
        groups_ = encode(make_signal(Signal::chord, 20000, 48000, 3), false);
    }
    void TearDown() override { r_.deinit(r_.stream); }
    // Only its address matters: the record must hand back this same pointer.
    int context_ = 0;
    stream_open_result r_{};
    std::vector<uint8_t> groups_;
};

TEST_F(StreamRecord, KeepsWhatTheOpenWasGiven) {
    EXPECT_EQ(r_.stream->host_context, &context_);
    EXPECT_EQ(r_.stream->ready, 1);
    EXPECT_NE(r_.stream->decoder, nullptr);
    EXPECT_EQ(r_.stream->hd, 0);
    EXPECT_EQ(r_.stream->sample_rate, 48000);
    EXPECT_EQ(r_.stream->channels, 2);
    EXPECT_EQ(r_.stream->frames_delivered, 0u);
}

TEST_F(StreamRecord, CountsDeliveredFramesModuloTwoToThe32) {
    SinkCapture sink;
    // Starts the counter 0x100 (256) frames short of wrapping, so a short decode carries it past
    // zero.
    r_.stream->frames_delivered = 0xffffff00u;
    // 660 bytes are 165 groups of 4 bytes, each 4 frames, so the two payloads carry at most 1320
    // frames.
    r_.decode(r_.stream, groups_.data(), 660, 0);
    r_.decode(r_.stream, groups_.data() + 660, 660, 1);
    const uint32_t frames = uint32_t((sink.all_samples().size()) / 2);
    // With 256 frames or fewer the count would not go past zero. With 1000, say, it ends at 744.
    ASSERT_GT(frames, 0x100u);
    EXPECT_EQ(r_.stream->frames_delivered, uint32_t(0xffffff00u + frames));
}

TEST_F(StreamRecord, DecodesNothingUnlessReady) {
    SinkCapture sink;
    // 2 and 255 are here because a plain nonzero test would let them through; only exactly 1 may
    // decode.
    for (uint8_t ready : {0, 2, 255}) {
        r_.stream->ready = ready;
        r_.decode(r_.stream, groups_.data(), 660, 0);
        EXPECT_TRUE(sink.calls.empty()) << int(ready);
        EXPECT_EQ(r_.stream->frames_delivered, 0u);
    }
    // The same stream decodes once the flag is back at 1, so the silence above came from the flag
    // and not from the payload.
    r_.stream->ready = 1;
    r_.decode(r_.stream, groups_.data(), 660, 0);
    r_.decode(r_.stream, groups_.data() + 660, 660, 1);
    EXPECT_FALSE(sink.calls.empty());
}

} // namespace
