// Each build of the decoder library that the plug-in carries decodes every stream to the same
// samples, damaged streams included; each is reached through the stream-opening hook of the
// plug-in's own code, which nothing the host can set selects.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "aptx_stream.h"
#include "codec_stream.h"
#include "sink_capture.h"

namespace {

using namespace testing_aptx;

// Payloads of a stream, with payload `lost` left out and bits flipped in payload `damaged`.
std::vector<std::vector<uint8_t>> payloads_of(const std::vector<uint8_t> &groups, size_t bytes,
                                              size_t lost, size_t damaged) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t at = 0, i = 0; at < groups.size(); at += bytes, ++i) {
        if (i == lost) continue;
        std::vector<uint8_t> p(groups.begin() + long(at),
                               groups.begin() + long(std::min(at + bytes, groups.size())));
        if (i == damaged) {
            for (size_t k = 3; k < p.size(); k += 97)
                p[k] ^= uint8_t(1u << (k % 8));
        }
        out.push_back(p);
    }
    return out;
}

std::vector<std::vector<int16_t>> decode_with(const aptx::CodecLibrary &library, bool hd,
                                              const std::vector<std::vector<uint8_t>> &payloads) {
    const std::vector<uint8_t> cap = capability(hd, 48000);
    const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
    const stream_open_result r = aptx::open_stream(nullptr, &config, library);
    EXPECT_EQ(r.status, APTX_STATUS_ACCEPTED);
    std::vector<std::vector<int16_t>> out;
    if (r.status != APTX_STATUS_ACCEPTED) return out;
    for (size_t i = 0; i < payloads.size(); ++i) {
        SinkCapture sink;
        r.decode(r.stream, payloads[i].data(), uint32_t(payloads[i].size()), i);
        out.push_back(sink.all_samples());
    }
    r.deinit(r.stream);
    return out;
}

TEST(CodecVariants, EveryBuildDecodesEveryStreamAlike) {
    size_t count = 0;
    const aptx::CodecLibrary *libraries = aptx::codec_libraries(count);
#if defined(APTX_BUNDLED_AVX2)
    ASSERT_EQ(count, 2u);
#endif
    printf("  builds: %zu; this processor's: %s\n", count,
           aptx::codec_library_for(aptx::read_cpu_features()).name);
    for (bool hd : {false, true}) {
        const auto groups = encode(make_signal(Signal::music, 96000, 48000, 21), hd);
        const size_t bytes = hd ? 648 : 660;
        const struct {
            const char *what;
            size_t lost, damaged;
        } streams[] = {{"clean", SIZE_MAX, SIZE_MAX}, {"lost and damaged", 10, 20}};
        for (const auto &s : streams) {
            SCOPED_TRACE(std::string(hd ? "aptX HD, " : "aptX, ") + s.what);
            const auto payloads = payloads_of(groups, bytes, s.lost, s.damaged);
            const auto first = decode_with(libraries[0], hd, payloads);
            size_t delivered = 0;
            for (const auto &p : first)
                delivered += p.size();
            EXPECT_GT(delivered, groups.size() / group_bytes(hd) * 8 * 9 / 10);
            for (size_t i = 1; i < count; ++i) {
                SCOPED_TRACE(libraries[i].name);
                EXPECT_EQ(decode_with(libraries[i], hd, payloads), first);
            }
        }
    }
}

TEST(CodecVariants, TakesAvx2OnlyWhereTheProcessorAndSystemSupportIt) {
    aptx::CpuFeatures without, with;
    with.avx2 = true;
#if defined(APTX_BUNDLED_AVX2)
    EXPECT_STREQ(aptx::codec_library_for(without).name, "baseline");
    EXPECT_STREQ(aptx::codec_library_for(with).name, "avx2");
#elif defined(APTX_BUNDLED_FREEAPTX)
    EXPECT_STREQ(aptx::codec_library_for(without).name, "baseline");
    EXPECT_STREQ(aptx::codec_library_for(with).name, "baseline");
#else
    EXPECT_STREQ(aptx::codec_library_for(without).name, "system");
    EXPECT_STREQ(aptx::codec_library_for(with).name, "system");
#endif
}

} // namespace
