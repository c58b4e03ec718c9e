// A stream fed a fuzzed sequence of payloads: raw bytes, pieces of a clean stream, damaged
// pieces, null and empty ones, oversized ones. Checks what must always hold of each delivery
// and that a clean stream afterwards comes back whole within a bounded number of groups. Each
// input decodes a bounded number of groups, so that the fuzzer tries many.
//
// Input: [variant and rate][tag seed][ops...], each op [kind][arg: 2 LE][payload bytes for kind 0].
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "aptx_capability.h"
#include "aptx_plugin.h"
#include "capability.h"
#include "fuzz_support.h"
#include "vandrel.h"
#include "variant.h"

namespace {

using aptx_fuzz::check;
using aptx_fuzz::fail;
using aptx_fuzz::Watch;

const std::vector<uint8_t> &clean(bool hd) { return aptx_fuzz::clean_stream(hd, 60000, 5); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const bool hd = data[0] & 1;
    const std::vector<uint8_t> cap =
        aptx_host::capability_for(hd, aptx::kRates[(data[0] >> 1) & 3].hz);
    const stream_config config{0, cap.data(), aptx::config_len_of(cap.size())};
    const stream_open_result r = new_codec_stream(nullptr, &config);
    if (r.status != APTX_STATUS_ACCEPTED) fail("a valid configuration is refused");

    const std::vector<uint8_t> &stream = clean(hd);
    const size_t g = aptx::group_bytes(aptx::variant_of(hd));
    const size_t groups = stream.size() / g;
    size_t cursor = 0; // in groups
    Watch watch;
    vandrel_set_thread_sink(check, &watch);
    uint64_t tag = uint64_t(data[1]) * 0x9e3779b97f4a7c15u;
    auto feed = [&](const uint8_t *p, size_t n) {
        watch.calls = 0;
        watch.expected_tag = ++tag;
        r.decode(r.stream, p, uint32_t(n), tag);
    };
    std::vector<uint8_t> scratch;
    size_t at = 2, spent = 0; // groups fed
    bool oversized_done = false;
    constexpr size_t kGroupsPerInput = 2000;
    while (at + 3 <= size && spent < kGroupsPerInput) {
        const uint8_t kind = data[at];
        const size_t arg = size_t(data[at + 1]) | size_t(data[at + 2]) << 8;
        at += 3;
        switch (kind % 6) {
        case 0: { // raw fuzzed bytes, copied so that a read past them is caught
            const size_t n = arg < size - at ? arg : size - at;
            scratch.assign(data + at, data + at + n);
            feed(scratch.empty() ? nullptr : scratch.data(), n);
            at += n;
            spent += n / g;
            break;
        }
        case 1:   // whole clean groups, continuing the clean stream
        case 2: { // the same with one byte damaged, or cut short by a few bytes
            const size_t n = (arg % 200) + 1;
            if (cursor + n > groups) cursor = 0;
            scratch.assign(stream.begin() + long(cursor * g),
                           stream.begin() + long((cursor + n) * g));
            if (kind % 6 == 2) {
                scratch[(arg * 7) % scratch.size()] ^= uint8_t(1u << (arg & 7));
                if (arg & 0x8000) scratch.resize(scratch.size() - (arg >> 12 & 7) % scratch.size());
            }
            cursor += n;
            spent += n;
            feed(scratch.data(), scratch.size());
            break;
        }
        case 3: // skip clean groups: a lost packet
            cursor = (cursor + arg) % groups;
            break;
        case 4: // no data, or no length
            watch.calls = 0;
            r.decode(r.stream, nullptr, uint32_t(arg), ++tag);
            r.decode(r.stream, stream.data(), 0, ++tag);
            if (watch.calls != 0) fail("audio from a payload without data");
            break;
        case 5: { // oversized, once an input: more groups than one call can deliver
            if (oversized_done) break;
            oversized_done = true;
            const size_t n = 1024 + arg % 256;
            if (cursor + n > groups) cursor = 0;
            feed(stream.data() + cursor * g, n * g);
            cursor += n;
            spent += n;
            break;
        }
        }
    }

    // Recovery: from here on the stream is clean again, so two payloads in a row must come back
    // whole within kRecoveryGroups. The slowest recovery is libfreeaptx's own search after a
    // reset, which takes some hundreds of groups at worst.
    constexpr size_t kPayload = 48, kRecoveryGroups = 1200;
    if (cursor + kRecoveryGroups > groups) cursor = 0; // not within the check
    size_t whole_in_a_row = 0;
    for (size_t fed = 0; whole_in_a_row < 2; fed += kPayload) {
        if (fed >= kRecoveryGroups) fail("a clean stream does not come back whole");
        watch.samples = 0;
        feed(stream.data() + cursor * g, kPayload * g);
        cursor += kPayload;
        whole_in_a_row = watch.samples == kPayload * 8 ? whole_in_a_row + 1 : 0;
    }
    vandrel_set_thread_sink(nullptr, nullptr);
    r.deinit(r.stream);
    return 0;
}
