#include "pcm_reduce.h"

namespace aptx {

void reduce_to_16(const uint8_t *__restrict pcm24, size_t samples, int16_t *__restrict pcm16) {
    for (size_t i = 0; i < samples; ++i) {
        const uint8_t *s = pcm24 + 3 * i;
        pcm16[i] = int16_t(uint16_t(s[1] | s[2] << 8));
    }
}

} // namespace aptx
