// The AVX2 build decodes with every subband of both channels in the lanes of one vector
// (patches/0006), a decoder of its own beside libfreeaptx's scalar one. Each bundled build must
// match the system's unpatched library at its plain entry points, group by group: random
// codeword groups whether they pass the parity check or not (a failed group is decoded too, and
// its state carries on), full-scale groups that drive the synthesis filter bank to the ends of
// its range, and a context that both decodes and encodes.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "aptx_backend.h"
#include "aptx_stream.h"
#include "codec_library.h"

// The bundled builds' plain entry points, under their own names.
#define APTX_DECLARE_PLAIN(prefix)                                                                 \
    aptx_context *prefix##_init(int hd);                                                           \
    size_t prefix##_decode(aptx_context *, const unsigned char *, size_t, unsigned char *, size_t, \
                           size_t *);                                                              \
    size_t prefix##_encode(aptx_context *, const unsigned char *, size_t, unsigned char *, size_t, \
                           size_t *);                                                              \
    void prefix##_finish(aptx_context *);
extern "C" {
APTX_DECLARE_PLAIN(aptx_baseline)
#if defined(APTX_BUNDLED_AVX2)
APTX_DECLARE_PLAIN(aptx_avx2)
#endif
}

namespace {

using namespace testing_aptx;

struct Plain {
    const char *name;
    aptx_context *(*init)(int);
    size_t (*decode)(aptx_context *, const unsigned char *, size_t, unsigned char *, size_t,
                     size_t *);
    size_t (*encode)(aptx_context *, const unsigned char *, size_t, unsigned char *, size_t,
                     size_t *);
    void (*finish)(aptx_context *);
};

const Plain kSystem{"system", aptx_init, aptx_decode, aptx_encode, aptx_finish};

// The bundled builds that this processor runs.
std::vector<Plain> builds_here() {
    std::vector<Plain> out{{"baseline", aptx_baseline_init, aptx_baseline_decode,
                            aptx_baseline_encode, aptx_baseline_finish}};
#if defined(APTX_BUNDLED_AVX2)
    if (strcmp(aptx::codec_library_for(aptx::read_cpu_features()).name, "avx2") == 0)
        out.push_back(
            {"avx2", aptx_avx2_init, aptx_avx2_decode, aptx_avx2_encode, aptx_avx2_finish});
#endif
    return out;
}

// What one aptx_decode call of one group gave.
struct Step {
    size_t taken, written;
    uint8_t pcm[24];
    bool operator==(const Step &o) const {
        return taken == o.taken && written == o.written && memcmp(pcm, o.pcm, written) == 0;
    }
};

Step decode_group(const Plain &lib, aptx_context *ctx, const uint8_t *group, bool hd) {
    Step s{};
    s.taken = lib.decode(ctx, group, group_bytes(hd), s.pcm, sizeof s.pcm, &s.written);
    return s;
}

// Every group of `groups` through aptx_decode alone, in each build and in the system library;
// returns how many groups failed the parity check in the system library.
size_t expect_groups_alike(const std::vector<uint8_t> &groups, bool hd, size_t *audio = nullptr) {
    const size_t size = group_bytes(hd);
    size_t failed = 0, written = 0;
    for (const Plain &build : builds_here()) {
        SCOPED_TRACE(build.name);
        aptx_context *want = kSystem.init(hd), *got = build.init(hd);
        failed = written = 0;
        for (size_t at = 0; at + size <= groups.size(); at += size) {
            const Step w = decode_group(kSystem, want, &groups[at], hd);
            const Step g = decode_group(build, got, &groups[at], hd);
            failed += w.taken == 0;
            written += w.written;
            if (!(g == w)) {
                ADD_FAILURE() << "group " << at / size << ": took " << g.taken << " (want "
                              << w.taken << "), wrote " << g.written << " (want " << w.written
                              << ")";
                break;
            }
        }
        kSystem.finish(want);
        build.finish(got);
    }
    if (audio != nullptr) *audio = written;
    return failed;
}

uint32_t next_random(uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return uint32_t(state >> 16);
}

// Sets the parity bit of a group (subband 3's lowest bit, in the left channel's codeword) so
// that the group keeps the 8-group cycle as the `index`-th group of a stream.
void keep_cycle(uint8_t *group, bool hd, size_t index) {
    // The bit stays in the sum that the decoder checks: each channel's own subband-3 bit.
    const unsigned bit = hd ? 19 : 13, bytes = hd ? 3 : 2;
    auto word = [&](const uint8_t *p) {
        uint32_t w = 0;
        for (unsigned i = 0; i < bytes; ++i)
            w = w << 8 | p[i];
        return w;
    };
    const uint32_t right = word(group + bytes) >> bit & 1;
    const uint32_t want = right ^ (index % 8 == 7);
    const unsigned byte = bytes - 1 - bit / 8;
    group[byte] = uint8_t((group[byte] & ~(1u << bit % 8)) | want << bit % 8);
}

class LaneDecoder : public ::testing::Test {};

TEST_F(LaneDecoder, DecodesRandomGroupsOneByOneLikeTheSystemLibraryParityFailuresIncluded) {
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        uint64_t state = hd ? 0x9e3779b97f4a7c15u : 0x2545f4914f6cdd1du;
        // Random bytes fail the check about every other group; then groups that keep the cycle,
        // so that random state runs on for a long stretch of audio.
        std::vector<uint8_t> damaged(100000 * group_bytes(hd)), kept(damaged.size());
        for (auto &b : damaged)
            b = uint8_t(next_random(state));
        for (auto &b : kept)
            b = uint8_t(next_random(state));
        for (size_t g = 0; g < kept.size() / group_bytes(hd); ++g)
            keep_cycle(&kept[g * group_bytes(hd)], hd, g);
        const size_t failed = expect_groups_alike(damaged, hd);
        EXPECT_GT(failed, 40000u);
        EXPECT_LT(failed, 60000u);
        size_t audio = 0;
        EXPECT_EQ(expect_groups_alike(kept, hd, &audio), 0u);
        EXPECT_EQ(audio, (100000 - 23) * 24 + 12);
    }
}

