// The timer fed one packet at a time: the verdict it gives the decode on each packet, in packet
// order, against the truth of a synthetic stream with losses, copies and a pause in it.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "capture/stream_timer.h"

namespace {

using aptx_host::PacketVerdict;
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

TEST(StreamTimer, GivesEachPacketOneVerdictInOrderWithItsGapsAndCopies) {
    const Made m = make(3000, {100, 101, 102, 1700}, {50, 900, 2500}, 1200);
    StreamTimer timer(44100);
    std::vector<PacketVerdict> verdicts;
    PacketVerdict v;
    for (const TimedPacket &p : m.packets) {
        timer.packet(p);
        while (timer.next(v))
            verdicts.push_back(v);
    }
    const StreamTiming t = timer.finish();
    while (timer.next(v))
        verdicts.push_back(v);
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

} // namespace
