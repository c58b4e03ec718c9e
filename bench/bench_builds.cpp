// Each build of the decoder library that the plug-in carries, driven through the plug-in's own
// stream code, against bare system libfreeaptx on the same payloads in the same process:
// alternating batches (ABBA), medians of the batch times. With a fixture file (what the Linux
// build delivers for the Windows tests), also the bare system library's time per payload over
// that fixture, the figure the Windows DLL's benchmark under Wine is set against.
// Usage: aptx_bench_builds [FIXTURE]
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "aptx_backend.h"
#include "bench_material.h"
#include "capability.h"
#include "codec_stream.h"
#include "fixture_io.h"

namespace {

using Clock = std::chrono::steady_clock;
using aptx_bench::Material;

double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Median nanoseconds per payload of the build and of bare system libfreeaptx.
void paired(const aptx::CodecLibrary &library, const Material &m, double &build_ns,
            double &bare_ns) {
    const std::vector<uint8_t> cap = aptx_host::capability_for(m.hd, 44100);
    const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
    const stream_open_result r = aptx::open_stream(nullptr, &config, library);
    aptx_context *ctx = aptx_init(m.hd);
    std::vector<uint8_t> pcm24(24576);
    constexpr size_t kBatch = 200, kRounds = 60;
    std::vector<double> a, b;
    size_t ia = 0, ib = 0, written = 0;
    for (size_t round = 0; round < kRounds; ++round) {
        for (int half = 0; half < 2; ++half) {
            const bool build_now = (round % 2 == 0) == (half == 0);
            const auto t0 = Clock::now();
            for (size_t k = 0; k < kBatch; ++k) {
                if (build_now) {
                    r.decode(r.stream, m.payload(ia), uint32_t(m.payload_bytes), ia);
                    ++ia;
                } else {
                    aptx_decode(ctx, m.payload(ib++), m.payload_bytes, pcm24.data(), pcm24.size(),
                                &written);
                }
            }
            (build_now ? a : b).push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        }
    }
    aptx_finish(ctx);
    r.deinit(r.stream);
    build_ns = median(a) / kBatch * 1e9;
    bare_ns = median(b) / kBatch * 1e9;
}

// Bare system libfreeaptx over a fixture's payloads, a fresh decoder each pass.
double fixture_ns(const testing_aptx::Fixture &x) {
    const bool hd = aptx_host::capability_is_hd(x.capability);
    std::vector<uint8_t> pcm24(24576);
    std::vector<double> passes;
    for (int pass = 0; pass < 31; ++pass) {
        const auto t0 = Clock::now();
        aptx_context *ctx = aptx_init(hd);
        size_t written = 0;
        for (const auto &p : x.payloads)
            aptx_decode(ctx, p.data(), p.size(), pcm24.data(), pcm24.size(), &written);
        aptx_finish(ctx);
        passes.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return median(passes) / double(x.payloads.size()) * 1e9;
}

} // namespace

int main(int argc, char **argv) {
    aptx_bench::install_reading_sink();
    size_t count = 0;
    const aptx::CodecLibrary *libraries = aptx::codec_libraries(count);
    printf("Builds of the decoder library in this plug-in (this processor takes \"%s\"), against "
           "bare system libfreeaptx, medians of 60 paired batches\n",
           aptx::codec_library_for(aptx::read_cpu_features()).name);
    printf("  %-10s %-28s %12s %12s %8s\n", "build", "payloads", "build ns", "system ns", "ratio");
    const struct {
        const char *label;
        bool hd;
        size_t groups;
    } kinds[] = {{"aptX, 660-byte payloads", false, 165},
                 {"aptX HD, 648-byte payloads", true, 108}};
    for (size_t i = 0; i < count; ++i) {
        for (const auto &k : kinds) {
            double build = 0, bare = 0;
            paired(libraries[i], aptx_bench::material(k.hd, k.groups), build, bare);
            printf("  %-10s %-28s %12.0f %12.0f %8.3f\n", libraries[i].name, k.label, build, bare,
                   build / bare);
        }
    }
    printf("  probe of a configuration taken: %.1f ns; an open of one refused (SBC): %.1f ns\n",
           aptx_bench::probe_ns(true), aptx_bench::probe_ns(false));
    if (argc > 1) {
        testing_aptx::Fixture x;
        if (!testing_aptx::read_fixture(argv[1], x)) {
            fprintf(stderr, "%s: not a fixture\n", argv[1]);
            return 1;
        }
        printf("  fixture %s: bare system libfreeaptx %.0f ns per payload\n", argv[1],
               fixture_ns(x));
    }
    return 0;
}
