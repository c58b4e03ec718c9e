// Each build of the decoder library that the plug-in carries decodes every stream to the same
// samples, damaged streams included; each is reached through the stream-opening hook of the
// plug-in's own code, which nothing the host can set selects. A build that this processor cannot
// run is skipped, and the stream that the plug-in opens shows which build it took.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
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

// Whether this processor runs the AVX2 build's code (AVX2 and FMA), asked by running some in a
// child rather than by CPUID, which is what the plug-in asks: a processor or an emulator without
// either stops the child with SIGILL.
bool probe_avx2() {
#if defined(__x86_64__)
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit no_core{0, 0}; // the expected SIGILL is no crash worth a core file
        setrlimit(RLIMIT_CORE, &no_core);
        __asm__ volatile("vpxor %%ymm0, %%ymm0, %%ymm0\n\tvpaddd %%ymm0, %%ymm0, %%ymm0\n\t"
                         "vfmadd231pd %%ymm0, %%ymm0, %%ymm0" ::
                             : "xmm0");
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
#else
    return false;
#endif
}

bool runs_avx2() {
    static const bool runs = probe_avx2();
    return runs;
}

bool runs_here(const aptx::CodecLibrary &library) {
    return strcmp(library.name, "avx2") != 0 || runs_avx2();
}

std::vector<std::vector<int16_t>> decode_with(const aptx::CodecLibrary &library, bool hd,
                                              const std::vector<std::vector<uint8_t>> &payloads,
                                              int32_t rate = 48000) {
    const std::vector<uint8_t> cap = capability(hd, rate);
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
    for (size_t i = 0; i < count; ++i) {
        if (!runs_here(libraries[i]))
            printf("  skipped: the %s build, which this processor cannot run\n", libraries[i].name);
    }
    ASSERT_TRUE(runs_here(libraries[0])) << "the baseline build must run everywhere";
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
                if (!runs_here(libraries[i])) continue;
                SCOPED_TRACE(libraries[i].name);
                EXPECT_EQ(decode_with(libraries[i], hd, payloads), first);
            }
        }
    }
}

// What a host's stream gets: the build that the plug-in itself chose for this processor, named
// by the stream's own record, and the same samples as the baseline build.
TEST(CodecVariants, TheStreamAHostOpensUsesABuildThisProcessorRuns) {
#if defined(APTX_BUNDLED_AVX2)
    const char *expected = runs_avx2() ? "avx2" : "baseline";
#elif defined(APTX_BUNDLED_FREEAPTX)
    const char *expected = "baseline";
#else
    const char *expected = "system";
#endif
    const std::vector<uint8_t> cap = capability(false, 44100);
    const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
    const stream_open_result r = new_codec_stream(nullptr, &config);
    ASSERT_EQ(r.status, 0);
    EXPECT_STREQ(r.stream->library->name, expected);
    printf("  the plug-in took the %s build\n", r.stream->library->name);
    const auto groups = encode(make_signal(Signal::music, 44100, 44100, 5), false);
    std::vector<int16_t> got;
    const auto payloads = payloads_of(groups, 660, SIZE_MAX, SIZE_MAX);
    for (size_t i = 0; i < payloads.size(); ++i) {
        SinkCapture sink;
        r.decode(r.stream, payloads[i].data(), uint32_t(payloads[i].size()), i);
        const auto samples = sink.all_samples();
        got.insert(got.end(), samples.begin(), samples.end());
    }
    r.deinit(r.stream);
    size_t count = 0;
    const aptx::CodecLibrary *libraries = aptx::codec_libraries(count);
    std::vector<int16_t> baseline;
    for (const auto &p : decode_with(libraries[0], false, payloads, 44100))
        baseline.insert(baseline.end(), p.begin(), p.end());
    EXPECT_FALSE(got.empty());
    EXPECT_EQ(got, baseline);
}

TEST(CodecVariants, TakesAvx2OnlyWhereTheProcessorAndSystemSupportItWithFma) {
    // The AVX2 build's filter bank uses FMA: a processor with AVX2 alone takes the baseline.
    const struct {
        bool avx2, fma;
        const char *bundled_avx2, *bundled, *system;
    } rows[] = {
        {false, false, "baseline", "baseline", "system"},
        {true, false, "baseline", "baseline", "system"},
        {false, true, "baseline", "baseline", "system"},
        {true, true, "avx2", "baseline", "system"},
    };
    for (const auto &row : rows) {
        aptx::CpuFeatures features;
        features.avx2 = row.avx2;
        features.fma = row.fma;
        SCOPED_TRACE(std::string("avx2 ") + (row.avx2 ? "yes" : "no") + ", fma " +
                     (row.fma ? "yes" : "no"));
#if defined(APTX_BUNDLED_AVX2)
        EXPECT_STREQ(aptx::codec_library_for(features).name, row.bundled_avx2);
#elif defined(APTX_BUNDLED_FREEAPTX)
        EXPECT_STREQ(aptx::codec_library_for(features).name, row.bundled);
#else
        EXPECT_STREQ(aptx::codec_library_for(features).name, row.system);
#endif
    }
}

} // namespace
