// A stream's timing from its packets alone, on synthetic streams paced as real senders pace
// them: what counts as lost audio and what does not, the rate the timing shows, and RFC 3550's
// interarrival jitter. Each expectation comes from how the stream was made.
#include <gtest/gtest.h>

#include <math.h>

#include <set>
#include <string>
#include <vector>

#include "a2dp_scenario.h"
#include "capture/stream_timer.h"
#include "capture/stream_timing.h"

namespace {

using aptx_host::measure_stream_timing;
using aptx_host::StreamTiming;
using aptx_host::TimedPacket;
using testing_aptx::every_nth;
using testing_aptx::PacedClock;
using testing_aptx::Pacing;
using testing_aptx::run_of;

constexpr uint64_t kEpoch = 1765000000000000ull; // capture times are since the Unix epoch
// aptX: 660 bytes are 165 codeword groups of 4 frames; aptX HD: 648 bytes are 108 groups.
constexpr uint32_t kAptxFrames = 660, kHdFrames = 432;

struct Stream {
    int rate;
    uint32_t frames; // per packet
    bool rtp;
    double seconds;
    Pacing pacing = {}; // its rate is the stream's
    std::set<size_t> dropped = {};
};

struct Synthetic {
    std::vector<TimedPacket> packets;
    std::vector<double> sent; // each packet's audio time, seconds from the stream's start
    uint64_t lost_frames = 0;
    size_t lost_packets = 0;
};

Synthetic synthesize(const Stream &s) {
    Pacing pacing = s.pacing;
    pacing.rate = s.rate;
    PacedClock clock(pacing);
    Synthetic out;
    const size_t n = size_t(s.seconds * s.rate / s.frames);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t frame = uint64_t(i) * s.frames;
        const uint64_t arrival = clock.arrival_us(i, frame);
        if (s.dropped.count(i)) {
            out.lost_frames += s.frames;
            ++out.lost_packets;
            continue;
        }
        // Sequence and timestamp start near their wrap, so that long streams cross it.
        out.packets.push_back({kEpoch + arrival, s.frames, s.rtp, uint16_t(40000 + i),
                               uint32_t(0xfff00000u + frame), false});
        out.sent.push_back(double(frame) / s.rate);
    }
    return out;
}

// The silence that a decode fills before the packets, as the timer's verdicts on them give it
// packet by packet, in seconds at the stream's rate: the loss, in streams that never pause.
double filled_seconds(const std::vector<TimedPacket> &packets, int given_rate) {
    aptx_host::StreamTimer timer(given_rate);
    aptx_host::PacketVerdict v;
    uint64_t frames = 0;
    const auto take = [&] {
        while (timer.next(v)) {
            for (uint8_t i = 0; i < v.gaps; ++i)
                frames += v.gap[i].frames;
        }
    };
    for (const TimedPacket &p : packets) {
        timer.packet(p);
        take();
    }
    const int rate = timer.finish().rate;
    take();
    return rate > 0 ? double(frames) / rate : 0;
}

// RFC 3550, 6.4.1, from the capture times against the times the sender gave the audio.
double rfc3550_jitter_ms(const Synthetic &s) {
    double j = 0;
    for (size_t i = 1; i < s.packets.size(); ++i) {
        const double arrived = double(s.packets[i].capture_us - s.packets[i - 1].capture_us) / 1e6;
        const double d = arrived - (s.sent[i] - s.sent[i - 1]);
        j += (fabs(d) - j) / 16;
    }
    return j * 1000;
}

struct LossCase {
    const char *what;
    Stream stream;
    int given_rate; // 0: the rate is read from the timing
};

