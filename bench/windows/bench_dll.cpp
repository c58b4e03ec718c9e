// The Windows DLL's decoding, loaded as a host loads it, over a fixture's payloads: a fresh
// stream each pass, the median pass. Run under Wine beside the Linux figure for the same fixture.
// Usage: aptx_windows_bench PLUGIN_DLL FIXTURE
#include <windows.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "aptx_plugin.h"
#include "fixture_io.h"
#include "vandrel.h"

namespace {

long long checksum = 0;

void reading_sink(void *, const int16_t *pcm, int32_t bytes, uint64_t, uint64_t) {
    for (int32_t i = 0; i < bytes / 2; ++i)
        checksum += pcm[i];
}

template <typename Fn> Fn find(HMODULE module, const char *name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

// Median nanoseconds of one probe of `config` over batches of them.
double probe_ns(stream_open_result (*open)(void *, const stream_config *),
                const stream_config &config) {
    constexpr int kBatch = 10000;
    std::vector<double> batches;
    for (int round = 0; round < 31; ++round) {
        int32_t statuses = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
            statuses += open(APTX_PROBE_CONTEXT, &config).status;
        const auto t1 = std::chrono::steady_clock::now();
        if (statuses != 0) return -1; // refused: not the probe's path
        batches.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::nth_element(batches.begin(), batches.begin() + 15, batches.end());
    return batches[15] / kBatch * 1e9;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s PLUGIN_DLL FIXTURE\n", argv[0]);
        return 2;
    }
    const HMODULE module = LoadLibraryA(argv[1]);
    testing_aptx::Fixture x;
    if (module == nullptr || !testing_aptx::read_fixture(argv[2], x)) {
        fprintf(stderr, "cannot load %s or read %s\n", argv[1], argv[2]);
        return 1;
    }
    const auto open =
        find<stream_open_result (*)(void *, const stream_config *)>(module, "new_codec_stream");
    vandrel_set_thread_sink(reading_sink, nullptr);
    const stream_config config{0, x.capability.data(), uint32_t(x.capability.size() - 4)};
    std::vector<double> passes;
    for (int pass = 0; pass < 31; ++pass) {
        const auto t0 = std::chrono::steady_clock::now();
        const stream_open_result r = open(nullptr, &config);
        if (r.status != APTX_STATUS_ACCEPTED) return 1;
        for (size_t i = 0; i < x.payloads.size(); ++i)
            r.decode(r.stream, x.payloads[i].data(), uint32_t(x.payloads[i].size()), i);
        r.deinit(r.stream);
        passes.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(passes.begin(), passes.begin() + 15, passes.end());
    printf("  Windows DLL under Wine: %.0f ns per payload (checksum %lld)\n",
           passes[15] / double(x.payloads.size()) * 1e9, checksum);
    printf("  Windows DLL under Wine: a probe %.1f ns\n", probe_ns(open, config));
    FreeLibrary(module);
    return 0;
}
