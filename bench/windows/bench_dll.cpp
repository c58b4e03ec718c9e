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
#include "probe_timing.h"
#include "vandrel.h"

namespace {

// Printed at the end, so the sums count as used.
long long checksum = 0;

void reading_sink(void *, const int16_t *pcm, int32_t bytes, uint64_t, uint64_t) {
    for (int32_t i = 0; i < bytes / 2; ++i)
        checksum += pcm[i];
}

// The step through void * avoids the compiler's warning about casting between unrelated function
// pointer types.
template <typename Fn> Fn find(HMODULE module, const char *name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s PLUGIN_DLL FIXTURE\n", argv[0]);
        return 2;
    }
    const HMODULE module = LoadLibraryA(argv[1]);
    testing_aptx::Fixture x;
    // The fixture is read only once the DLL has loaded; either failure ends the run.
    if (module == nullptr || !testing_aptx::read_fixture(argv[2], x)) {
        fprintf(stderr, "cannot load %s or read %s\n", argv[1], argv[2]);
        return 1;
    }
    const auto open =
        find<stream_open_result (*)(void *, const stream_config *)>(module, "new_codec_stream");
    vandrel_set_thread_sink(reading_sink, nullptr);
    // Points into the fixture's capability, so x must outlive every open below, the probes
    // included.
    const stream_config config{0, x.capability.data(), uint32_t(x.capability.size() - 4)};
    std::vector<double> passes;
    // Opening and closing are inside the timed span, as they are in the Linux figure for the
    // fixture, so both spread that cost over the payloads.
    for (int pass = 0; pass < 31; ++pass) {
        const auto t0 = std::chrono::steady_clock::now();
        const stream_open_result r = open(nullptr, &config);
        // A refused configuration ends the run, since there would be no stream to time.
        if (r.status != APTX_STATUS_ACCEPTED) return 1;
        for (size_t i = 0; i < x.payloads.size(); ++i)
            r.decode(r.stream, x.payloads[i].data(), uint32_t(x.payloads[i].size()), i);
        r.deinit(r.stream);
        passes.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    // Of 31 passes, index 15 has 15 on either side.
    std::nth_element(passes.begin(), passes.begin() + 15, passes.end());
    printf("  Windows DLL under Wine: %.0f ns per payload (checksum %lld)\n",
           passes[15] / double(x.payloads.size()) * 1e9, checksum);
    printf("  Windows DLL under Wine: a probe %.1f ns\n",
           aptx_bench::median_open_ns(open, APTX_PROBE_CONTEXT, config, APTX_STATUS_ACCEPTED));
    // Comes last because open and the stream's functions are code inside the module.
    FreeLibrary(module);
    return 0;
}
