#include "payloads.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "aptx_plugin.h"
#include "aptx_stream.h"
#include "sink_capture.h"

namespace testing_aptx {

Payloads cut(const std::vector<uint8_t> &groups, size_t payload_bytes) {
    Payloads out;
    for (size_t at = 0; at < groups.size(); at += payload_bytes) {
        out.emplace_back(groups.begin() + long(at),
                         groups.begin() + long(std::min(groups.size(), at + payload_bytes)));
    }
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

} // namespace testing_aptx
