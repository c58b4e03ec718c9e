// Arbitrary capabilities and lengths through new_codec_stream, probing, opening and closing,
// checked against a model of which configurations are taken. Input: [mode][len: 4 LE][bytes...].
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aptx_plugin.h"

namespace {

struct Expected {
    int32_t status;
    int32_t rate;
};

Expected model(const uint8_t *c, uint32_t len) {
    if (c == nullptr || c[3] != 0xff) return {-1, 0};
    const bool apt = c[4] == 0x4f && c[5] == 0 && c[6] == 0 && c[7] == 0;
    const bool qualcomm = c[4] == 0xd7 && c[5] == 0 && c[6] == 0 && c[7] == 0;
    bool taken = apt && (c[8] == 1 || c[8] == 2);
    if (qualcomm) taken = len >= 7 && c[8] == 0x24 && c[9] == 0;
    if (!taken) return {-1, 0};
    int32_t rate = 44100;
    if (len >= 7) {
        const uint8_t f = c[10];
        rate = f & 0x20 ? 44100 : f & 0x10 ? 48000 : f & 0x40 ? 32000 : f & 0x80 ? 16000 : 44100;
    }
    return {0, rate};
}

[[noreturn]] void fail(const char *why) {
    fprintf(stderr, "invariant broken: %s\n", why);
    abort();
}

bool all_zero_but_status(const stream_open_result &r) {
    return r.sample_rate == 0 && r.channels == 0 && r.reserved == 0 && r.decode == nullptr &&
           r.deinit == nullptr && r.stream == nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    const uint8_t mode = data[0];
    uint32_t len = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 |
                   uint32_t(data[4]) << 24;
    const size_t n = size - 5;
    // Stay within the host's contract: 9 bytes whenever there is a pointer, 11 from length 7 on.
    uint8_t *bytes = nullptr;
    if (n >= 9 && (mode & 0x40) == 0) {
        if (len >= 7 && n < 11) len = uint32_t(n - 4);
        bytes = static_cast<uint8_t *>(malloc(n)); // exactly n, so a read past it is caught
        memcpy(bytes, data + 5, n);
    }
    const int32_t kind = (mode & 0x0f) == 0x0f ? int32_t(int8_t(data[1])) : 0;
    const stream_config config{kind, bytes, len};
    const stream_config *passed = (mode & 0x80) ? nullptr : &config;
    Expected want = model(bytes, len);
    if (passed == nullptr || kind != 0) want = {-1, 0};

    const stream_open_result probe = new_codec_stream(APTX_PROBE_CONTEXT, passed);
    if (probe.status !=
            (want.status == APTX_STATUS_ACCEPTED ? APTX_STATUS_ACCEPTED : APTX_STATUS_NOT_TAKEN) ||
        !all_zero_but_status(probe)) {
        fail("the probe's answer differs from the model");
    }

    const stream_open_result r = new_codec_stream((mode & 0x20) ? nullptr : &size, passed);
    if (want.status != APTX_STATUS_ACCEPTED) {
        if (r.status != APTX_STATUS_NOT_TAKEN || !all_zero_but_status(r))
            fail("a refused configuration is not -1 alone");
    } else if (r.status == APTX_STATUS_ACCEPTED) {
        if (r.sample_rate != want.rate || r.channels != 2 || r.reserved != 0 ||
            r.stream == nullptr || r.decode != codec_decode || r.deinit != codec_deinit) {
            fail("an opened stream is reported wrongly");
        }
        r.deinit(r.stream);
    } else if (r.status != APTX_STATUS_NO_MEMORY && r.status != APTX_STATUS_DECODER_FAILED) {
        fail("an accepted configuration is refused");
    }
    free(bytes);
    return 0;
}
