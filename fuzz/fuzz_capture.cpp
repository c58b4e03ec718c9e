// Arbitrary bytes as a btsnoop capture through the reader and the analyzer, and every aptX
// payload it finds through a plug-in stream, as aptx-decode does.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "aptx_plugin.h"
#include "capture/btsnoop.h"
#include "capture/capture_analyzer.h"

namespace {

struct Streams {
    std::map<int, codec_stream *> open;
};

void on_media(void *user, const aptx_host::MediaPacket &m) {
    const aptx_host::CaptureStream &s = m.stream;
    const uint8_t *payload = m.payload;
    const size_t size = m.size;
    auto *streams = static_cast<Streams *>(user);
    auto it = streams->open.find(s.number);
    if (it == streams->open.end()) {
        // A stream found by its content has no capability: APT's IDs for its variant, 44.1 kHz.
        const std::vector<uint8_t> found = {
            0x07, 0x09, 0x00, 0xff, 0x4f, 0x00, 0x00, 0x00, uint8_t(s.hd ? 0x02 : 0x01),
            0x00, 0x22};
        const std::vector<uint8_t> &cap = s.found_by_content ? found : s.capability;
        const stream_config config{0, cap.size() >= 9 ? cap.data() : nullptr,
                                   cap.size() >= 11 ? uint32_t(cap.size() - 4) : 0};
        const stream_open_result r = new_codec_stream(nullptr, &config);
        it = streams->open.emplace(s.number, r.status == APTX_STATUS_ACCEPTED ? r.stream : nullptr)
                 .first;
    }
    // Copied, so that a read past the payload is caught.
    std::vector<uint8_t> copy(payload, payload + size);
    if (it->second != nullptr)
        codec_decode(it->second, copy.empty() ? nullptr : copy.data(), uint32_t(size),
                     m.frame.timestamp_us);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    aptx_host::BtsnoopReader reader;
    aptx_host::CaptureError error;
    if (!reader.open(bytes.data(), bytes.size(), error)) return 0;
    Streams streams;
    aptx_host::CaptureAnalyzer analyzer(on_media, nullptr, &streams);
    aptx_host::HciRecord record;
    while (reader.next(record, error))
        analyzer.feed(record);
    analyzer.finish();
    for (const auto &s : analyzer.streams()) {
        if (s.packets < s.unusable_packets || s.packets < s.cut_packets) abort();
        (void)aptx_host::codec_name(s.capability);
    }
    for (auto &[number, stream] : streams.open)
        codec_deinit(stream);
    return 0;
}
