#include <gtest/gtest.h>

#include <vector>

#include "pcm_reduce.h"

namespace {

struct ReduceCase {
    uint32_t sample24;
    int16_t expected;
};

const ReduceCase kReduce[] = {
    {0x7fffff, 32767}, {0x800000, -32768}, {0xffffff, -1},   {0x000080, 0}, {0x123456, 0x1234},
    {0x0000ff, 0},     {0xffff00, -1},     {0xff0000, -256}, {0x000100, 1}, {0x8000ff, -32768},
};

TEST(PcmReduce, KeepsUpperSixteenBitsWithSign) {
    for (const ReduceCase &c : kReduce) {
        const uint8_t packed[3] = {uint8_t(c.sample24), uint8_t(c.sample24 >> 8),
                                   uint8_t(c.sample24 >> 16)};
        int16_t out = 0x5555;
        aptx::reduce_to_16(packed, 1, &out);
        EXPECT_EQ(out, c.expected) << std::hex << c.sample24;
    }
}

TEST(PcmReduce, KeepsOrderAndTouchesOnlyTheCountGiven) {
    // A ramp through the 24-bit range, at every count around the block sizes and at the largest
    // payload; each buffer is exactly as long as its samples, so a read past it is caught.
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 40; ++n)
        counts.push_back(n);
    counts.insert(counts.end(), {8191, 8192});
    for (size_t samples : counts) {
        std::vector<uint8_t> packed(3 * samples);
        for (size_t i = 0; i < samples; ++i) {
            const uint32_t v = uint32_t(i * 2047u + 13u + samples) & 0xffffff;
            packed[3 * i] = uint8_t(v);
            packed[3 * i + 1] = uint8_t(v >> 8);
            packed[3 * i + 2] = uint8_t(v >> 16);
        }
        std::vector<int16_t> out(samples + 1, 0x2222);
        aptx::reduce_to_16(packed.data(), samples, out.data());
        for (size_t i = 0; i < samples; ++i) {
            const int32_t v =
                int32_t(uint32_t(i * 2047u + 13u + samples) << 8) >> 8; // sign-extended
            ASSERT_EQ(out[i], int16_t(v >> 8)) << i << " of " << samples;
        }
        EXPECT_EQ(out[samples], 0x2222) << samples;
    }
}

} // namespace
