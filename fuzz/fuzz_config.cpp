// Arbitrary capabilities and lengths through new_codec_stream, probing, opening and closing,
// checked against a model of which configurations are taken. Input: [mode][len: 4 LE][bytes...].
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "aptx_plugin.h"
#include "config_model.h"

namespace {

using aptx_fuzz::Expected;

[[noreturn]] void fail(const char *why) {
    fprintf(stderr, "invariant broken: %s\n", why);
    abort();
}

// Shared by the probe and the refusal checks: neither may hand back a stream or function pointer
// that a caller could use.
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
    // Otherwise the pointer stays null while len keeps its claimed value, so a null capability
    // with a nonzero length is tried too.
    if (n >= 9 && (mode & 0x40) == 0) {
        len = aptx_fuzz::contract_len(len, n);
        bytes = static_cast<uint8_t *>(malloc(n)); // exactly n, so a read past it is caught
        memcpy(bytes, data + 5, n);
    }
    // Only a low nibble of 0x0f can give a nonzero kind. data[1] then serves twice, as kind and as
    // the low byte of len: 0xff gives kind -1.
    const int32_t kind = (mode & 0x0f) == 0x0f ? int32_t(int8_t(data[1])) : 0;
    const stream_config config{kind, bytes, len};
    const stream_config *passed = (mode & 0x80) ? nullptr : &config;
    Expected want = aptx_fuzz::expected_open(bytes, len);
    // The model sees only the capability, so a null configuration or a nonzero kind is refused
    // here.
    if (passed == nullptr || kind != 0) want = {-1, 0};

    const stream_open_result probe = new_codec_stream(APTX_PROBE_CONTEXT, passed);
    if (probe.status !=
            (want.status == APTX_STATUS_ACCEPTED ? APTX_STATUS_ACCEPTED : APTX_STATUS_NOT_TAKEN) ||
        !all_zero_but_status(probe)) {
        fail("the probe's answer differs from the model");
    }

    // The address of a local serves as a context that is neither null nor the probe's; the
    // expected answer is the same.
    const stream_open_result r = new_codec_stream((mode & 0x20) ? nullptr : &size, passed);
    if (want.status != APTX_STATUS_ACCEPTED) {
        if (r.status != APTX_STATUS_NOT_TAKEN || !all_zero_but_status(r))
            fail("a refused configuration is not -1 alone");
    } else if (r.status == APTX_STATUS_ACCEPTED) {
        if (r.sample_rate != want.rate || r.channels != 2 || r.reserved != 0 ||
            r.stream == nullptr || r.decode != codec_decode || r.deinit != codec_deinit) {
            fail("an opened stream is reported wrongly");
        }
        // Closed through the returned pointer, so that streams do not pile up from one input to
        // the next.
        r.deinit(r.stream);
    } else if (r.status != APTX_STATUS_NO_MEMORY && r.status != APTX_STATUS_DECODER_FAILED) {
        fail("an accepted configuration is refused");
    }
    free(bytes);
    return 0;
}
