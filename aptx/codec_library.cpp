/*
 * Holds the table of decoder builds and picks one by processor features. The preprocessor settles
 * which builds the table has: the system library alone, or a bundled baseline with an optional
 * AVX2 build. At run time the CPUID answers become two flags, and these select an entry, which
 * stays valid for the program's life because the table is constant.
 */
#include "codec_library.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#endif

#if defined(APTX_BUNDLED_FREEAPTX)
// The bundled builds, compiled from the library's own source under names of their own.
#define APTX_DECLARE_BUILD(prefix)                                                                 \
    aptx_context *prefix##_init(int hd);                                                           \
    size_t prefix##_decode_sync(aptx_context *, const unsigned char *, size_t, unsigned char *,    \
                                size_t, size_t *, int *, size_t *);                                \
    void prefix##_finish(aptx_context *);
extern "C" {
APTX_DECLARE_BUILD(aptx_baseline)
#if defined(APTX_BUNDLED_AVX2)
APTX_DECLARE_BUILD(aptx_avx2)
#endif
}
#endif

namespace aptx {
namespace {

#if defined(APTX_BUNDLED_FREEAPTX)
// Order matters: the baseline must come first and the most demanding build last, since selection
// goes by these two ends.
constexpr CodecLibrary kLibraries[] = {
    {"baseline", aptx_baseline_init, aptx_baseline_decode_sync, aptx_baseline_finish},
#if defined(APTX_BUNDLED_AVX2)
    {"avx2", aptx_avx2_init, aptx_avx2_decode_sync, aptx_avx2_finish},
#endif
};
#else
constexpr CodecLibrary kLibraries[] = {
    {"system", aptx_init, aptx_decode_sync, aptx_finish},
};
#endif
constexpr size_t kCount = sizeof kLibraries / sizeof kLibraries[0];

} // namespace

CpuFeatures read_cpu_features() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(_M_X64)
    // Three questions at most: the highest leaf, then leaves 1 and 7.
    unsigned a, b, c, d;
    const unsigned highest = __get_cpuid_max(0, nullptr);
    // Without leaf 7 there is no AVX2 bit to read, and the flags stay false, which selects the
    // baseline.
    if (highest < 7) return f;
    __cpuid(1, a, b, c, d);
    const bool osxsave = (c >> 27) & 1, avx = (c >> 28) & 1, fma = (c >> 12) & 1;
    // This must come before XGETBV, which raises an invalid-opcode fault where the operating
    // system has not set OSXSAVE.
    if (!osxsave || !avx) return f;
    __cpuid_count(7, 0, a, b, c, d);
    const bool avx2 = (b >> 5) & 1;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    (void)hi;
    const bool ymm_saved = (lo & 6) == 6; // XMM and YMM state enabled by the operating system
    f.avx2 = avx2 && ymm_saved;
    f.fma = fma && ymm_saved;
#endif
    return f;
}

const CodecLibrary &codec_library_for(const CpuFeatures &features) {
    // Both flags are needed; with a single entry, first and last are the same build.
    return features.avx2 && features.fma ? kLibraries[kCount - 1] : kLibraries[0];
}

const CodecLibrary &codec_library_here() {
    if constexpr (kCount == 1) return kLibraries[0];
    return codec_library_for(read_cpu_features());
}

const CodecLibrary *codec_libraries(size_t &count) {
    count = kCount;
    return kLibraries;
}

} // namespace aptx
