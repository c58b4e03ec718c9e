// What the decoding fuzz targets share: a fault report, a clean stream to cut pieces from, and a
// sink that checks each delivery's contract.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "capability.h"
#include "options.h"
#include "signal_synth.h"

namespace aptx_fuzz {

[[noreturn]] inline void fail(const char *why) {
    fprintf(stderr, "invariant broken: %s\n", why);
    abort();
}

// libfreeaptx's encoding of `frames` of synthetic music, made once per variant.
inline const std::vector<uint8_t> &clean_stream(bool hd, size_t frames, uint32_t seed) {
    static const std::vector<uint8_t> streams[2] = {
        aptx_host::encode_aptx(
            aptx_host::make_signal(aptx_host::Signal::music, frames, 44100, seed), false),
        aptx_host::encode_aptx(
            aptx_host::make_signal(aptx_host::Signal::music, frames, 44100, seed), true)};
    return streams[hd ? 1 : 0];
}

struct Watch {
    uint64_t expected_tag = 0;
    int calls = 0;
    size_t samples = 0;
};

// The sink: one call a payload at most, an even byte count up to the room, the payload's tag.
inline void check(void *user, const int16_t *pcm, int32_t bytes, uint64_t tag, uint64_t reserved) {
    auto *w = static_cast<Watch *>(user);
    if (++w->calls > 1 || bytes <= 0 || bytes % 2 != 0 || bytes > 16384 || pcm == nullptr ||
        tag != w->expected_tag || reserved != 0) {
        fail("a delivery breaks its contract (one call, even byte count up to 16384, the tag)");
    }
    // Touch every sample, so that a sanitizer sees any stale or foreign memory.
    volatile int16_t sink = 0;
    for (int32_t i = 0; i < bytes / 2; ++i)
        sink = int16_t(sink ^ pcm[i]);
    w->samples += size_t(bytes / 2);
}

} // namespace aptx_fuzz
