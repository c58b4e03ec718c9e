// Long bursts of noise, anywhere in short or long payloads: what each costs. On a clean stream
// every group past the decoder's leading discard gives 8 samples, so what a stretch of payloads
// should deliver is 8 samples for each of its groups, noise groups included; what is missing
// from that, in groups, is the burst's cost.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "aptx_stream.h"
#include "payloads.h"

namespace {

using namespace testing_aptx;

// The clean stream that each case damages: three seconds of music, as encoded_music makes it.
constexpr size_t kMusicFrames = 3 * 44100;
constexpr uint32_t kMusicSeed = 23;

constexpr size_t kSamplesPerGroup = 8;
constexpr size_t kLeadingGroups = 23; // past them, each group of a clean stream gives 8 samples
// Past a burst's last group, the groups within which the stream's cycle shows and three cycles
// confirm it, with room to spare: by then the audio must be back and the groups held for the
// decision delivered.
constexpr size_t kSettleGroups = 48;
constexpr size_t kBurstLengths[] = {1, 8, 17, 24, 40, 63, 64, 100, 150, 200};

// One burst and the payloads [first_payload, end_payload) that it is charged to.
struct Burst {
    size_t first, count;
    size_t first_payload, end_payload;
};

// Bursts one after the other, each in a stretch of payloads of its own that ends once the stream
// has settled after it: per length, one from a payload's first group, one ending a few groups
// before a payload's end (where the groups after it are too few to show the cycle), one anywhere.
std::vector<Burst> plan_bursts(size_t per_payload, std::mt19937 &rng) {
    std::vector<Burst> out;
    size_t payload = (kLeadingGroups + per_payload) / per_payload + 1;
    for (size_t count : kBurstLengths) {
        for (int kind = 0; kind < 3; ++kind) {
            const size_t near_end = std::min<size_t>(per_payload, 41);
            size_t offset = 0;
            if (kind == 1) {
                const size_t left = rng() % near_end; // groups of the payload after the burst
                offset = (per_payload - 1 - left + per_payload * 256 - (count - 1)) % per_payload;
            } else if (kind == 2) {
                offset = rng() % per_payload;
            }
            Burst b{payload * per_payload + offset, count, payload, 0};
            b.end_payload = (b.first + count + kSettleGroups) / per_payload + 1;
            payload = b.end_payload;
            out.push_back(b);
        }
    }
    return out;
}

// Noise groups at the burst's start, and at its end, that keep to the stream's cycle by chance:
// no parity check can tell them from the stream, so they may be decoded.
size_t in_step_by_chance(const Payloads &p, const Burst &b, bool hd) {
    size_t head = 0, tail = 0;
    while (head < b.count && keeps_cycle(group_at(p, b.first + head, hd), hd, b.first + head))
        ++head;
    while (tail < b.count - head && keeps_cycle(group_at(p, b.first + b.count - 1 - tail, hd), hd,
                                                b.first + b.count - 1 - tail))
        ++tail;
    return head + tail;
}

// Each burst's cost beyond its own length, for one payload size.
std::vector<long> scan_payload_size(bool hd, size_t per_payload) {
    std::mt19937 rng(uint32_t(per_payload * 2 + hd));
    const std::vector<Burst> bursts = plan_bursts(per_payload, rng);
    const size_t g = group_bytes(hd);
    const std::vector<uint8_t> &clean = encoded_music(hd, kMusicFrames, kMusicSeed);
    const size_t groups = bursts.back().end_payload * per_payload;
    EXPECT_LE(groups * g, clean.size());
    Payloads payloads = cut({clean.begin(), clean.begin() + long(groups * g)}, per_payload * g);
    for (const Burst &b : bursts)
        fill_noise(payloads, b.first, b.count, hd, uint32_t(b.first));
    const Delivered got = decode_payloads(payloads, hd);

    // Before the first burst, the stream as it is.
    const size_t before = bursts.front().first_payload;
    EXPECT_EQ(samples_in(got, 0, before),
              (before * per_payload - kLeadingGroups) * kSamplesPerGroup + 4);
    std::vector<long> own;
    for (const Burst &b : bursts) {
        const size_t want = (b.end_payload - b.first_payload) * per_payload * kSamplesPerGroup;
        const size_t delivered = samples_in(got, b.first_payload, b.end_payload);
        EXPECT_LE(delivered, want);
        const size_t cost =
            (want - std::min(want, delivered) + kSamplesPerGroup - 1) / kSamplesPerGroup;
        SCOPED_TRACE(testing::Message()
                     << (hd ? "aptX HD, " : "aptX, ") << per_payload << "-group payloads, "
                     << b.count << " noise groups from group " << b.first % per_payload
                     << " of payload " << b.first_payload);
        EXPECT_LE(cost, b.count + 16);
        EXPECT_GE(cost + in_step_by_chance(payloads, b, hd), b.count) << "noise decoded";
        own.push_back(long(cost) - long(b.count));
    }
    return own;
}

std::string worst_and_median(std::vector<long> v) {
    std::sort(v.begin(), v.end());
    return std::to_string(v.back()) + " / " + std::to_string(v[v.size() / 2]);
}

// Every payload size from 9 groups to 250, both variants, bursts of 1 to 200 groups; the figures
// by ranges of payload sizes.
TEST(ResyncBurst, ANoiseBurstCostsAtMostItsLengthPlusTwoCycles) {
    printf("    groups lost beyond a burst's own, worst / median:\n"
           "    payload groups   aptX      aptX HD\n");
    const size_t ranges[] = {9, 17, 33, 49, 65, 97, 129, 161, 193, 225, 251};
    for (size_t r = 0; r + 1 < std::size(ranges); ++r) {
        std::vector<long> aptx, aptx_hd;
        for (size_t per_payload = ranges[r]; per_payload < ranges[r + 1]; ++per_payload) {
            const std::vector<long> a = scan_payload_size(false, per_payload);
            const std::vector<long> h = scan_payload_size(true, per_payload);
            aptx.insert(aptx.end(), a.begin(), a.end());
            aptx_hd.insert(aptx_hd.end(), h.begin(), h.end());
        }
        printf("    %3zu to %3zu       %-9s %s\n", ranges[r], ranges[r + 1] - 1,
               worst_and_median(aptx).c_str(), worst_and_median(aptx_hd).c_str());
    }
}

} // namespace