// Full-scale groups: each subband's sample at its largest magnitude, the sign of each (subband,
// channel) by a pattern over the groups, so that the reconstructed samples sit at the clipping
// bounds, +-2^23, and the filter bank's inputs (their sums and differences) reach 2^24 with the
// signs its coefficients take over a window of 16 groups: the largest sums its doubles hold.
TEST_F(LaneDecoder, DecodesFullScaleGroupsAtTheFilterBanksBoundsLikeTheSystemLibrary) {
    // The inner filters' coefficient signs, oldest tap first (the outer ones share the pattern).
    const int coefficient_sign[16] = {1, -1, -1, 1, -1, 1, -1, 1, 1, -1, 1, 1, -1, 1, 1, -1};
    // Sign of (subband, channel) at group g: +1 or -1.
    using Pattern = int (*)(const int *, size_t g, unsigned sb, unsigned ch);
    const struct {
        const char *name;
        Pattern sign;
    } patterns[] = {
        {"all positive", [](const int *, size_t, unsigned, unsigned) { return 1; }},
        {"all negative", [](const int *, size_t, unsigned, unsigned) { return -1; }},
        {"the coefficients' signs, low and high subbands opposed",
         [](const int *c, size_t g, unsigned sb, unsigned) {
             return sb % 2 ? -c[g % 16] : c[g % 16];
         }},
        {"the coefficients' signs, all subbands alike",
         [](const int *c, size_t g, unsigned, unsigned ch) { return ch ? -c[g % 16] : c[g % 16]; }},
        {"the coefficients' signs backwards",
         [](const int *c, size_t g, unsigned sb, unsigned) {
             return sb % 2 ? c[15 - g % 16] : -c[15 - g % 16];
         }},
        {"alternating",
         [](const int *, size_t g, unsigned sb, unsigned) { return (g + sb) % 2 ? 1 : -1; }},
    };
    for (bool hd : {false, true}) {
        // Field widths of subbands 0-3, and where each field starts in a channel's codeword.
        const unsigned bits[4] = {hd ? 9u : 7u, hd ? 6u : 4u, hd ? 4u : 2u, hd ? 5u : 3u};
        const unsigned shift[4] = {0, bits[0], bits[0] + bits[1], bits[0] + bits[1] + bits[2]};
        const size_t size = group_bytes(hd), count = 4000;
        for (const auto &p : patterns) {
            SCOPED_TRACE(std::string(hd ? "aptX HD, " : "aptX, ") + p.name);
            std::vector<uint8_t> groups(count * size);
            for (size_t g = 0; g < count; ++g) {
                for (unsigned ch = 0; ch < 2; ++ch) {
                    uint32_t word = 0;
                    for (unsigned sb = 0; sb < 4; ++sb) {
                        // the largest positive value 2^(n-1)-1 or the most negative -2^(n-1)
                        const uint32_t field = p.sign(coefficient_sign, g, sb, ch) > 0
                                                   ? (1u << (bits[sb] - 1)) - 1
                                                   : 1u << (bits[sb] - 1);
                        word |= field << shift[sb];
                    }
                    for (unsigned i = 0; i < size / 2; ++i)
                        groups[g * size + ch * size / 2 + i] =
                            uint8_t(word >> (8 * (size / 2 - 1 - i)));
                }
                keep_cycle(&groups[g * size], hd, g);
            }
            size_t audio = 0;
            EXPECT_EQ(expect_groups_alike(groups, hd, &audio), 0u);
            EXPECT_EQ(audio, (count - 23) * 24 + 12);
            // The system library's own output reaches full scale: the extremes were met.
            aptx_context *ctx = aptx_init(hd);
            std::vector<uint8_t> pcm(count * 24);
            size_t written = 0;
            aptx_decode(ctx, groups.data(), groups.size(), pcm.data(), pcm.size(), &written);
            aptx_finish(ctx);
            size_t at_bound = 0;
            for (size_t i = 0; i + 3 <= written; i += 3) {
                const uint32_t v =
                    uint32_t(pcm[i]) | uint32_t(pcm[i + 1]) << 8 | uint32_t(pcm[i + 2]) << 16;
                at_bound += v == 0x7fffff || v == 0x800000;
            }
            EXPECT_GT(at_bound, 0u);
        }
    }
}

