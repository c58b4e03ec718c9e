// The timer fed one packet at a time: the verdict it gives the decode on each packet, in packet
// order, against the truth of a synthetic stream with losses, copies and a pause in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "capture/stream_timer.h"
#include "stream_timing_oracle.h"

namespace {

using aptx_host::ClockEvent;
using aptx_host::kMaxTimingEntries;
using aptx_host::kTimerMostHeld;
using aptx_host::PacketVerdict;
using aptx_host::StreamEvent;
using aptx_host::StreamTimer;
using aptx_host::StreamTiming;
using aptx_host::TimedPacket;

constexpr uint64_t kEpoch = 1765000000000000ull;
constexpr uint32_t kFrames = 660; // 165 aptX codeword groups of 4 frames

struct Made {
    std::vector<TimedPacket> packets;
    std::set<size_t> copies;           // packets that repeat the one before
    std::map<size_t, uint64_t> lost;   // packet after a loss: the frames lost before it
    std::map<size_t, uint64_t> paused; // first packet after a pause: its frames of silence
};

// 44.1 kHz aptX with RTP, each packet on time; `drop` packets never arrive, `copy` ones come
// twice, and at packet `pause_at` the sender is suspended for 2 s.
Made make(size_t n, const std::set<size_t> &drop, const std::set<size_t> &copy, size_t pause_at) {
    Made m;
    uint64_t dropped = 0, shift_us = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i == pause_at) shift_us = 2000000;
        if (drop.count(i)) {
            dropped += kFrames;
            continue;
        }
        const uint64_t frame = uint64_t(i) * kFrames;
        TimedPacket p{kEpoch + frame * 1000000 / 44100 + shift_us,
                      kFrames,
                      true,
                      uint16_t(i),
                      uint32_t(frame),
                      i == pause_at};
        p.record = i + 1;
        if (dropped != 0) m.lost[m.packets.size()] = dropped;
        dropped = 0;
        if (i == pause_at) m.paused[m.packets.size()] = 2 * 44100;
        m.packets.push_back(p);
        if (copy.count(i)) {
            m.copies.insert(m.packets.size());
            m.packets.push_back(p);
        }
    }
    return m;
}

// The packets one at a time, as the decode feeds them, each verdict taken as soon as it comes.
StreamTiming feed(StreamTimer &timer, const std::vector<TimedPacket> &packets,
                  std::vector<PacketVerdict> &verdicts) {
    PacketVerdict v;
    for (const TimedPacket &p : packets) {
        timer.packet(p);
        while (timer.next(v))
            verdicts.push_back(v);
    }
    const StreamTiming t = timer.finish();
    while (timer.next(v))
        verdicts.push_back(v);
    return t;
}

TEST(StreamTimer, GivesEachPacketOneVerdictInOrderWithItsGapsAndCopies) {
    const Made m = make(3000, {100, 101, 102, 1700}, {50, 900, 2500}, 1200);
    StreamTimer timer(44100);
    std::vector<PacketVerdict> verdicts;
    const StreamTiming t = feed(timer, m.packets, verdicts);
    ASSERT_EQ(verdicts.size(), m.packets.size());
    EXPECT_EQ(timer.rate(), 44100);
    EXPECT_EQ(t.rate, 44100);
    for (size_t i = 0; i < verdicts.size(); ++i) {
        SCOPED_TRACE(i);
        const PacketVerdict &got = verdicts[i];
        EXPECT_EQ(got.index, i);
        EXPECT_EQ(got.duplicate, m.copies.count(i) == 1);
        uint64_t lost = 0, paused = 0;
        for (uint8_t g = 0; g < got.gaps; ++g)
            (got.gap[g].pause ? paused : lost) += got.gap[g].frames;
        EXPECT_EQ(lost, m.lost.count(i) ? m.lost.at(i) : 0);
        // The pause is the clock's measure of 2 s, to a packet's worth of rounding.
        if (m.paused.count(i))
            EXPECT_NEAR(double(paused), double(m.paused.at(i)), kFrames);
        else
            EXPECT_EQ(paused, 0u);
    }
}

// A long stream whose every oddity is placed: each row of the table below is one.
struct Long {
    const char *what;
    size_t packets;
    bool rtp;
    uint32_t jitter_us = 0; // each packet late by a uniform amount below this
    size_t drop_every = 0;  // the Nth, 2Nth... never arrive
    size_t copy_every = 0;  // come again: right behind, or after the `copy_lag`th one after them
    size_t copy_lag = 0;
    size_t pause_every = 0;                              // a Suspend of 3 s before them
    std::vector<std::pair<size_t, int64_t>> shifts = {}; // the capture's clock moves, from then on
    std::vector<std::pair<size_t, int64_t>> late = {};   // one packet's stamp off by so much
    int known_rate = 44100;
    double max_gap = aptx_host::kDefaultMaxGapSeconds;
    bool still = false;        // every stamp the same
    uint32_t copy_late_us = 0; // copies captured so much later than the packet they follow
    bool unframed = false;     // the timer is told none of the frames: its RTP timestamps tell
};

