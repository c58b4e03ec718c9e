#include "pcm_reduce.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define APTX_REDUCE_SSE2 1
#endif

namespace aptx {

#if defined(APTX_REDUCE_SSE2)
namespace {

// Eight samples at once. Each 8-byte load at offset 6k holds samples 2k and 2k+1 in bytes 0-2
// and 3-5; shifting the 64-bit lane right by 8 puts the first one's upper 16 bits at bits 0-15,
// shifting by 16 puts the second one's at bits 16-31.
inline void reduce_8(const uint8_t *p, int16_t *out) {
    const __m128i x01 =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 6)));
    const __m128i x23 =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 12)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 18)));
    const __m128i low = _mm_set1_epi64x(0x000000000000ffff);
    const __m128i high = _mm_set1_epi64x(0x00000000ffff0000);
    const __m128i y01 = _mm_or_si128(_mm_and_si128(_mm_srli_epi64(x01, 8), low),
                                     _mm_and_si128(_mm_srli_epi64(x01, 16), high));
    const __m128i y23 = _mm_or_si128(_mm_and_si128(_mm_srli_epi64(x23, 8), low),
                                     _mm_and_si128(_mm_srli_epi64(x23, 16), high));
    // Gather the low 32 bits of each 64-bit lane: samples 0-3, then 4-7.
    const __m128i z01 = _mm_shuffle_epi32(y01, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i z23 = _mm_shuffle_epi32(y23, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi64(z01, z23));
}

} // namespace
#endif

void reduce_to_16(const uint8_t *__restrict pcm24, size_t samples, int16_t *__restrict pcm16) {
    size_t i = 0;
#if defined(APTX_REDUCE_SSE2)
    // The last load of a block reads 2 bytes past it, so the final block goes the scalar way.
    for (; i + 9 <= samples; i += 8)
        reduce_8(pcm24 + 3 * i, pcm16 + i);
#endif
    for (; i < samples; ++i) {
        const uint8_t *s = pcm24 + 3 * i;
        pcm16[i] = int16_t(uint16_t(s[1] | s[2] << 8));
    }
}

} // namespace aptx