TEST(StreamTiming, LostSecondsComeWithinATenthOfTheTruth) {
    const LossCase cases[] = {
        {"aptX, every 50th dropped", {44100, kAptxFrames, false, 120, {}, every_nth(50, 8000)}, 0},
        {"aptX, every 50th dropped, 8 ms jitter",
         {44100, kAptxFrames, false, 120, {0, 8, 7}, every_nth(50, 8000)},
         44100},
        {"aptX HD with RTP, every 50th dropped",
         {48000, kHdFrames, true, 120, {0, 8, 3}, every_nth(50, 14000)},
         0},
        {"aptX, three in a row every 200th",
         {44100, kAptxFrames, false, 120, {0, 4, 5}, {200, 201, 202, 400, 401, 402, 600, 601, 602}},
         0},
        // A rise of one packet's 15 ms stands out of 25 ms of jitter: none of the three is missed.
        {"aptX, three single losses under 25 ms of jitter",
         {44100, kAptxFrames, false, 30, {0, 25, 13}, {500, 1000, 1500}},
         44100},
        // The sequence counts them; the 700 ms that the packet after them waits adds nothing.
        {"aptX with RTP, 40 lost behind a 700 ms hold",
         {44100, kAptxFrames, true, 20, {0, 0, 1, 0, 1000, 700}, run_of(960, 40)},
         0},
    };
    for (const LossCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Synthetic s = synthesize(c.stream);
        const StreamTiming t = measure_stream_timing(s.packets, c.given_rate);
        ASSERT_EQ(t.rate, c.stream.rate);
        const double truth = double(s.lost_frames) / c.stream.rate;
        EXPECT_NEAR(t.lost_seconds, truth, truth / 10);
        // What the table says is lost is what the WAV is filled with.
        EXPECT_NEAR(t.lost_seconds, filled_seconds(s.packets, c.given_rate), 1e-9);
        if (c.stream.rtp) {
            // Counted, not measured: to the frame.
            EXPECT_NEAR(t.lost_seconds, truth, 1e-9);
            ASSERT_TRUE(t.lost_packets.has_value());
            EXPECT_EQ(*t.lost_packets, s.lost_packets);
        } else {
            EXPECT_FALSE(t.lost_packets.has_value());
        }
        // One gap a run of lost packets, each before a packet of the list, in order.
        size_t runs = 0;
        for (size_t d : c.stream.dropped)
            runs += d < s.packets.size() + s.lost_packets && c.stream.dropped.count(d - 1) == 0;
        ASSERT_EQ(t.gaps.size(), runs);
        for (size_t i = 0; i < t.gaps.size(); ++i) {
            EXPECT_LT(t.gaps[i].before, s.packets.size());
            if (i > 0) {
                EXPECT_GT(t.gaps[i].before, t.gaps[i - 1].before);
            }
        }
        // Filled, the audio is as long as the capture's span.
        uint64_t frames = 0;
        for (const TimedPacket &p : s.packets)
            frames += p.frames;
        for (const auto &g : t.gaps)
            frames += g.frames;
        const double span =
            double(s.packets.back().capture_us - s.packets.front().capture_us) / 1e6 +
            double(c.stream.frames) / c.stream.rate;
        EXPECT_NEAR(double(frames) / c.stream.rate, span, span / 100);
    }
}

// Each gap goes before the first packet after the loss, one per run of lost packets, even where
// packets come up to 7 ms late in 9 ms: a late one just before a loss is not its start.
TEST(StreamTiming, PutsEachGapBeforeThePacketAfterTheLoss) {
    for (bool rtp : {false, true}) {
        SCOPED_TRACE(rtp ? "RTP" : "no RTP");
        const std::set<size_t> dropped = {100, 250, 251, 400};
        const Synthetic s = synthesize({48000, kHdFrames, rtp, 6, {0, 7, 11}, dropped});
        const StreamTiming t = measure_stream_timing(s.packets, 48000);
        // Packets 0..99 are indices 0..99; after each drop the indices fall one more behind.
        const size_t before[] = {100, 249, 397};
        const uint64_t lost[] = {1, 2, 1};
        ASSERT_EQ(t.gaps.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(t.gaps[i].before, before[i]);
            EXPECT_FALSE(t.gaps[i].pause);
            // Without RTP the capture's clock measures the gap: within a millisecond.
            EXPECT_NEAR(double(t.gaps[i].frames), double(lost[i] * kHdFrames), rtp ? 0 : 48);
        }
    }
}

