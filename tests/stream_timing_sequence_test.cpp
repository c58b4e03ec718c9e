// A stream's timing on short packet lists whose every field is chosen: what the RTP sequence
// says about losses and duplicates, streams too short to time, and the rates it may choose.
#include <gtest/gtest.h>

#include <vector>

#include "capture/stream_timing.h"

namespace {

using aptx_host::measure_stream_timing;
using aptx_host::StreamTiming;
using aptx_host::TimedPacket;

constexpr uint64_t kEpoch = 1765000000000000ull; // capture times are since the Unix epoch
constexpr uint32_t kHdFrames = 432;              // in 648 bytes of aptX HD: 108 groups of 4

TEST(StreamTiming, ReadsTheRtpSequenceForLossesAndDuplicates) {
    struct Case {
        const char *what;
        std::vector<uint16_t> seq;
        std::vector<uint32_t> ts; // in frames of 432; empty: 256 per packet, not the audio's
        uint64_t lost;
        std::vector<size_t> duplicates;
        uint64_t gap_frames; // before the fourth packet
        double wait = 0;     // seconds more before the fourth packet
    };
    const Case cases[] = {
        {"in order", {7, 8, 9, 10}, {}, 0, {}, 0},
        {"one lost", {7, 8, 9, 11}, {}, 1, {}, 432},
        {"two lost, timestamps give their length", {7, 8, 9, 12}, {0, 1, 2, 4}, 2, {}, 432},
        {"repeated", {7, 8, 8, 9, 10}, {}, 0, {2}, 0},
        {"a late copy", {7, 8, 9, 6, 10}, {}, 0, {3}, 0},
        {"across the wrap", {65534, 65535, 0, 1}, {}, 0, {}, 0},
        {"lost across the wrap", {65534, 65535, 0, 2}, {}, 1, {}, 432},
        {"the count restarts", {900, 901, 902, 100}, {}, 0, {}, 0},
        {"the count restarts after a long wait", {900, 901, 902, 100}, {}, 0, {}, 0, 600},
        {"four minutes lost", {7, 8, 9, 9 + 26668}, {}, 26667, {}, 26667 * 432, 240},
        // 20,000 packets of 9 ms in 9 ms: a restart, not three minutes lost.
        {"a jump ahead with no time for it", {7, 8, 9, 20010}, {}, 0, {}, 0},
        // 656 packets of 9 ms are 5.9 s, more than the 9 ms passed and the 2 s allowed.
        {"a jump of 657 in 9 ms", {7, 8, 9, 9 + 657}, {}, 0, {}, 0},
        // The timestamp goes back where the sequence shows a loss: the lost packet is as long
        // as the one before, not four billion frames.
        {"a timestamp back at a loss", {7, 8, 9, 11}, {0, 1, 2, 1}, 1, {}, 432},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TimedPacket> packets;
        for (size_t i = 0; i < c.seq.size(); ++i) {
            const uint32_t ts = c.ts.empty() ? uint32_t(i * 256) : c.ts[i] * kHdFrames;
            const uint64_t at = kEpoch + i * 9000 + (i >= 3 ? uint64_t(c.wait * 1e6) : 0);
            packets.push_back({at, kHdFrames, true, c.seq[i], ts, false});
        }
        // Four minutes are past the longest fill by default: filled here, spliced elsewhere.
        const StreamTiming t = measure_stream_timing(packets, 48000, 3600);
        EXPECT_EQ(t.lost_packets, c.lost);
        EXPECT_EQ(t.duplicates, c.duplicates);
        ASSERT_EQ(t.gaps.size(), c.gap_frames ? 1u : 0u);
        if (c.gap_frames) {
            EXPECT_EQ(t.gaps[0].before, 3u);
            EXPECT_EQ(t.gaps[0].frames, c.gap_frames);
        }
    }
}

TEST(StreamTiming, TellsNoRateWithoutTwoPacketsApart) {
    const std::vector<std::vector<TimedPacket>> cases = {
        {},
        {{kEpoch, 660, false, 0, 0, false}},
        {{kEpoch, 660, false, 0, 0, false}, {kEpoch, 660, false, 0, 0, false}},
    };
    for (const auto &packets : cases) {
        const StreamTiming t = measure_stream_timing(packets);
        EXPECT_EQ(t.rate_from_timing, 0);
        EXPECT_EQ(t.rate, 0);
        EXPECT_TRUE(t.gaps.empty());
        EXPECT_EQ(t.lost_seconds, 0);
    }
}

TEST(StreamTiming, TakesTheNearestRate) {
    struct Case {
        double measured;
        int rate;
    };
    // The boundaries lie halfway between neighbours: 24000, 38050, 46050.
    const Case cases[] = {{15000, 16000}, {23999, 16000}, {24001, 32000}, {38049, 32000},
                          {38051, 44100}, {46049, 44100}, {46051, 48000}, {96000, 48000},
                          {0, 0},         {-5, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(aptx_host::nearest_rate(c.measured), c.rate) << c.measured;
}

} // namespace
