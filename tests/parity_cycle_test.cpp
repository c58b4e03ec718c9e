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
                const auto position = aptx::cycle_position(groups.data() + start * g, count, hd);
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
        EXPECT_FALSE(aptx::cycle_position(groups.data(), 7, hd)); // less than one cycle
        const uint8_t parity_bit = hd ? 0x08 : 0x20;              // in the first word's high byte
        std::vector<uint8_t> two_marks = groups;
        two_marks[2 * g] ^= parity_bit; // group 2 marked too, besides group 7
        EXPECT_FALSE(aptx::cycle_position(two_marks.data(), 16, hd));
        std::vector<uint8_t> no_mark = groups;
        no_mark[7 * g] ^= parity_bit;
        EXPECT_FALSE(aptx::cycle_position(no_mark.data(), 8, hd));
        std::vector<uint8_t> moved = groups; // the second cycle's mark one group early
        moved[15 * g] ^= parity_bit;
        moved[14 * g] ^= parity_bit;
        EXPECT_FALSE(aptx::cycle_position(moved.data(), 16, hd));
        EXPECT_TRUE(aptx::cycle_position(moved.data(), 15, hd)); // one cycle only: not seen
    }
}

TEST(ParityCycle, FollowsThePositionAcrossPayloads) {
    for (bool hd : {false, true}) {
        const std::vector<uint8_t> groups = encode(make_signal(Signal::noise, 4000, 44100), hd);
        const size_t g = group_bytes(hd);
        uint8_t position = 0;
        size_t at = 0;
        for (uint32_t count : {3u, 5u, 8u, 1u, 13u, 2u, 30u}) {
            position = aptx::position_after(groups.data() + at * g, count, hd, position);
            at += count;
            EXPECT_EQ(position, at % 8) << at;
        }
    }
}

} // namespace