std::vector<TimedPacket> long_stream(const Long &l) {
    std::mt19937 random(7); // its raw output is the same everywhere, unlike its distributions
    std::vector<TimedPacket> out;
    std::map<size_t, TimedPacket> copies; // by the packet they come after
    int64_t shift_us = 0;
    auto every = [](size_t i, size_t n) { return n != 0 && i != 0 && i % n == 0; };
    for (size_t i = 0; i < l.packets; ++i) {
        const bool pause = every(i, l.pause_every);
        if (pause) shift_us += 3000000;
        for (const auto &s : l.shifts)
            shift_us += s.first == i ? s.second : 0;
        if (every(i, l.drop_every)) continue;
        const uint64_t frame = uint64_t(i) * kFrames;
        int64_t us = l.still ? 0 : int64_t(frame * 1000000 / 44100) + shift_us;
        if (l.jitter_us != 0) us += random() % l.jitter_us;
        for (const auto &s : l.late)
            us += s.first == i ? s.second : 0;
        TimedPacket p{kEpoch + uint64_t(us), kFrames, l.rtp, uint16_t(i), uint32_t(frame), pause};
        p.record = 2 * i + 1;
        out.push_back(p);
        if (every(i, l.copy_every)) copies[i + l.copy_lag] = p;
        if (!copies.count(i)) continue;
        TimedPacket copy = copies[i];
        copy.capture_us = p.capture_us + l.copy_late_us; // in a record of its own
        copy.record = p.record + 1;
        out.push_back(copy);
    }
    return out;
}

// More than the timer's lead, and segments longer than the fit keeps whole; the oddities placed
// where the timer's stages meet: a copy as far behind as a copy may be, a step of the clock and a
// loss at one packet, two steps back in a row, how late packets come set by the lead's last one.
const Long kLong[] = {
    {"RTP, steady", 40000, true},
    {"RTP, losses, copies and 6 ms of jitter", 40000, true, 6000, 97, 131},
    {"RTP, copies 16 packets behind", 20000, true, 1000, 0, 301, 16},
    {"RTP, pauses and losses", 30000, true, 2000, 53, 0, 0, 7000},
    {"no RTP, losses under 3 ms of jitter", 30000, false, 3000, 89},
    {"no RTP, losses, pauses, stray stamps",
     30000,
     false,
     1000,
     101,
     0,
     0,
     9000,
     {},
     {{4000, 40000000}, {13000, -40000000}, {21000, 40000000}}},
    {"RTP, the clock stepping ahead and back",
     30000,
     true,
     1000,
     0,
     0,
     0,
     0,
     {{2500, 5000000}, {5000, -5000000}, {7500, 5000000}, {10000, -5000000}, {12500, 5000000}}},
    {"RTP, a loss at each step of the clock, every loss spliced",
     20000,
     true,
     1000,
     2500,
     0,
     0,
     0,
     {{2500, 5000000}, {7500, 5000000}, {12500, 5000000}},
     {},
     44100,
     0.001},
    {"RTP, the clock back twice in a row",
     20000,
     true,
     1000,
     0,
     0,
     0,
     0,
     {{3000, -5000000}, {3001, -5000000}}},
    {"no RTP, the lead's last packet 0.7 of one late, then a rise of 0.6",
     10000,
     false,
     0,
     0,
     0,
     0,
     0,
     {{5000, 9000}},
     {{aptx_host::kTimerLead - 1, 10500}}},
    {"RTP, packets held back 40 to 60 ms, one of them a copy",
     20000,
     true,
     1000,
     0,
     9000,
     0,
     0,
     {},
     {{30, 40000}, {3000, 40000}, {9000, 60000}, {15000, 45000}}},
    // 30.5 ms held is late against the packets' 15 ms, not against the pauses too.
    {"RTP, pauses, a packet held 30.5 ms, copies 50 ms late",
     20000,
     true,
     0,
     0,
     4001,
     0,
     7000,
     {},
     {{3000, 30500}},
     44100,
     aptx_host::kDefaultMaxGapSeconds,
     false,
     50000},
    {.what = "RTP, no frames read: the timestamps' steps tell them",
     .packets = 20000,
     .rtp = true,
     .jitter_us = 1000,
     .drop_every = 97,
     .copy_every = 131,
     .unframed = true},
    {"stamps standing still",
     100,
     true,
     0,
     0,
     0,
     0,
     0,
     {},
     {},
     44100,
     aptx_host::kDefaultMaxGapSeconds,
     true},
    {"no RTP, the rate from the timing", 30000, false, 2000, 211, 0, 0, 0, {}, {}, 0},
};