TEST(StreamTiming, JitterAndADriftingSenderClockAddNoSilence) {
    struct Case {
        const char *what;
        Stream stream;
    };
    const Case cases[] = {
        {"aptX, 8 ms jitter", {44100, kAptxFrames, false, 600, {0, 8, 1}}},
        {"aptX, 200 ppm slow", {44100, kAptxFrames, false, 600, {0, 0, 1, 200}}},
        {"aptX, 200 ppm slow, 8 ms jitter", {44100, kAptxFrames, false, 600, {0, 8, 2, 200}}},
        {"aptX, 300 ppm fast, 8 ms jitter", {44100, kAptxFrames, false, 600, {0, 8, 3, -300}}},
        {"aptX HD, 200 ppm slow, 8 ms jitter", {48000, kHdFrames, false, 600, {0, 8, 4, 200}}},
        {"aptX HD with RTP, 200 ppm slow, 8 ms jitter",
         {48000, kHdFrames, true, 600, {0, 8, 5, 200}}},
        // Every other packet held for a packet's time: they come in pairs, 18 ms apart.
        {"aptX HD in pairs, 200 ppm slow", {48000, kHdFrames, false, 600, {0, 1, 6, 200, 2, 9}}},
        // Late by more than a packet's time: near the end, with no second of packets after
        // them, late packets are still no loss.
        {"aptX HD, 12 ms jitter", {48000, kHdFrames, false, 600, {0, 12, 8}}},
        // Late by more than a whole 15 ms packet, over a stream as short as 30 s.
        {"aptX, 25 ms jitter over 30 s", {44100, kAptxFrames, false, 30, {0, 25, 14}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Synthetic s = synthesize(c.stream);
        const StreamTiming t = measure_stream_timing(s.packets);
        EXPECT_EQ(t.rate_from_timing, c.stream.rate);
        EXPECT_TRUE(t.gaps.empty()) << t.gaps.size() << " gaps, the first before packet "
                                    << (t.gaps.empty() ? 0 : t.gaps[0].before);
        EXPECT_EQ(t.lost_seconds, 0);
        if (c.stream.rtp) {
            EXPECT_EQ(t.lost_packets, 0u);
        }
    }
}

// Bluetooth holds packets back and then delivers a bunch: the wait is seen, the loss is none.
TEST(StreamTiming, BurstsAreNoLoss) {
    const double holds_ms[] = {40, 150, 400};
    for (double hold : holds_ms) {
        for (bool rtp : {false, true}) {
            SCOPED_TRACE(std::to_string(hold) + " ms" + (rtp ? ", RTP" : ""));
            const Synthetic s = synthesize({44100, kAptxFrames, rtp, 60, {0, 2, 9, 0, 97, hold}});
            const StreamTiming t = measure_stream_timing(s.packets);
            EXPECT_EQ(t.rate_from_timing, 44100);
            EXPECT_TRUE(t.gaps.empty()) << t.gaps.size();
            EXPECT_EQ(t.lost_seconds, 0);
            // The longest wait ends at a held packet, and is the hold plus at most a packet.
            const double packet = double(kAptxFrames) / 44100;
            EXPECT_GE(t.largest_interval_s, hold / 1000);
            EXPECT_LE(t.largest_interval_s, hold / 1000 + packet + 0.002);
            EXPECT_EQ(t.largest_interval_at % 97, 0u) << t.largest_interval_at;
        }
    }
}

TEST(StreamTiming, ReadsEachRateFromTheTimingAlone) {
    for (int rate : {16000, 32000, 44100, 48000}) {
        for (bool lossy : {false, true}) {
            SCOPED_TRACE(std::to_string(rate) + (lossy ? ", every 50th dropped" : ""));
            const Stream stream{rate,
                                kAptxFrames,
                                false,
                                60,
                                {0, 8, uint32_t(rate), 200},
                                lossy ? every_nth(50, 5000) : std::set<size_t>{}};
            const Synthetic s = synthesize(stream);
            const StreamTiming t = measure_stream_timing(s.packets);
            EXPECT_EQ(t.rate_from_timing, rate);
            EXPECT_EQ(t.rate, rate);
            if (!lossy) {
                EXPECT_NEAR(t.measured_rate, rate, rate / 100.0);
            }
            const double truth = double(s.lost_frames) / rate;
            EXPECT_NEAR(t.lost_seconds, truth, truth / 10);
        }
    }
}

TEST(StreamTiming, JitterIsRfc3550sFromTheAudiosOwnTime) {
    struct Case {
        const char *what;
        Stream stream;
    };
    const Case cases[] = {
        {"perfectly paced", {48000, kHdFrames, true, 60}},
        {"perfectly paced, no RTP", {44100, kAptxFrames, false, 60}},
        {"8 ms jitter", {44100, kAptxFrames, false, 60, {0, 8, 21}}},
        {"3 ms jitter, RTP, every 50th dropped",
         {48000, kHdFrames, true, 60, {0, 3, 22}, every_nth(50, 7000)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Synthetic s = synthesize(c.stream);
        const StreamTiming t = measure_stream_timing(s.packets, c.stream.rate);
        const double want = rfc3550_jitter_ms(s);
        EXPECT_NEAR(t.jitter_ms, want, 0.01 * want + 1e-6);
        // Late by a uniform amount up to J: consecutive packets differ by J/3 on average.
        EXPECT_NEAR(t.jitter_ms, c.stream.pacing.jitter_ms / 3,
                    c.stream.pacing.jitter_ms / 8 + 0.001);
    }
}

// Two segments of a stream with a Suspend and a Start between them, `pause` seconds apart.
std::vector<TimedPacket> suspended(bool rtp, bool marked, double pause) {
    std::vector<TimedPacket> out = synthesize({44100, kAptxFrames, rtp, 5, {0, 2, 31}}).packets;
    const double ended = double(out.size() * kAptxFrames) / 44100;
    const Synthetic after = synthesize({44100, kAptxFrames, rtp, 5, {0, 2, 32}});
    for (TimedPacket p : after.packets) {
        p.capture_us += uint64_t(llround((ended + pause) * 1e6));
        p.seq = uint16_t(p.seq + 1000);
        out.push_back(p);
    }
    out[out.size() - after.packets.size()].new_segment = marked;
    return out;
}

TEST(StreamTiming, APauseAfterSuspendIsSilenceNotLoss) {
    for (bool rtp : {false, true}) {
        SCOPED_TRACE(rtp ? "RTP" : "no RTP");
        const std::vector<TimedPacket> packets = suspended(rtp, true, 2.0);
        const StreamTiming t = measure_stream_timing(packets, 44100);
        ASSERT_EQ(t.gaps.size(), 1u);
        EXPECT_TRUE(t.gaps[0].pause);
        EXPECT_EQ(t.gaps[0].before, packets.size() / 2);
        // Within the 2 ms that the jitter can make of either segment's start.
        EXPECT_NEAR(double(t.gaps[0].frames), 2.0 * 44100, 0.002 * 44100);
        EXPECT_EQ(t.lost_seconds, 0);
        EXPECT_LT(t.largest_interval_s, 2.0 * kAptxFrames / 44100);
    }
    // Unmarked, the same pause is a loss where nothing but the timing tells, less what a
    // sender's clock may drift in 2 s (1000 ppm: 2 ms).
    const StreamTiming t = measure_stream_timing(suspended(false, false, 2.0), 44100);
    EXPECT_NEAR(t.lost_seconds, 2.0, 0.004);
}

// Within a stream's last second, fewer than 32 packets after a rise cannot tell a loss from
// packets that come late: it is left undecided, no loss. With 40 after it, it is told.
TEST(StreamTiming, LeavesALossWithTooFewPacketsAfterItUndecided) {
    const size_t packets = size_t(30 * 44100 / kAptxFrames);
    const struct {
        size_t from_end;
        size_t gaps;
    } cases[] = {{8, 0}, {31, 0}, {40, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from_end) + " packets before the end");
        const Synthetic s = synthesize({44100, kAptxFrames, false, 30, {}, {packets - c.from_end}});
        ASSERT_EQ(s.packets.size(), packets - 1);
        const StreamTiming t = measure_stream_timing(s.packets, 44100);
        ASSERT_EQ(t.gaps.size(), c.gaps);
        if (c.gaps) {
            EXPECT_EQ(t.gaps[0].before, packets - c.from_end);
            EXPECT_NEAR(double(t.gaps[0].frames), kAptxFrames, 1);
        }
    }
}

// The longest wait is named by the packet that ended it, counted in the list as given: a
// duplicate before it, set aside, does not shift the count.
TEST(StreamTiming, NamesTheLongestWaitByItsPacketPastADuplicate) {
    std::vector<TimedPacket> packets;
    for (uint16_t n = 0; n < 200; ++n) {
        const uint64_t at = kEpoch + uint64_t(n) * 9000 + (n >= 101 ? 40000 : 0);
        packets.push_back({at, kHdFrames, true, n, uint32_t(n) * kHdFrames, false});
        if (n == 50) { // captured twice, the copy right behind
            packets.push_back(packets.back());
            packets.back().capture_us += 50;
        }
    }
    const StreamTiming t = measure_stream_timing(packets, 48000);
    EXPECT_EQ(t.duplicates, std::vector<size_t>{51});
    EXPECT_EQ(t.lost_packets, 0u);
    EXPECT_EQ(t.largest_interval_at, 102u); // packet 101 of the sender's, after the copy
    EXPECT_NEAR(t.largest_interval_s, 0.049, 1e-6);
}

} // namespace
