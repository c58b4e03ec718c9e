/*
 * Feeds encoded aptX and aptX HD groups to streams opened through the plug-in's entry points and
 * compares what reaches the sink with a reference decoder, sample by sample. The fixture opens the
 * streams and closes them after each test, while one capture object records every delivery with
 * its tag and byte count. The cases cover the frames withheld at the start of a stream, the
 * division into payloads, the limit on output per call, and input that must be ignored. Tests that
 * run both variants clear the capture before each fresh stream, since it is shared.
 */
#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "codec_stream.h"
#include "sink_capture.h"

namespace {

using namespace testing_aptx;

class Decode : public ::testing::Test {
  protected:
    // Runs even when an ASSERT ends a test early, so streams are closed on that path too. A null
    // entry from a failed opening is harmless, as codec_deinit accepts null.
    void TearDown() override {
        for (codec_stream *s : streams_)
            codec_deinit(s);
    }

    // The fixture keeps ownership: a test that closed the returned stream itself would have it
    // closed twice.
    codec_stream *open(bool hd) {
        // These bytes are freed on return, so the configuration has to be valid only during the
        // opening call.
        const std::vector<uint8_t> bytes = capability(hd);
        const stream_config config{0, bytes.data(), uint32_t(bytes.size() - 4)};
        const stream_open_result r = new_codec_stream(this, &config);
        EXPECT_EQ(r.status, APTX_STATUS_ACCEPTED);
        streams_.push_back(r.stream);
        return r.stream;
    }

    // Feeds `groups` in payloads of `payload_bytes`, each tagged with its index.
    void feed(codec_stream *s, const std::vector<uint8_t> &groups, size_t payload_bytes) {
        for (size_t at = 0, i = 0; at < groups.size(); at += payload_bytes, ++i) {
            // The last payload may be shorter: 10000 bytes in payloads of 4096 go out as 4096,
            // 4096 and 1808.
            const size_t len = std::min(payload_bytes, groups.size() - at);
            codec_decode(s, groups.data() + at, uint32_t(len), i);
        }
    }

    // Nothing here ties the capture to a stream; it has to exist while codec_decode runs.
    SinkCapture sink_;

  private:
    std::vector<codec_stream *> streams_;
};

// The clean stream that the cases cut and damage: half a second of music, as encoded_music makes
// it (seed 1, make_signal's own).
constexpr size_t kMusicFrames = 22050;

TEST_F(Decode, OneGroupPerCallDeliversAfterTheLeadingDiscard) {
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        sink_.calls.clear();
        codec_stream *s = open(hd);
        const std::vector<uint8_t> &groups = encoded_music(hd, kMusicFrames, 1);
        const size_t g = group_bytes(hd);
        for (size_t i = 0; i < 40; ++i) {
            const size_t before = sink_.calls.size();
            const uint32_t frames_before = s->frames_delivered;
            codec_decode(s, groups.data() + i * g, uint32_t(g), i);
            // The first 22 groups produce no sink call at all, not even an empty one. With the two
            // frames dropped from the 23rd, 22 * 4 + 2 = 90 frames are withheld.
            if (i < 22) {
                EXPECT_EQ(sink_.calls.size(), before) << i;
                continue;
            }
            ASSERT_EQ(sink_.calls.size(), before + 1) << i;
            const int32_t samples = i == 22 ? 4 : 8; // the 23rd group yields its last 2 frames
            EXPECT_EQ(sink_.calls.back().byte_count, 2 * samples);
            EXPECT_EQ(s->frames_delivered - frames_before, uint32_t(samples / 2));
        }
        // The 40 calls, joined, must equal one decode of the same 40 groups: 160 frames less 90
        // leaves 70.
        const std::vector<int16_t> want =
            reference_decode(std::vector<uint8_t>(groups.begin(), groups.begin() + 40 * g), hd);
        EXPECT_EQ(sink_.all_samples(), want);
    }
}