void expect_same_events(const StreamTiming &got, const StreamTiming &want) {
    ASSERT_EQ(got.clock.size(), want.clock.size());
    for (size_t i = 0; i < got.clock.size(); ++i) {
        EXPECT_EQ(got.clock[i].kind, want.clock[i].kind) << i;
        EXPECT_EQ(got.clock[i].at, want.clock[i].at) << i;
        EXPECT_EQ(got.clock[i].seconds, want.clock[i].seconds) << i;
        EXPECT_EQ(got.clock[i].pause, want.clock[i].pause) << i;
    }
    ASSERT_EQ(got.gaps.size(), want.gaps.size());
    for (size_t i = 0; i < got.gaps.size(); ++i) {
        EXPECT_EQ(got.gaps[i].before, want.gaps[i].before) << i;
        EXPECT_EQ(got.gaps[i].frames, want.gaps[i].frames) << i;
        EXPECT_EQ(got.gaps[i].pause, want.gaps[i].pause) << i;
        EXPECT_EQ(got.gaps[i].packets, want.gaps[i].packets) << i;
    }
    EXPECT_EQ(got.duplicates, want.duplicates);
}

void expect_same(const std::vector<StreamEvent> &got, const std::vector<StreamEvent> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const StreamEvent &a = got[i], &b = want[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.frame, b.frame);
        EXPECT_EQ(a.capture_us, b.capture_us);
        EXPECT_EQ(a.stream_seconds, b.stream_seconds);
        EXPECT_EQ(a.position, b.position);
        EXPECT_EQ(a.lost_seconds, b.lost_seconds);
        EXPECT_EQ(a.lost_packets, b.lost_packets);
        EXPECT_EQ(a.known_by, b.known_by);
        EXPECT_EQ(a.interval_ms, b.interval_ms);
        EXPECT_EQ(a.clock_seconds, b.clock_seconds);
        EXPECT_EQ(a.detail, b.detail);
    }
}

void expect_same_figures(const StreamTiming &got, const StreamTiming &want) {
    EXPECT_EQ(got.rate, want.rate);
    EXPECT_EQ(got.rate_from_timing, want.rate_from_timing);
    // The lead's median, not the whole stream's: within the jitter of a window.
    EXPECT_NEAR(got.measured_rate, want.measured_rate, want.measured_rate / 200);
    EXPECT_EQ(got.lost_seconds, want.lost_seconds);
    EXPECT_EQ(got.lost_packets, want.lost_packets);
    EXPECT_EQ(got.jitter_ms, want.jitter_ms);
    EXPECT_EQ(got.largest_interval_s, want.largest_interval_s);
    EXPECT_EQ(got.largest_interval_at, want.largest_interval_at);
    EXPECT_EQ(got.largest_interval_record, want.largest_interval_record);
    const aptx_host::PaceFigures &a = got.pace, &b = want.pace;
    EXPECT_EQ(a.intervals, b.intervals);
    EXPECT_EQ(a.min_delta_ms, b.min_delta_ms);
    EXPECT_EQ(a.mean_delta_ms, b.mean_delta_ms);
    EXPECT_EQ(a.max_delta_ms, b.max_delta_ms);
    EXPECT_EQ(a.min_jitter_ms, b.min_jitter_ms);
    EXPECT_EQ(a.mean_jitter_ms, b.mean_jitter_ms);
    EXPECT_EQ(a.max_jitter_ms, b.max_jitter_ms);
    EXPECT_EQ(a.sequence_errors, b.sequence_errors);
    // A segment longer than the fit keeps whole is fitted from running sums.
    EXPECT_NEAR(a.clock_drift_ppm, b.clock_drift_ppm, 1e-6);
    EXPECT_EQ(got.packets, want.packets);
    EXPECT_EQ(got.frames, want.frames);
    EXPECT_EQ(got.duplicate_count, want.duplicate_count);
    EXPECT_EQ(got.first_us, want.first_us);
    EXPECT_EQ(got.last_us, want.last_us);
}

