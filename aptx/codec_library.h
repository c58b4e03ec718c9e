// Which build of the decoder library a stream uses. A plug-in with libfreeaptx linked in carries
// it twice on x86-64, a baseline build and one for AVX2 with FMA, and each stream takes the best
// one that the processor and the operating system support when it opens. The library's code is the
// same in each; only the compiler's flags differ, and so does nothing in the output.
#pragma once

#include <stddef.h>

#include "aptx_backend.h"

namespace aptx {

struct CodecLibrary {
    const char *name; // "system", "baseline" or "avx2"
    aptx_context *(*init)(int hd);
    size_t (*decode_sync)(aptx_context *ctx, const unsigned char *input, size_t input_size,
                          unsigned char *output, size_t output_size, size_t *written, int *synced,
                          size_t *dropped);
    void (*finish)(aptx_context *ctx);
};

struct CpuFeatures {
    bool avx2 = false; // the instructions, and the operating system saving YMM registers
    bool fma = false;  // fused multiply-add, which the AVX2 build's filter bank takes as well
};

// CPUID and XGETBV, asked at each call: no global state, nothing run at load time.
CpuFeatures read_cpu_features();

// The build for a processor with `features`. Pure.
const CodecLibrary &codec_library_for(const CpuFeatures &features);

// The build for this processor. Asks it only where there is a choice: CPUID traps to the
// hypervisor in a virtual machine and costs tens of microseconds there.
const CodecLibrary &codec_library_here();

// Every build this plug-in carries, the baseline first; `count` of them.
const CodecLibrary *codec_libraries(size_t &count);

} // namespace aptx
