// Where the audio resumes after a burst of noise, and with which payload's call it comes, when
// the groups after the burst are too few to show the cycle at once. The burst's first and last
// groups break the cycle, so no parity check can take any of it for the stream. What each
// payload should then deliver follows from the stream's cycle alone:
// - every group before the burst, with its own payload;
// - none from the burst's first group up to the first one after it that stands where the
//   decoder's count expects (the burst's first group's place in the 8-group cycle);
// - the groups from there on with the first payload whose call sees 24 of them, the three cycles
//   in step that a resumption needs, and every later group with its own payload;
// - no call beyond the decoder's output room (1,024 groups once it no longer withholds any);
//   what is past it is dropped.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <vector>

#include "aptx_stream.h"
#include "payloads.h"

namespace {

using namespace testing_aptx;

// The clean stream that each case damages: one second of music, as encoded_music makes it.
constexpr size_t kMusicFrames = 44100;
constexpr uint32_t kMusicSeed = 29;

struct Case {
    const char *what;
    size_t per_payload;  // groups
    size_t first, count; // the burst, in groups of the stream
    // The burst's groups just before a payload's end that keep to the stream's cycle, like a
    // cycle that noise shows by chance; the group after them breaks it again.
    size_t in_step = 0;
    size_t big_payload = SIZE_MAX, big_groups = 0; // one payload of another size
};

const Case kCases[] = {
    {"noise from 3 groups before a payload's end into the next", 70, 207, 10},
    {"noise from 3 groups before a payload's end, 40 groups", 70, 207, 40},
    {"noise from 3 groups before a payload's end, 63 groups", 70, 207, 63},
    {"noise from 5 groups before a payload's end, 100 groups", 70, 275, 100},
    {"noise over a long payload's last 150 groups and into the next", 250, 350, 160},
    {"63 noise groups in 9-group payloads, from a payload's 5th group", 9, 94, 63},
    {"63 noise groups in 9-group payloads, from a payload's last group", 9, 116, 63},
    {"20 noise groups in 9-group payloads", 9, 100, 20},
    {"33 noise groups in 9-group payloads", 9, 121, 33},
    {"47 noise groups in 9-group payloads", 9, 135, 47},
    {"60 noise groups in 9-group payloads", 9, 99, 60},
    {"the payload's last 64 groups held", 100, 136, 50},
    {"held groups and a payload making 64", 32, 128, 45},
    {"exactly 24 groups after the resumption, 4 of them held", 20, 104, 30},
    {"exactly 24 groups after the resumption, 8 of them held", 16, 104, 28},
    {"exactly 24 groups after the resumption, none of them held", 24, 128, 16},
    {"exactly 24 groups after the resumption in the damaged payload itself", 100, 136, 40},
    {"held groups let go, the resumption past the look into the payload", 100, 180, 70},
    {"one cycle of noise in step 8 groups before a payload's end", 70, 271, 29, 8},
    {"one cycle of noise in step 11 groups before a payload's end", 70, 268, 32, 11},
    {"one cycle of noise in step 15 groups before a payload's end", 70, 264, 36, 15},
    {"2 held groups, then an oversized payload", 40, 222, 12, 0, 6, 1038},
    {"19 held groups, then an oversized payload", 40, 205, 10, 0, 6, 1029},
    {"held groups while the decoder still withholds its first output, then an oversized payload",
     40, 10, 12, 0, 1, 1030},
};

struct Layout {
    std::vector<size_t> starts; // each payload's first group, and the end
    size_t payload_of(size_t group) const {
        return size_t(std::upper_bound(starts.begin(), starts.end(), group) - starts.begin()) - 1;
    }
};

// Payloads up to three past the one that should decide, and past 3 payloads' worth of groups.
Layout layout_for(const Case &c, size_t resume) {
    Layout l{{0}};
    while (l.starts.back() < resume + 24 + 3 * c.per_payload ||
           l.starts.size() < l.payload_of(resume + 23) + 5)
        l.starts.push_back(l.starts.back() +
                           (l.starts.size() - 1 == c.big_payload ? c.big_groups : c.per_payload));
    return l;
}

// Each payload's call in samples. The decoder withholds the output of the first 23 groups it is
// fed (the 23rd still gives 2 of its 4 frames), and needs 24 bytes of room before every later one.
std::vector<size_t> expected(const Layout &l, size_t first, size_t resume) {
    constexpr size_t kRoomBytes = 24576;
    const size_t decision = l.payload_of(resume + 23);
    size_t fed = 0;
    std::vector<size_t> out;
    for (size_t j = 0; j + 1 < l.starts.size(); ++j) {
        const size_t start = l.starts[j], end = l.starts[j + 1];
        std::vector<size_t> groups;
        for (size_t i = start; i < std::min(end, first); ++i)
            groups.push_back(i);
        if (j >= decision) {
            for (size_t i = j == decision ? resume : std::max(start, resume); i < end; ++i)
                groups.push_back(i);
        }
        size_t bytes = 0;
        for (size_t i = 0; i < groups.size(); ++i, ++fed) {
            if (fed >= 23 && bytes + 24 > kRoomBytes) break; // the rest of the call is dropped
            bytes += fed < 22 ? 0 : fed == 22 ? 12 : 24;
        }
        out.push_back(bytes / 3);
    }
    return out;
}

TEST(ResyncHeld, AudioResumesAtTheFirstGroupInStepAndComesWithTheCallThatConfirmsIt) {
    for (bool hd : {false, true}) {
        for (const Case &c : kCases) {
            SCOPED_TRACE(testing::Message() << (hd ? "aptX HD, " : "aptX, ") << c.what);
            const size_t end = c.first + c.count;
            const size_t resume = end + (c.first + 8 * 64 - end) % 8;
            const Layout l = layout_for(c, resume);
            const std::vector<uint8_t> &clean = encoded_music(hd, kMusicFrames, kMusicSeed);
            const size_t g = group_bytes(hd);
            ASSERT_LE(l.starts.back() * g, clean.size());
            Payloads p;
            for (size_t j = 0; j + 1 < l.starts.size(); ++j)
                p.emplace_back(clean.begin() + long(l.starts[j] * g),
                               clean.begin() + long(l.starts[j + 1] * g));
            fill_noise(p, c.first, c.count, hd, uint32_t(c.first * 31 + c.count));
            set_cycle(group_at(p, c.first, hd), hd, c.first, false);
            set_cycle(group_at(p, end - 1, hd), hd, end - 1, false);
            if (c.in_step > 0) {
                const size_t payload_end = l.starts[l.payload_of(c.first) + 1];
                ASSERT_EQ(payload_end - c.first, c.in_step + 1); // the fixture itself
                for (size_t i = c.first + 1; i < payload_end; ++i)
                    set_cycle(group_at(p, i, hd), hd, i, true);
                set_cycle(group_at(p, payload_end, hd), hd, payload_end, false);
            }
            const Delivered got = decode_payloads(p, hd);
            const std::vector<size_t> want = expected(l, c.first, resume);
            for (size_t j = 0; j < want.size(); ++j)
                EXPECT_EQ(got[j].size(), want[j]) << "payload " << j;
        }
    }
}

// A long payload whose rest after a damaged group is noise to its end shows no cycle at all: the
// decoder's own search gets it and then the stream after it, and once the decoder is in sync the
// plug-in must know where it stands in the cycle again, from the last mark among the groups it
// fed, or the next payloads look out of step and the decoder is thrown off again. The payloads
// after the noise have their last mark as the last group, or 2 to 8 groups from their end, one
// case each.
TEST(ResyncHeld, AfterTheDecodersOwnSearchThePayloadsAfterItDecodeWhole) {
    constexpr size_t kPerPayload = 64;
    for (bool hd : {false, true}) {
        const std::vector<uint8_t> &clean = encoded_music(hd, kMusicFrames, kMusicSeed);
        const size_t g = group_bytes(hd);
        for (size_t extra = 0; extra < 8; ++extra) {
            SCOPED_TRACE(testing::Message() << (hd ? "aptX HD, " : "aptX, ") << "the last mark "
                                            << extra + 1 << " groups from the payload's end");
            // 64 clean groups; 400 of which the last 364 are noise; 64 + `extra`; then 64 each.
            std::vector<size_t> starts = {0, 64, 464, 464 + kPerPayload + extra};
            while (starts.size() < 14)
                starts.push_back(starts.back() + kPerPayload);
            Payloads p;
            for (size_t j = 0; j + 1 < starts.size(); ++j)
                p.emplace_back(clean.begin() + long(starts[j] * g),
                               clean.begin() + long(starts[j + 1] * g));
            fill_noise(p, 100, 364, hd, 77);
            set_cycle(group_at(p, 100, hd), hd, 100, false);
            const size_t last = starts[3] - 1; // the last group of the payload after the noise
            ASSERT_EQ((last - 7) % 8, extra);  // the fixture itself: `extra` groups past a mark

            const Delivered got = decode_payloads(p, hd);
            // The decoder's search takes some tens of groups once the stream is back (aptX HD's
            // some hundreds); from the first payload that comes whole, every one does.
            size_t whole = 2;
            while (whole < got.size() && got[whole].size() != kPerPayload * 8)
                ++whole;
            EXPECT_LE(whole, 6u);
            for (size_t j = whole; j < got.size(); ++j)
                EXPECT_EQ(got[j].size(), kPerPayload * 8) << "payload " << j;
        }
    }
}

} // namespace