TEST(StreamTimer, AgreesWithTheWholeListMeasurementOnLongStreams) {
    for (const Long &l : kLong) {
        SCOPED_TRACE(l.what);
        const std::vector<TimedPacket> packets = long_stream(l);
        const StreamTiming want =
            testing_aptx::timing_oracle::measure(packets, l.known_rate, l.max_gap);
        ASSERT_GT(want.rate, 0);
        // Each row's oddity is in the measurement it is held to.
        EXPECT_EQ(want.duplicates.empty(), l.copy_every == 0);
        EXPECT_EQ(want.gaps.empty(), (l.drop_every == 0 && l.pause_every == 0) || l.max_gap < 1);
        auto has = [&](ClockEvent::Kind kind) {
            return std::any_of(want.clock.begin(), want.clock.end(),
                               [&](const ClockEvent &c) { return c.kind == kind; });
        };
        EXPECT_EQ(has(ClockEvent::outlier), !l.late.empty() && l.late[0].second > 1000000);
        EXPECT_EQ(has(ClockEvent::step) || has(ClockEvent::backward), l.shifts.size() > 1);
        EXPECT_EQ(has(ClockEvent::spliced), l.max_gap < 1);
        StreamTimer timer(l.known_rate, l.max_gap);
        std::vector<PacketVerdict> verdicts;
        std::vector<TimedPacket> fed = packets;
        for (TimedPacket &p : fed)
            p.frames = l.unframed ? 0 : p.frames;
        const StreamTiming got = feed(timer, fed, verdicts);
        expect_same_events(got, want);
        expect_same_figures(got, want);
        // The verdicts are the list's gaps and duplicates, packet by packet.
        std::vector<size_t> copies;
        size_t gap = 0;
        ASSERT_EQ(verdicts.size(), packets.size());
        for (const PacketVerdict &p : verdicts) {
            if (p.duplicate) copies.push_back(p.index);
            for (uint8_t g = 0; g < p.gaps; ++g, ++gap) {
                ASSERT_LT(gap, want.gaps.size());
                EXPECT_EQ(p.index, want.gaps[gap].before);
                EXPECT_EQ(p.gap[g].frames, want.gaps[gap].frames);
            }
        }
        EXPECT_EQ(gap, want.gaps.size());
        EXPECT_EQ(copies, want.duplicates);
        // Each packet's place, and the events, as the whole list places and makes them.
        const aptx_host::StreamClock clock(packets, want);
        for (const PacketVerdict &p : verdicts)
            ASSERT_EQ(p.position, clock.at_packet(aptx_host::EventKind::loss, p.index).position)
                << p.index;
        std::vector<StreamEvent> events = timer.take_events();
        std::vector<StreamEvent> whole = aptx_host::timing_events(clock, packets, want);
        aptx_host::order_events(events, kMaxTimingEntries);
        aptx_host::order_events(whole, kMaxTimingEntries);
        expect_same(events, whole);
        // Three times the usual 15 ms is late.
        const bool held_back =
            !l.late.empty() && l.late[0].second > 30000 && l.late[0].second < 1000000;
        EXPECT_EQ(held_back, std::any_of(whole.begin(), whole.end(), [](const StreamEvent &e) {
                      return e.kind == aptx_host::EventKind::late;
                  }));
    }
}

// A million packets, one in eight of them lost: more gaps than a timing lists. What it holds
// stays within its look-ahead and its lists' bound all along, while its counts and sums take in
// every loss.
TEST(StreamTimer, HoldsNoMoreForAMillionPacketsThanItsLookAheadAndItsLists) {
    // Fewer packets where the run-time is slow, each fourth lost: more gaps than a list holds.
#if defined(APTX_INSTRUMENTED)
    constexpr size_t kPackets = 500000, kEvery = 4;
#else
    constexpr size_t kPackets = 1000000, kEvery = 8;
#endif
    // The last packet is among the lost, and a loss at the end is no gap.
    constexpr size_t kLost = kPackets / kEvery - 1;
    static_assert(kLost > kMaxTimingEntries);
    StreamTimer timer(44100);
    PacketVerdict v;
    size_t most = 0, verdicts = 0;
    for (size_t i = 0; i < kPackets; ++i) {
        if (i % kEvery == kEvery - 1) continue;
        const uint64_t frame = uint64_t(i) * kFrames;
        timer.packet(
            {kEpoch + frame * 1000000 / 44100, kFrames, true, uint16_t(i), uint32_t(frame), false});
        while (timer.next(v))
            ++verdicts;
        most = std::max(most, timer.held());
    }
    const StreamTiming t = timer.finish();
    while (timer.next(v))
        ++verdicts;
    EXPECT_EQ(verdicts, kPackets - kPackets / kEvery);
    // The packets of the look-ahead, the first kMaxTimingEntries gaps and their events.
    EXPECT_LE(most, kTimerMostHeld + 2 * kMaxTimingEntries);
    EXPECT_EQ(timer.take_events().size(), kMaxTimingEntries);
    EXPECT_EQ(t.gaps.size(), kMaxTimingEntries);
    EXPECT_EQ(t.lost_packets, kLost);
    EXPECT_NEAR(t.lost_seconds, double(kLost) * kFrames / 44100, 1e-6);
}

} // namespace
