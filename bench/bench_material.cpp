/*
 * Encodes a synthetic music signal once per variant and payload size, cuts it into a stream that
 * can be repeated, and keeps it for every benchmark that asks again. Streams are opened through
 * the plug-in's own entry point, and a sink sums the samples it is handed. Sink and sum belong to
 * a thread, so install_reading_sink, the decoding and sink_checksum must all run on the same one.
 */
#include "bench_material.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "capability.h"
#include "probe_timing.h"
#include "signal_synth.h"
#include "vandrel.h"
#include "variant.h"

namespace aptx_bench {
namespace {

// One per thread, so that streams decoding in parallel neither race on it nor slow each other
// down.
thread_local int64_t checksum = 0;

void reading_sink(void *, const int16_t *pcm, int32_t bytes, uint64_t, uint64_t) {
    int64_t sum = 0;
    for (int32_t i = 0; i < bytes / 2; ++i)
        sum += pcm[i];
    checksum += sum;
}

} // namespace

double Material::seconds_per_payload() const {
    return double(payload_bytes / aptx::group_bytes(aptx::variant_of(hd)) * aptx::kFramesPerGroup) /
           44100.0;
}

// The lock is held while encoding, so a second thread waits instead of building the same material.
// References stay valid as the cache grows, because map entries do not move.
const Material &material(bool hd, size_t groups_per_payload) {
    static std::mutex lock;
    static std::map<std::pair<bool, size_t>, Material> cache;
    std::lock_guard<std::mutex> guard(lock);
    auto it = cache.find({hd, groups_per_payload});
    if (it != cache.end()) return it->second;
    // About 3 s of audio, cut to a multiple of 8 groups and of the payload.
    const std::vector<uint8_t> all = aptx_host::encode_aptx(
        aptx_host::make_signal(aptx_host::Signal::music, 3 * 44100, 44100, 11), hd);
    const size_t g = aptx::group_bytes(aptx::variant_of(hd));
    size_t payloads = all.size() / g / groups_per_payload;
    // Drops at most 7 payloads: 33075 single-group payloads would become 33072.
    while (payloads * groups_per_payload % 8 != 0)
        --payloads;
    Material m{hd,
               groups_per_payload * g,
               {all.begin(), all.begin() + long(payloads * groups_per_payload * g)}};
    return cache.emplace(std::make_pair(hd, groups_per_payload), std::move(m)).first->second;
}

stream_open_result open_stream(bool hd) {
    const std::vector<uint8_t> cap = aptx_host::capability_for(hd, 44100);
    const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
    return new_codec_stream(nullptr, &config);
}

double probe_ns(bool taken) {
    const std::vector<uint8_t> aptx = aptx_host::capability_for(false, 44100);
    const std::vector<uint8_t> sbc = {0x07, 0x06, 0x00, 0x00, 0x11, 0x15, 0x02, 0x35};
    const std::vector<uint8_t> &cap = taken ? aptx : sbc;
    const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
    // A probe answers 0, a refusal -1.
    return median_open_ns(new_codec_stream, taken ? APTX_PROBE_CONTEXT : nullptr, config,
                          taken ? APTX_STATUS_ACCEPTED : APTX_STATUS_NOT_TAKEN);
}

void install_reading_sink() { vandrel_set_thread_sink(reading_sink, nullptr); }
int64_t sink_checksum() { return checksum; }

} // namespace aptx_bench
