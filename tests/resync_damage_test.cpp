// What damage costs, wherever it lies, and that what comes back after it is the stream's audio:
// each figure is set against the plain decoder's output for the clean stream.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "aptx_stream.h"
#include "payloads.h"

namespace {

using namespace testing_aptx;

std::vector<int16_t> joined(const Delivered &d) {
    std::vector<int16_t> out;
    for (const auto &p : d)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The clean stream that each case damages: three seconds of music, as encoded_music makes it.
constexpr size_t kMusicFrames = 3 * 44100;
constexpr uint32_t kMusicSeed = 17;

// Flips the parity bit of group `g` (bit 13 of the first channel's word; words go high byte
// first), the damage that the parity check sees.
void flip_parity(std::vector<uint8_t> &payload, size_t g, bool hd) {
    payload[g * group_bytes(hd)] ^= hd ? 0x08 : 0x20;
}

// Groups missing against the clean decode, from payload `from` on.
size_t missing_groups(const Delivered &want, const Delivered &got, size_t from) {
    size_t w = 0, g = 0;
    for (size_t i = from; i < want.size(); ++i)
        w += want[i].size();
    for (size_t i = from; i < got.size(); ++i)
        g += got[i].size();
    return (w - std::min(w, g) + 7) / 8;
}

TEST(ResyncDamage, AGroupDamagedAnywhereInAPayloadCostsAtMostTwoCycles) {
    std::vector<size_t> costs;
    for (bool hd : {false, true}) {
        for (size_t size : {48, 96, 128, 252, 500, 660, 1000}) {
            const size_t bytes = size / group_bytes(hd) * group_bytes(hd);
            const size_t groups = bytes / group_bytes(hd);
            const Payloads clean = cut(encoded_music(hd, kMusicFrames, kMusicSeed), bytes);
            const Payloads part(clean.begin(),
                                clean.begin() + long(std::min<size_t>(40, clean.size())));
            const Delivered want = decode_payloads(part, hd);
            const size_t k = 12; // the damaged payload
            size_t worst = 0;
            for (size_t g = 0; g < groups; g += (g + 12 < groups && g > 12) ? 5 : 1) {
                Payloads damaged = part;
                flip_parity(damaged[k], g, hd);
                const size_t cost = missing_groups(want, decode_payloads(damaged, hd), k);
                EXPECT_LE(cost, 16u)
                    << (hd ? "aptX HD, " : "aptX, ") << bytes << "-byte payloads, group " << g;
                worst = std::max(worst, cost);
                costs.push_back(cost);
            }
            printf("    %-7s %4zu-byte payloads: a damaged group costs at most %zu groups\n",
                   hd ? "aptX HD" : "aptX", bytes, worst);
        }
    }
    std::nth_element(costs.begin(), costs.begin() + long(costs.size() / 2), costs.end());
    printf("    median over every position, size and variant: %zu groups\n",
           costs[costs.size() / 2]);
}

struct Scenario {
    const char *what;
    size_t groups_per_payload;
    std::function<void(Payloads &, bool hd, std::mt19937 &)> damage;
    size_t most_missing; // groups, where the damage is placed
    double floor = 0;    // share of the clean decode's samples, where it is random
    // Groups that must be missing at least: of a burst of noise, no more than the 7 that can keep
    // to the cycle by chance before the first that breaks it may come back as audio.
    size_t least_missing = 0;
};

void flip_at_rate(Payloads &p, double rate, std::mt19937 &rng) {
    std::bernoulli_distribution hit(rate);
    for (auto &payload : p) {
        for (size_t i = 0; i < payload.size() * 8; ++i) {
            if (hit(rng)) payload[i / 8] ^= uint8_t(1u << (i % 8));
        }
    }
}

const Scenario kScenarios[] = {
    {"two damaged stretches in one payload", 165,
     [](Payloads &p, bool hd, std::mt19937 &) {
         for (size_t g : {20, 90})
             flip_parity(p[30], g, hd);
     },
     16},
    {"a group sent twice", 165,
     [](Payloads &p, bool hd, std::mt19937 &) {
         auto &q = p[30];
         const size_t at = 40 * group_bytes(hd);
         q.insert(q.begin() + long(at), q.begin() + long(at - group_bytes(hd)),
                  q.begin() + long(at));
     },
     8},
    {"a group inserted", 165,
     [](Payloads &p, bool hd, std::mt19937 &) {
         auto &q = p[30];
         q.insert(q.begin() + long(40 * group_bytes(hd)), group_bytes(hd), uint8_t(0x5a));
     },
     8},
    {"damage within the last 8 groups", 165,
     [](Payloads &p, bool hd, std::mt19937 &) {
         for (size_t k : {20, 40, 60})
             flip_parity(p[k], 165 - 1 - k % 8, hd);
     },
     3 * 8},
    {"63 noise groups from 3 before a payload's end", 70,
     [](Payloads &p, bool hd, std::mt19937 &) { fill_noise(p, 30 * 70 - 3, 63, hd, 5); }, 63 + 8, 0,
     63 - 7},
    {"63 noise groups in 9-group payloads", 9,
     [](Payloads &p, bool hd, std::mt19937 &) { fill_noise(p, 30 * 9 + 4, 63, hd, 6); }, 63 + 8, 0,
     63 - 7},
    {"bit errors at 1e-4, 12-group payloads", 12,
     [](Payloads &p, bool, std::mt19937 &rng) { flip_at_rate(p, 1e-4, rng); }, SIZE_MAX, 0.9975},
    {"bit errors at 1e-3, 12-group payloads", 12,
     [](Payloads &p, bool, std::mt19937 &rng) { flip_at_rate(p, 1e-3, rng); }, SIZE_MAX, 0.978},
    {"bit errors at 1e-4, 165-group payloads", 165,
     [](Payloads &p, bool, std::mt19937 &rng) { flip_at_rate(p, 1e-4, rng); }, SIZE_MAX, 0.9975},
    {"bit errors at 1e-3, 165-group payloads", 165,
     [](Payloads &p, bool, std::mt19937 &rng) { flip_at_rate(p, 1e-3, rng); }, SIZE_MAX, 0.978},
};

TEST(ResyncDamage, SeveralDamagesInAStreamEachCostLittle) {
    for (bool hd : {false, true}) {
        for (const Scenario &s : kScenarios) {
            SCOPED_TRACE(std::string(hd ? "aptX HD, " : "aptX, ") + s.what);
            const Payloads clean = cut(encoded_music(hd, kMusicFrames, kMusicSeed),
                                       s.groups_per_payload * group_bytes(hd));
            const Delivered want = decode_payloads(clean, hd);
            Payloads damaged = clean;
            std::mt19937 rng(4242);
            s.damage(damaged, hd, rng);
            const Delivered got = decode_payloads(damaged, hd);
            const double share = double(total(got)) / double(total(want));
            const size_t missing = missing_groups(want, got, 0);
            EXPECT_GE(share, s.floor);
            EXPECT_LE(missing, s.most_missing);
            EXPECT_GE(missing, s.least_missing);
            printf("    %-7s %-40s %.4f of the samples delivered, %zu groups missing\n",
                   hd ? "aptX HD" : "aptX", s.what, share, missing);
        }
    }
}

// After the decoder skips ahead, what it delivers must be the stream's audio: every 10 ms block,
// once its state has had 100 ms to settle, within 20 dB of the clean decode aligned at the gap.
// The inserts follow a damaged group, so that the search for the cycle reads them; they are what
// a weak guard would take for the stream.
TEST(ResyncDamage, NothingButTheStreamComesBackAfterForeignData) {
    for (bool hd : {false, true}) {
        const size_t g = group_bytes(hd);
        std::vector<uint8_t> one_cycle(10 * g, 0x00); // no mark, then one, as a cycle shows
        one_cycle[7 * g] = hd ? 0x08 : 0x20;
        const std::vector<uint8_t> other = encode(make_signal(Signal::chord, 4000, 44100, 5), !hd);
        const struct {
            const char *what;
            std::vector<uint8_t> bytes;
        } inserts[] = {
            {"garbage that shows one clean cycle", one_cycle},
            {"the other variant's stream", {other.begin(), other.begin() + long(60 * g)}},
            {"a constant byte", std::vector<uint8_t>(40 * g, 0xa5)},
        };
        const Payloads clean = cut(encoded_music(hd, kMusicFrames, kMusicSeed), 165 * g);
        const std::vector<int16_t> want = joined(decode_payloads(clean, hd));
        for (const auto &insert : inserts) {
            SCOPED_TRACE(std::string(hd ? "aptX HD, " : "aptX, ") + insert.what);
            Payloads damaged = clean;
            auto &q = damaged[30];
            flip_parity(q, 49, hd);
            q.insert(q.begin() + long(50 * g), insert.bytes.begin(), insert.bytes.end());
            const std::vector<int16_t> got = joined(decode_payloads(damaged, hd));
            ASSERT_LE(got.size(), want.size());
            const size_t gap =
                size_t(std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
            const size_t skipped = want.size() - got.size();
            EXPECT_LE(skipped, 24u * 8) << "samples skipped";
            constexpr size_t kBlock = 882, kSettle = 8820; // 10 ms and 100 ms of stereo samples
            size_t blocks = 0;
            for (size_t at = gap + kSettle; at + kBlock <= got.size(); at += kBlock, ++blocks) {
                ASSERT_GT(snr_db(want.data() + at + skipped, got.data() + at, kBlock), 20.0)
                    << "block at sample " << at;
            }
            EXPECT_GT(blocks, 100u);
        }
    }
}

// Groups of the stream replaced by garbage whose parity marks keep to an 8-group cycle, but at
// the wrong phase: a guard that trusts too little of the cycle, or trusts it too soon, decodes
// the garbage. None of the replaced groups may come back as audio, save those right before the
// stream that keep to its cycle by chance (the 7 of one cycle at most); the search past them
// costs at most the cycle they leave out of step.
TEST(ResyncDamage, GarbageWithAFalseCycleIsNeverDecoded) {
    const struct {
        const char *what;
        size_t first, count; // the replaced groups from group `first` of payload 30, of 165
        size_t most_extra;   // groups missing beyond the replaced ones
    } cases[] = {
        {"at the payload's end, the cycle shown at once", 150, 15, 16},
        // No candidate shows before the payload's end: its last groups wait for the next one.
        {"a long stretch, the cycle shown only at its end", 100, 65, 16},
        {"into the next payload, the cycle shown past the look", 150, 15 + 70, 16},
    };
    for (bool hd : {false, true}) {
        const size_t g = group_bytes(hd);
        const Payloads clean = cut(encoded_music(hd, kMusicFrames, kMusicSeed), 165 * g);
        const Delivered want = decode_payloads(clean, hd);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(hd ? "aptX HD, " : "aptX, ") + c.what);
            Payloads damaged = clean;
            std::mt19937 rng(7);
            const size_t mark = hd ? 0x08 : 0x20;
            for (size_t i = 0; i < c.count; ++i) {
                const size_t at = c.first + i;
                uint8_t *group = damaged[30 + at / 165].data() + at % 165 * g;
                for (size_t b = 0; b < g; ++b)
                    group[b] = uint8_t(rng());
                // The last 15 groups' parity: a mark every 8 groups, 3 groups off the stream's
                // phase; before them, none that a search could take. The first replaced group
                // breaks the step.
                if (i > 0 && i + 15 < c.count) continue;
                const size_t position = (30 * 165 + c.first + i + 3) % 8;
                const bool marked = i == 0 ? (30 * 165 + c.first) % 8 != 7 : position == 7;
                const uint8_t other = hd ? group[3] : group[2];
                group[0] =
                    uint8_t((group[0] & ~mark) | (((other & mark) != 0) != marked ? mark : 0));
            }
            const size_t missing = missing_groups(want, decode_payloads(damaged, hd), 30);
            EXPECT_GE(missing, c.count - 7);
            EXPECT_LE(missing, c.count + c.most_extra);
            printf("    %-7s %-50s %zu groups missing for %zu replaced\n", hd ? "aptX HD" : "aptX",
                   c.what, missing, c.count);
        }
    }
}

} // namespace
