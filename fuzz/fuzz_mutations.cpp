// A valid stream changed by mutations that the fuzzer chooses: bit flips, lost, repeated and
// inserted groups, payloads cut short. Whatever the damage, each delivery keeps its contract,
// nothing comes back that more than the groups fed could give, and the clean stream after the
// damage comes back whole within a bounded number of groups.
//
// Input: [variant][groups per payload][ops...], each op [kind][position: 2 LE][arg].
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "aptx_plugin.h"
#include "capability.h"
#include "fuzz_support.h"
#include "vandrel.h"
#include "variant.h"

namespace {

using aptx_fuzz::check;
using aptx_fuzz::fail;
using aptx_fuzz::Watch;

const std::vector<uint8_t> &clean(bool hd) { return aptx_fuzz::clean_stream(hd, 16000, 9); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const bool hd = data[0] & 1;
    const size_t g = aptx::group_bytes(aptx::variant_of(hd));
    const size_t per_payload = 1 + data[1] % 200;
    const std::vector<uint8_t> &stream = clean(hd);
    constexpr size_t kDamaged = 600, kRecoveryGroups = 1200, kPayload = 48;

    // The mutations, on the first kDamaged groups.
    std::vector<uint8_t> bytes(stream.begin(), stream.begin() + long(kDamaged * g));
    std::vector<size_t> cuts; // payload indexes cut short, with the bytes they lose
    for (size_t at = 2; at + 4 <= size && bytes.size() < 2 * kDamaged * g; at += 4) {
        const size_t position = size_t(data[at + 1] | data[at + 2] << 8);
        const uint8_t arg = data[at + 3];
        const size_t group = bytes.empty() ? 0 : position % (bytes.size() / g);
        const auto where = bytes.begin() + long(group * g);
        const size_t n = 1 + arg % 16;
        switch (data[at] % 5) {
        case 0: // a bit flipped
            if (!bytes.empty()) bytes[position % bytes.size()] ^= uint8_t(1u << (arg & 7));
            break;
        case 1: // groups lost
            bytes.erase(where, bytes.begin() + long(std::min(bytes.size(), (group + n) * g)));
            break;
        case 2: { // groups sent twice
            const std::vector<uint8_t> copy(
                where, bytes.begin() + long(std::min(bytes.size(), (group + n) * g)));
            bytes.insert(where, copy.begin(), copy.end());
            break;
        }
        case 3: // foreign groups inserted
            bytes.insert(where, n * g, arg);
            break;
        case 4: // a payload cut short by some bytes
            cuts.push_back(position << 8 | arg);
            break;
        }
    }

    const std::vector<uint8_t> cap = aptx_host::capability_for(hd, 44100);
    const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
    const stream_open_result r = new_codec_stream(nullptr, &config);
    if (r.status != APTX_STATUS_ACCEPTED) fail("a valid configuration is refused");
    Watch watch;
    vandrel_set_thread_sink(check, &watch);
    uint64_t tag = 0;
    size_t fed_groups = 0, delivered = 0;
    auto feed = [&](const uint8_t *p, size_t n) {
        watch.calls = 0;
        watch.samples = 0;
        watch.expected_tag = ++tag;
        r.decode(r.stream, p, uint32_t(n), tag);
        fed_groups += n / g;
        delivered += watch.samples;
        // Each group gives 4 stereo frames at most: anything past that was not decoded.
        if (delivered > fed_groups * 8) fail("more audio than the groups fed can give");
    };
    std::vector<uint8_t> payload;
    for (size_t at = 0, i = 0; at < bytes.size(); at += per_payload * g, ++i) {
        payload.assign(bytes.begin() + long(at),
                       bytes.begin() + long(std::min(bytes.size(), at + per_payload * g)));
        for (size_t c : cuts) {
            // Cut from the end, never to nothing: an erase, which cannot grow the payload.
            if ((c >> 8) % 256 == i % 256)
                payload.erase(payload.end() - long((c & 0xff) % payload.size()), payload.end());
        }
        feed(payload.data(), payload.size());
    }

    // The stream goes on clean: two payloads in a row must come back whole.
    size_t cursor = kDamaged, whole_in_a_row = 0;
    for (size_t fed = 0; whole_in_a_row < 2; fed += kPayload, cursor += kPayload) {
        if (fed >= kRecoveryGroups) fail("a clean stream does not come back whole");
        feed(stream.data() + cursor * g, kPayload * g);
        whole_in_a_row = watch.samples == kPayload * 8 ? whole_in_a_row + 1 : 0;
    }
    vandrel_set_thread_sink(nullptr, nullptr);
    r.deinit(r.stream);
    return 0;
}
