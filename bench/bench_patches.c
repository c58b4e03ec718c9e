/* One build of libfreeaptx's freeaptx.c, compiled with its names under the prefix patched_,
 * against the system library in the same process: both decode the same stream in phone-sized
 * payloads, in alternating rounds (ABBA), and the medians are compared. The outputs must be
 * identical, or the figure means nothing.
 * Usage: aptx_bench_patches STREAM HD(0 or 1) [ROUNDS] */
#include <freeaptx.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct aptx_context *patched_init(int hd);
size_t patched_decode(struct aptx_context *ctx, const unsigned char *input, size_t input_size,
                      unsigned char *output, size_t output_size, size_t *written);
void patched_finish(struct aptx_context *ctx);

typedef size_t (*decode_fn)(struct aptx_context *, const unsigned char *, size_t, unsigned char *,
                            size_t, size_t *);

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* Seconds for the whole stream, payload by payload; the output goes to `out`. */
static double decode_all(struct aptx_context *ctx, decode_fn decode, const unsigned char *in,
                         size_t size, size_t payload, unsigned char *out, size_t *total) {
    const double t0 = now();
    size_t at, written;
    *total = 0;
    for (at = 0; at + payload <= size; at += payload) {
        decode(ctx, in + at, payload, out + *total, payload / 4 * 24, &written);
        *total += written;
    }
    return now() - t0;
}

int main(int argc, char **argv) {
    const int hd = argc > 2 && atoi(argv[2]) != 0;
    const int rounds = argc > 3 ? atoi(argv[3]) : 21;
    const size_t payload = hd ? 648 : 660;
    static double ours[101], theirs[101];
    FILE *f = argc > 2 ? fopen(argv[1], "rb") : NULL;
    unsigned char *in, *a, *b;
    size_t size, wa = 0, wb = 0;
    int r;
    if (f == NULL || rounds < 1 || rounds > 101) {
        fprintf(stderr, "usage: %s STREAM HD [ROUNDS up to 101]\n", argv[0]);
        return 2;
    }
    fseek(f, 0, SEEK_END);
    size = (size_t)ftell(f);
    rewind(f);
    in = malloc(size);
    a = malloc(size / 4 * 24 + 24);
    b = malloc(size / 4 * 24 + 24);
    if (in == NULL || a == NULL || b == NULL || fread(in, 1, size, f) != size) return 1;
    fclose(f);
    for (r = 0; r < rounds; ++r) {
        int half;
        for (half = 0; half < 2; ++half) {
            if ((r % 2 == 0) == (half == 0)) {
                struct aptx_context *ctx = patched_init(hd);
                ours[r] = decode_all(ctx, patched_decode, in, size, payload, a, &wa);
                patched_finish(ctx);
            } else {
                struct aptx_context *ctx = aptx_init(hd);
                theirs[r] = decode_all(ctx, aptx_decode, in, size, payload, b, &wb);
                aptx_finish(ctx);
            }
        }
    }
    if (wa != wb || memcmp(a, b, wa) != 0) {
        fprintf(stderr, "the build's output differs from the system library's\n");
        return 1;
    }
    qsort(ours, (size_t)rounds, sizeof ours[0], by_value);
    qsort(theirs, (size_t)rounds, sizeof theirs[0], by_value);
    printf("%.3f\n", ours[rounds / 2] / theirs[rounds / 2]);
    return 0;
}