// A context that decodes and then encodes, or encodes and then decodes, without a reset: the
// lane decoder's state and the scalar channels share their space, and the one is made from the
// other where a context goes on with the other side.
TEST_F(LaneDecoder, EncodesAfterDecodingAndDecodesAfterEncodingOnOneContextLikeTheSystemLibrary) {
    for (bool hd : {false, true}) {
        SCOPED_TRACE(hd ? "aptX HD" : "aptX");
        const std::vector<int32_t> signal = make_signal(Signal::music, 8000, 44100, 31);
        std::vector<uint8_t> pcm;
        for (int32_t s : signal)
            for (int i = 0; i < 3; ++i)
                pcm.push_back(uint8_t(uint32_t(s) >> (8 * i)));
        std::vector<uint8_t> groups = encode(make_signal(Signal::music, 8000, 44100, 32), hd);
        // Whole parity cycles (2,000 groups, as the encoder's run), so that the second decode
        // starts in the cycle too.
        groups.resize(2000 * group_bytes(hd));
        for (const Plain &build : builds_here()) {
            SCOPED_TRACE(build.name);
            std::vector<std::vector<uint8_t>> outputs[2];
            const Plain *libs[2] = {&kSystem, &build};
            for (int k = 0; k < 2; ++k) {
                aptx_context *ctx = libs[k]->init(hd);
                std::vector<uint8_t> out(groups.size() * 24 + pcm.size());
                size_t written = 0;
                // decode, encode, decode again, encode again
                for (int round = 0; round < 2; ++round) {
                    libs[k]->decode(ctx, groups.data(), groups.size(), out.data(), out.size(),
                                    &written);
                    outputs[k].emplace_back(out.begin(), out.begin() + long(written));
                    libs[k]->encode(ctx, pcm.data(), pcm.size(), out.data(), out.size(), &written);
                    outputs[k].emplace_back(out.begin(), out.begin() + long(written));
                }
                libs[k]->finish(ctx);
            }
            ASSERT_EQ(outputs[1].size(), outputs[0].size());
            for (size_t i = 0; i < outputs[0].size(); ++i) {
                EXPECT_GT(outputs[0][i].size(), 1000u) << "call " << i;
                EXPECT_TRUE(outputs[1][i] == outputs[0][i]) << "call " << i;
            }
        }
    }
}

} // namespace
