#include <gtest/gtest.h>

#include <stdio.h>

#include <functional>
#include <ostream>
#include <vector>

#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "payloads.h"

namespace {

using namespace testing_aptx;

constexpr int kRate = 44100;
constexpr size_t kSeconds = 10;

const std::vector<uint8_t> &ten_seconds(bool hd) {
    static const std::vector<int32_t> pcm = make_signal(Signal::music, kSeconds * kRate, kRate, 7);
    static const std::vector<uint8_t> aptx = encode(pcm, false);
    static const std::vector<uint8_t> aptx_hd = encode(pcm, true);
    return hd ? aptx_hd : aptx;
}

struct Damage {
    const char *what;
    // Changes the payload list; returns the index of the first payload after the damage.
    std::function<size_t(Payloads &, bool hd)> apply;
    // A lost payload or a stream joined in mid-cycle costs at most the 7 groups left out to get
    // back in step (plus, when joined, the 3 never sent), a group with a damaged parity bit the
    // 8 of its cycle, a burst of 10 garbage groups the two cycles it spans.
    size_t max_missing_groups;
};

const Damage kDamages[] = {
    {"one payload lost",
     [](Payloads &p, bool) {
         const size_t k = p.size() / 3;
         p.erase(p.begin() + k);
         return k;
     },
     7},
    {"one group corrupted",
     [](Payloads &p, bool hd) {
         const size_t k = p.size() / 3;
         // A group halfway through the payload, its parity bit included (bit 13 of the first
         // channel's word for aptX, bit 19 for aptX HD; words are sent high byte first).
         const size_t at = p[k].size() / 2 / group_bytes(hd) * group_bytes(hd);
         p[k][at] ^= hd ? 0x08 | 0x40 : 0x20 | 0x04;
         p[k][at + 1] ^= 0x5a;
         return k;
     },
     8},
    {"garbage inside a payload",
     [](Payloads &p, bool hd) {
         const size_t k = p.size() / 3;
         uint32_t noise = 12345;
         const size_t at = p[k].size() / 2 / group_bytes(hd) * group_bytes(hd);
         for (size_t i = at; i < at + 10 * group_bytes(hd); ++i) {
             noise = noise * 1103515245u + 12345u;
             p[k][i] = uint8_t(noise >> 16);
         }
         return k;
     },
     16},
    {"joined 3 groups into the cycle",
     [](Payloads &p, bool hd) {
         p[0].erase(p[0].begin(), p[0].begin() + 3 * group_bytes(hd));
         return size_t(0);
     },
     3 + 7},
};

struct Figure {
    bool hd;
    size_t payload_bytes;
};

void PrintTo(const Figure &f, std::ostream *os) {
    *os << (f.hd ? "aptX HD, " : "aptX, ") << f.payload_bytes << "-byte payloads";
}

std::vector<Figure> figures() {
    std::vector<Figure> out;
    for (bool hd : {false, true}) {
        const size_t g = group_bytes(hd);
        for (size_t size : {128, 256, 500, 660, 1000})
            out.push_back({hd, size / g * g});
    }
    return out;
}

class Resync : public ::testing::TestWithParam<Figure> {};

TEST_P(Resync, AudioResumesAfterDamageAndAlmostAllOfItIsDelivered) {
    const Figure f = GetParam();
    const std::vector<uint8_t> &groups = ten_seconds(f.hd);
    const Payloads clean = cut(groups, f.payload_bytes);
    const auto want = reference_decode_payloads(groups, f.hd, f.payload_bytes);
    const size_t want_total = total(want);

    for (const Damage &d : kDamages) {
        SCOPED_TRACE(d.what);
        Payloads damaged = clean;
        const size_t first_after = d.apply(damaged, f.hd);
        const auto got = decode_payloads(damaged, f.hd);
        const size_t shift = damaged.size() < clean.size() ? 1 : 0; // a lost payload

        // Up to the damage, the audio is exactly the plain decoder's.
        for (size_t i = 0; i < first_after; ++i)
            ASSERT_EQ(got[i], want[i]) << "payload " << i;

        // From the damage on, what is missing against the clean stream, in codeword groups.
        // Groups held back after damage come with a later payload, so only the sum counts.
        size_t want_after = 0, got_after = 0;
        for (size_t i = first_after; i < damaged.size(); ++i) {
            want_after += want[i + shift].size();
            got_after += got[i].size();
        }
        const size_t missing_samples = want_after - std::min(want_after, got_after);
        const size_t missing_groups = (missing_samples + 7) / 8;
        EXPECT_LE(missing_groups, d.max_missing_groups);
        EXPECT_TRUE(!got[first_after].empty() || !got[first_after + 1].empty());

        // After a lost payload the decoder goes on in step: the audio is the stream's own within
        // a tenth of a second, though its state needs a while to meet the clean decoder's.
        if (shift == 1) {
            const size_t per_payload = want[first_after + 1].size();
            const size_t from = first_after + 8820 / per_payload + 1,
                         to = first_after + 44100 / per_payload;
            std::vector<int16_t> a, b;
            for (size_t i = from; i < to && i + 1 < damaged.size(); ++i) {
                ASSERT_EQ(got[i].size(), want[i + 1].size()) << "payload " << i;
                a.insert(a.end(), want[i + 1].begin(), want[i + 1].end());
                b.insert(b.end(), got[i].begin(), got[i].end());
            }
            EXPECT_GT(snr_db(a.data(), b.data(), a.size()), 20.0);
        }
        // In the end it is the plain decoder's audio again, to the bit or nearly.
        for (size_t i = damaged.size() * 8 / 10; i + 1 < damaged.size(); i += 7) {
            ASSERT_EQ(got[i].size(), want[i + shift].size());
            EXPECT_GT(snr_db(want[i + shift].data(), got[i].data(), got[i].size()), 60.0)
                << "payload " << i;
        }

        const double share = double(total(got)) / double(want_total);
        EXPECT_GE(share, 0.99);
        printf("    %-7s %4zu-byte payloads, %-30s %.4f of the samples delivered, %4zu groups "
               "missing after the damage\n",
               f.hd ? "aptX HD" : "aptX", f.payload_bytes, d.what, share, missing_groups);
    }
}

INSTANTIATE_TEST_SUITE_P(PayloadSizes, Resync, ::testing::ValuesIn(figures()),
                         [](const ::testing::TestParamInfo<Figure> &info) {
                             return std::string(info.param.hd ? "AptxHd" : "Aptx") +
                                    std::to_string(info.param.payload_bytes);
                         });

} // namespace

namespace {

// Getting back in step must not turn foreign data into audio: the other variant's stream and
// noise stay silent, whatever the payload size.
TEST(ResyncForeignData, OtherVariantAndNoiseDeliverNothing) {
    for (bool hd : {false, true}) {
        const std::vector<uint8_t> other =
            encode(make_signal(Signal::music, 2 * kRate, kRate, 3), !hd);
        std::vector<uint8_t> random(other.size());
        uint32_t x = 1;
        for (uint8_t &b : random)
            b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
        const std::vector<uint8_t> &noise = random;
        for (const std::vector<uint8_t> *data : {&other, &noise}) {
            for (size_t groups_per_payload : {1, 12, 20, 108, 166}) {
                SCOPED_TRACE(testing::Message() << (hd ? "as aptX HD, " : "as aptX, ")
                                                << (data == &noise ? "noise, " : "other variant, ")
                                                << groups_per_payload << " groups per payload");
                const auto got =
                    decode_payloads(cut(*data, groups_per_payload * group_bytes(hd)), hd);
                EXPECT_EQ(total(got), 0u);
            }
        }
    }
}

} // namespace
