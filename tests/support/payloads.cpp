/*
 * Cuts an encoded stream into payloads, decodes them on a fresh stream, and counts or alters what
 * they hold. Groups are numbered by adding up the whole groups of each payload, so the numbers
 * match the stream only while payloads are cut on group boundaries. The parity helpers take that
 * stream-wide index, not a position within a payload.
 */
#include "payloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "sink_capture.h"

namespace testing_aptx {

Payloads cut(const std::vector<uint8_t> &groups, size_t payload_bytes) {
    Payloads out = cut(groups, payload_bytes, payload_bytes);
    const size_t sent = out.size() * payload_bytes;
    if (sent < groups.size()) out.emplace_back(groups.begin() + long(sent), groups.end());
    return out;
}

Payloads cut(const std::vector<uint8_t> &groups, size_t first_bytes, size_t payload_bytes) {
    Payloads out;
    // at moves by the old n before n changes: 1500 bytes cut at 100, then 660, start payloads at
    // 0, 100 and 760 and leave 80 unsent. payload_bytes must not be zero, or at would stop moving.
    for (size_t at = 0, n = first_bytes; at + n <= groups.size(); at += n, n = payload_bytes)
        out.emplace_back(groups.begin() + long(at), groups.begin() + long(at + n));
    return out;
}

Delivered decode_payloads(const Payloads &payloads, bool hd) {
    const std::vector<uint8_t> bytes = capability(hd);
    const stream_config config{0, bytes.data(), uint32_t(bytes.size() - 4)};
    int host_context = 0;
    const stream_open_result r = new_codec_stream(&host_context, &config);
    EXPECT_EQ(r.status, APTX_STATUS_ACCEPTED);
    SinkCapture sink;
    for (size_t i = 0; i < payloads.size(); ++i) {
        const size_t calls = sink.calls.size();
        r.decode(r.stream, payloads[i].data(), uint32_t(payloads[i].size()), i);
        EXPECT_LE(sink.calls.size(), calls + 1);
    }
    r.deinit(r.stream);
    // A payload without a sink call keeps its empty entry; a second call with the same tag would
    // replace the first.
    Delivered out(payloads.size());
    for (SinkCall &c : sink.calls)
        out[c.tag] = std::move(c.samples);
    return out;
}

size_t total(const Delivered &per_payload) {
    size_t n = 0;
    for (const auto &p : per_payload)
        n += p.size();
    return n;
}

size_t samples_in(const Delivered &per_payload, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to && i < per_payload.size(); ++i)
        n += per_payload[i].size();
    return n;
}

void fill_noise(Payloads &payloads, size_t first, size_t count, bool hd, uint32_t seed) {
    std::mt19937 rng(seed);
    const size_t g = group_bytes(hd);
    size_t start = 0; // the stream's group at which payload i starts
    for (auto &payload : payloads) {
        const size_t groups = payload.size() / g;
        for (size_t i = 0; i < groups; ++i) {
            // Skipped groups draw nothing from rng, so a seed gives the same noise wherever the
            // burst starts.
            if (start + i < first || start + i >= first + count) continue;
            for (size_t b = 0; b < g; ++b)
                payload[i * g + b] = uint8_t(rng());
        }
        start += groups;
    }
}

const uint8_t *group_at(const Payloads &payloads, size_t index, bool hd) {
    const size_t g = group_bytes(hd);
    for (const auto &payload : payloads) {
        // With 165 groups a payload, index 170 becomes 5 in the second.
        if (index < payload.size() / g) return payload.data() + index * g;
        index -= payload.size() / g;
    }
    return nullptr;
}

uint8_t *group_at(Payloads &payloads, size_t index, bool hd) {
    return const_cast<uint8_t *>(group_at(const_cast<const Payloads &>(payloads), index, hd));
}

bool keeps_cycle(const uint8_t *group, bool hd, size_t index) {
    // Words go high byte first: bit 13 is bit 5 of a 16-bit word's first byte, bit 19 bit 3 of a
    // 24-bit word's first byte.
    const bool parity =
        hd ? ((group[0] >> 3) ^ (group[3] >> 3)) & 1 : ((group[0] >> 5) ^ (group[2] >> 5)) & 1;
    // Groups 7, 15 and 23 need parity 1, groups 0 to 6 parity 0.
    return parity == (index % 8 == 7);
}

// One flip in the first word is enough, since it inverts the exclusive-or of both.
void set_cycle(uint8_t *group, bool hd, size_t index, bool keep) {
    if (keeps_cycle(group, hd, index) != keep) group[0] ^= hd ? 0x08 : 0x20;
}

} // namespace testing_aptx
