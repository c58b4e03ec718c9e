#include <gtest/gtest.h>

#include <vector>

#include "aptx_stream.h"
#include "parity_cycle.h"

namespace {

using namespace testing_aptx;

// The encoder marks every 8th group of the stream; a payload cut at group k starts at position
// k mod 8.
TEST(ParityCycle, ReadsThePositionOfAPayloadCutAnywhere) {
    for (bool hd : {false, true}) {
        const std::vector<uint8_t> groups = encode(make_signal(Signal::music, 8000, 44100), hd);
        const size_t g = group_bytes(hd);
        for (size_t start = 0; start < 40; ++start) {
            for (uint32_t count : {8u, 11u, 16u, 100u}) {
                const auto position =
                    aptx::cycle_position(groups.data() + start * g, count, aptx::variant_of(hd));
                ASSERT_TRUE(position.has_value()) << start << " " << count;
                EXPECT_EQ(*position, start % 8) << start << " " << count;
            }
        }
    }
}

TEST(ParityCycle, RefusesToGuessFromTooFewOrDamagedGroups) {
    for (bool hd : {false, true}) {
        std::vector<uint8_t> groups = encode(make_signal(Signal::chord, 4000, 44100), hd);
        const size_t g = group_bytes(hd);
        EXPECT_FALSE(
            aptx::cycle_position(groups.data(), 7, aptx::variant_of(hd))); // less than one cycle
        const uint8_t parity_bit = hd ? 0x08 : 0x20; // in the first word's high byte
        std::vector<uint8_t> two_marks = groups;
        two_marks[2 * g] ^= parity_bit; // group 2 marked too, besides group 7
        EXPECT_FALSE(aptx::cycle_position(two_marks.data(), 16, aptx::variant_of(hd)));
        std::vector<uint8_t> no_mark = groups;
        no_mark[7 * g] ^= parity_bit;
        EXPECT_FALSE(aptx::cycle_position(no_mark.data(), 8, aptx::variant_of(hd)));
        std::vector<uint8_t> moved = groups; // the second cycle's mark one group early
        moved[15 * g] ^= parity_bit;
        moved[14 * g] ^= parity_bit;
        EXPECT_FALSE(aptx::cycle_position(moved.data(), 16, aptx::variant_of(hd)));
        EXPECT_TRUE(aptx::cycle_position(moved.data(), 15,
                                         aptx::variant_of(hd))); // one cycle only: not seen
    }
}

TEST(ParityCycle, FollowsThePositionAcrossPayloads) {
    for (bool hd : {false, true}) {
        const std::vector<uint8_t> groups = encode(make_signal(Signal::noise, 4000, 44100), hd);
        const size_t g = group_bytes(hd);
        uint8_t position = 0;
        size_t at = 0;
        for (uint32_t count : {3u, 5u, 8u, 1u, 13u, 2u, 30u}) {
            position =
                aptx::position_after(groups.data() + at * g, count, aptx::variant_of(hd), position);
            at += count;
            EXPECT_EQ(position, at % 8) << at;
        }
    }
}

} // namespace

namespace {

TEST(ParityCycle, FindsWhereAPayloadLeavesTheCycleAndWhereToGoOn) {
    for (bool hd : {false, true}) {
        const std::vector<uint8_t> groups = encode(make_signal(Signal::music, 8000, 44100), hd);
        const size_t g = group_bytes(hd);
        const uint8_t parity_bit = hd ? 0x08 : 0x20;
        EXPECT_EQ(aptx::groups_in_step(groups.data(), 100, aptx::variant_of(hd), 0), 100u);
        EXPECT_EQ(aptx::groups_in_step(groups.data() + 3 * g, 50, aptx::variant_of(hd), 3), 50u);

        // Group 10 damaged: the run stops there; the 8 groups of its cycle are left out.
        std::vector<uint8_t> damaged = groups;
        damaged[10 * g] ^= parity_bit;
        EXPECT_EQ(aptx::groups_in_step(damaged.data(), 100, aptx::variant_of(hd), 0), 10u);
        EXPECT_EQ(aptx::resume_in_step(damaged.data() + 10 * g, 90, aptx::variant_of(hd), 10 % 8),
                  8u);

        // Groups 20 to 22 lost: the stream jumps three positions ahead, so five are left out.
        std::vector<uint8_t> gap(groups.begin(), groups.begin() + long(20 * g));
        gap.insert(gap.end(), groups.begin() + long(23 * g), groups.begin() + long(120 * g));
        // Original group 23, a mark, now stands where position 4 is expected.
        EXPECT_EQ(aptx::groups_in_step(gap.data(), 117, aptx::variant_of(hd), 0), 20u);
        EXPECT_EQ(aptx::resume_in_step(gap.data() + 20 * g, 97, aptx::variant_of(hd), 20 % 8), 5u);
        EXPECT_EQ(aptx::groups_in_step(gap.data() + 25 * g, 92, aptx::variant_of(hd), 20 % 8), 92u);

        // Nothing but noise after the damage: no cycle to go on with.
        std::vector<uint8_t> noise(60 * g);
        uint32_t x = 7;
        for (uint8_t &b : noise)
            b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
        EXPECT_EQ(aptx::resume_in_step(noise.data(), 60, aptx::variant_of(hd), 0), 0u);
    }
}

} // namespace
