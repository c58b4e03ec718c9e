/* The training run for a bundled build of libfreeaptx: a generated signal (not the benchmarks'
 * material), encoded by the build itself and decoded in phone-sized payloads, both variants,
 * with a stretch of damage so that finding sync again is in the profile too.
 * Built with TRAIN_PREFIX, the prefix of the build's names (aptx_avx2, aptx_baseline). */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#define CAT(a, b) a##b
#define NAME(prefix, name) CAT(prefix, name)
#define TRAIN(name) NAME(TRAIN_PREFIX, name)

struct aptx_context;
struct aptx_context *TRAIN(_init)(int hd);
size_t TRAIN(_encode)(struct aptx_context *, const unsigned char *, size_t, unsigned char *, size_t,
                      size_t *);
size_t TRAIN(_decode_sync)(struct aptx_context *, const unsigned char *, size_t, unsigned char *,
                           size_t, size_t *, int *, size_t *);
void TRAIN(_finish)(struct aptx_context *);

enum { kFrames = 4 * 44100 };

/* Interleaved stereo 24-bit: a rising tone on the left, a falling one on the right, each with
 * pseudo-random noise, and a level that swells and fades. */
static void make_signal(unsigned char *pcm) {
    uint32_t noise = 12345, phase[2] = {0, 0};
    for (size_t i = 0; i < kFrames; ++i) {
        const uint32_t step[2] = {(uint32_t)(20000 + i * 9), (uint32_t)(900000 - i * 4)};
        const int32_t level = (int32_t)(i % 44100 < 22050 ? i % 22050 : 22050 - i % 22050);
        for (int c = 0; c < 2; ++c) {
            phase[c] += step[c];
            noise = noise * 1103515245u + 12345u;
            /* a triangle wave from the phase, full scale 2^22 */
            const int32_t tri = (int32_t)((phase[c] >> 8) & 0xffffff) - 0x800000;
            const int32_t wave = (tri < 0 ? -tri : tri) - 0x400000;
            const int32_t s = (int32_t)((int64_t)wave * level / 22050) +
                              (int32_t)((noise >> 12) & 0x3fff) - 0x2000;
            pcm[6 * i + 3 * c + 0] = (unsigned char)(s & 0xff);
            pcm[6 * i + 3 * c + 1] = (unsigned char)((s >> 8) & 0xff);
            pcm[6 * i + 3 * c + 2] = (unsigned char)((s >> 16) & 0xff);
        }
    }
}

int main(void) {
    unsigned char *pcm = malloc((size_t)kFrames * 6), *coded = malloc((size_t)kFrames * 6);
    unsigned char *out = malloc(24 * 1024 + 24);
    if (pcm == NULL || coded == NULL || out == NULL) return 1;
    make_signal(pcm);
    for (int hd = 0; hd <= 1; ++hd) {
        const size_t payload = hd ? 648 : 660;
        size_t size = 0, written = 0, dropped = 0;
        int synced = 0;
        struct aptx_context *ctx = TRAIN(_init)(hd);
        if (ctx == NULL) return 1;
        TRAIN(_encode)(ctx, pcm, (size_t)kFrames * 6, coded, (size_t)kFrames * 6, &size);
        TRAIN(_finish)(ctx);
        for (size_t k = size / 2; k < size / 2 + 64; ++k)
            coded[k] ^= 0x5a;
        ctx = TRAIN(_init)(hd);
        if (ctx == NULL) return 1;
        for (size_t at = 0; at + payload <= size; at += payload)
            TRAIN(_decode_sync)
            (ctx, coded + at, payload, out, 24 * 1024 + 24, &written, &synced, &dropped);
        TRAIN(_finish)(ctx);
    }
    free(pcm);
    free(coded);
    free(out);
    return 0;
}