TEST_F(Decode, CleanStreamIsBitExactForEveryPayloadSize) {
    for (bool hd : {false, true}) {
        const size_t g = group_bytes(hd);
        // Sizes are rounded down to whole groups, because a partial group at the end of a payload
        // is dropped and the next payload would start mid-group. With 6-byte groups, 1000 becomes
        // 996. The smallest sizes spread the leading discard over several payloads; 1024 groups is
        // the most that one call can deliver.
        for (size_t payload : {g, 11 * g, 660 / g * g, 648 / g * g, 1000 / g * g, 1024 * g}) {
            SCOPED_TRACE(testing::Message() << (hd ? "aptX HD " : "aptX ") << payload);
            sink_.calls.clear();
            codec_stream *s = open(hd);
            const std::vector<uint8_t> &groups = encoded_music(hd, kMusicFrames, 1);
            feed(s, groups, payload);
            const auto want = reference_decode_payloads(groups, hd, payload);
            // Counts sink calls separately from payloads, since payloads inside the discard make
            // no call. With one group per payload, payload 22 is call 0.
            size_t call = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                if (want[i].empty()) continue;
                ASSERT_LT(call, sink_.calls.size());
                const SinkCall &got = sink_.calls[call++];
                EXPECT_EQ(got.tag, i);
                EXPECT_EQ(got.reserved, 0u);
                EXPECT_EQ(got.byte_count, int32_t(2 * want[i].size()));
                ASSERT_EQ(got.samples, want[i]) << "payload " << i;
            }
            // Catches extra calls, which the loop above would not notice.
            EXPECT_EQ(call, sink_.calls.size());
            EXPECT_EQ(sink_.all_samples(), reference_decode(groups, hd));
        }
    }
}

TEST_F(Decode, PassesTheTagThroughUnchanged) {
    codec_stream *s = open(false);
    const std::vector<uint8_t> &groups = encoded_music(false, kMusicFrames, 1);
    // The values include both sides of the sign bit and all ones, so a tag narrowed to 32 bits on
    // its way would show.
    const uint64_t tags[] = {
        0, 1, 0x7fffffffffffffffu, 0x8000000000000000u, ~uint64_t(0), 0x0123456789abcdefu};
    size_t at = 0;
    // After these 23 groups every payload delivers something, so the sink's last call belongs to
    // the payload just sent.
    codec_decode(s, groups.data(), 23 * 4, 99); // past the leading discard
    at += 23 * 4;
    for (uint64_t tag : tags) {
        codec_decode(s, groups.data() + at, 40, tag);
        at += 40;
        EXPECT_EQ(sink_.calls.back().tag, tag);
    }
    EXPECT_EQ(sink_.calls.size(), 1 + std::size(tags));
}

TEST_F(Decode, OversizedPayloadIsCutAtTheOutputRoom) {
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        sink_.calls.clear();
        const size_t g = group_bytes(hd);
        const std::vector<uint8_t> &groups = encoded_music(hd, kMusicFrames, 1);
        // First payload: the leading discard and then more than the room; then a second one.
        codec_stream *s = open(hd);
        const size_t first = 1500 * g;
        codec_decode(s, groups.data(), uint32_t(first), 1);
        ASSERT_EQ(sink_.calls.size(), 1u);
        // The 23rd group gives 4 samples and 1023 more groups give 8 each: 8188 samples, or 16376
        // bytes. Another whole group would exceed the room of 8192 samples, so the last 4 places
        // stay unused.
        EXPECT_EQ(sink_.calls[0].byte_count, 2 * (4 + 1023 * 8));
        const auto want = reference_decode_payloads(
            std::vector<uint8_t>(groups.begin(), groups.begin() + first), hd, first);
        EXPECT_EQ(sink_.calls[0].samples, want[0]);

        // Past the discard, a payload of more than 1,024 groups fills the room exactly.
        sink_.calls.clear();
        s = open(hd);
        codec_decode(s, groups.data(), uint32_t(23 * g), 1);
        codec_decode(s, groups.data() + 23 * g, uint32_t(1300 * g), 2);
        ASSERT_EQ(sink_.calls.size(), 2u);
        // With no discard left, 1024 groups * 8 samples * 2 bytes = 16384.
        EXPECT_EQ(sink_.calls[1].byte_count, 16384);
        // Payloads of 23 groups stay far below the room, so the reference yields the uncut
        // samples, which are then trimmed to the expected length.
        const auto want2 = reference_decode_payloads(
            std::vector<uint8_t>(groups.begin(), groups.begin() + (23 + 1300) * g), hd, 23 * g);
        std::vector<int16_t> joined = want2[0];
        for (size_t i = 1; i < want2.size(); ++i)
            joined.insert(joined.end(), want2[i].begin(), want2[i].end());
        // Keeps the first call's 4 samples and one full room, removing what the 276 groups beyond
        // 1024 would have given.
        joined.resize(4 + 8192);
        EXPECT_EQ(sink_.all_samples(), joined);
    }
}

// The room's budget and the count of groups still withheld at the start must come out right, or
// the payloads after the cut ones would decode other groups than the plain decoder does. Each
// cut drops whole cycles, so the stream stays in step.
TEST_F(Decode, PayloadsAfterOversizedOnesDecodeAsThePlainDecoderDoes) {
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        sink_.calls.clear();
        const size_t g = group_bytes(hd);
        const std::vector<uint8_t> &groups = encoded_music(hd, kMusicFrames, 1);
        std::vector<std::vector<uint8_t>> payloads;
        size_t at = 0;
        // The first payload has room for 1046 groups (22 silent, one partial, 1023 full) and loses
        // 16; the fourth has room for 1024 and loses 8. Both losses are multiples of 8.
        for (size_t n : {1046 + 16, 165, 165, 1024 + 8, 165, 165, 165}) {
            payloads.emplace_back(groups.begin() + long(at), groups.begin() + long(at + n * g));
            at += n * g;
        }
        codec_stream *s = open(hd);
        for (size_t i = 0; i < payloads.size(); ++i)
            codec_decode(s, payloads[i].data(), uint32_t(payloads[i].size()), i);
        const auto want = reference_decode_each(payloads, hd);
        // Every payload must make exactly one call, which lets the loop below pair calls and
        // payloads by index.
        ASSERT_EQ(sink_.calls.size(), payloads.size());
        for (size_t i = 0; i < payloads.size(); ++i)
            EXPECT_EQ(sink_.calls[i].samples, want[i]) << "payload " << i;
    }
}

TEST_F(Decode, NullEmptyAndShortPayloadsChangeNothing) {
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        sink_.calls.clear();
        codec_stream *s = open(hd);
        const std::vector<uint8_t> &groups = encoded_music(hd, kMusicFrames, 1);
        const size_t g = group_bytes(hd);
        const size_t payload = 30 * g;
        // Five bytes are enough for one byte less than a group in either variant: 3 for aptX, 5
        // for aptX HD.
        const uint8_t junk[5] = {0xde, 0xad, 0xbe, 0xef, 0x99};
        for (size_t at = 0, i = 0; at + payload <= groups.size(); at += payload, ++i) {
            // The ignored calls come before every real payload, so any change they made to the
            // stream would alter the samples that follow. Their tags start at 1000, above the real
            // indices, and so reveal a wrong delivery.
            codec_decode(s, nullptr, uint32_t(payload), 1000 + i);
            codec_decode(s, groups.data() + at, 0, 2000 + i);
            codec_decode(s, junk, uint32_t(g - 1), 3000 + i); // less than one group
            codec_decode(nullptr, groups.data() + at, uint32_t(payload), 4000 + i);
            codec_decode(s, groups.data() + at, uint32_t(payload), i);
        }
        for (const SinkCall &c : sink_.calls)
            EXPECT_LT(c.tag, 1000u);
        // The loop sends full payloads only, so the reference must leave out the same remainder.
        const size_t whole = groups.size() / payload * payload;
        EXPECT_EQ(
            sink_.all_samples(),
            reference_decode(std::vector<uint8_t>(groups.begin(), groups.begin() + whole), hd));
    }
}

TEST_F(Decode, TrailingPartialGroupIsIgnored) {
    codec_stream *s = open(false);
    const std::vector<uint8_t> &groups = encoded_music(false, kMusicFrames, 1);
    // 25 whole groups and 3 stray bytes; then the stream goes on from group 25.
    codec_decode(s, groups.data(), 25 * 4 + 3, 0);
    // Starts at byte 100, not 103, so the 3 stray bytes are sent again as the start of group 25.
    // Had the stream kept them, the result would differ from a plain decode of 25 + 40 = 65
    // groups.
    codec_decode(s, groups.data() + 25 * 4, 40 * 4, 1);
    EXPECT_EQ(
        sink_.all_samples(),
        reference_decode(std::vector<uint8_t>(groups.begin(), groups.begin() + 65 * 4), false));
}

} // namespace
