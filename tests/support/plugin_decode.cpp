/*
 * Feeds payloads to the codec plug-in and returns the samples it delivers through the thread's
 * sink, not as a return value. A SinkCapture is therefore alive before the first decode call and
 * until the stream is closed. One overload cuts a byte run into equal pieces, the other follows a
 * capture's payloads, restarts and losses; wav_bytes wraps such samples as a file.
 */
#include "plugin_decode.h"

#include <algorithm>

#include "a2dp_scenario.h"
#include "aptx_plugin.h"
#include "capability.h"
#include "output/pcm_writer.h"
#include "sink_capture.h"

namespace testing_aptx {

std::vector<int16_t> plugin_decode(const std::vector<uint8_t> &groups, bool hd, int rate,
                                   size_t payload) {
    const std::vector<uint8_t> cap = aptx_host::capability_for(hd, rate);
    const stream_config config{0, cap.data(), uint32_t(cap.size() - 4)};
    const stream_open_result r = new_codec_stream(nullptr, &config);
    SinkCapture sink;
    // `payload` must not be 0, or the loop would not advance. The last piece may be shorter: 10
    // bytes in fours go as 4, 4 and 2.
    for (size_t at = 0; at < groups.size(); at += payload) {
        r.decode(r.stream, groups.data() + at, uint32_t(std::min(payload, groups.size() - at)), at);
    }
    r.deinit(r.stream);
    return sink.all_samples();
}

std::vector<int16_t> plugin_decode(const ExpectedStream &e, bool silence_for_losses) {
    const stream_config config{0, e.capability.data(), uint32_t(e.capability.size() - 4)};
    stream_open_result r = new_codec_stream(nullptr, &config);
    SinkCapture sink;
    for (size_t i = 0; i < e.payloads.size(); ++i) {
        if (e.fresh.count(i) != 0) { // the sender's encoder restarted: so does the decoder
            r.deinit(r.stream);
            r = new_codec_stream(nullptr, &config);
        }
        // The index goes along as the tag, by which the silence is placed below.
        r.decode(r.stream, e.payloads[i].data(), uint32_t(e.payloads[i].size()), i);
    }
    r.deinit(r.stream);
    if (!silence_for_losses) return sink.all_samples();
    // The silence before payload i follows all that the payloads before it delivered.
    std::vector<int16_t> out;
    // This cursor only moves forward, so each gap is written once, even when one payload led to
    // several sink calls.
    auto gap = e.lost_before.begin();
    auto silence_up_to = [&](size_t payload) {
        // Two samples per frame, one for each channel: a loss of 100 frames becomes 200 zeros.
        for (; gap != e.lost_before.end() && gap->first <= payload; ++gap)
            out.insert(out.end(), size_t(gap->second * 2), int16_t(0));
    };
    for (const SinkCall &c : sink.calls) {
        silence_up_to(size_t(c.tag));
        out.insert(out.end(), c.samples.begin(), c.samples.end());
    }
    // Covers losses before final payloads that delivered no audio.
    silence_up_to(e.payloads.size() - 1);
    return out;
}

std::string wav_bytes(const std::vector<int16_t> &samples, int rate, bool sized) {
    const auto header = aptx_host::wav_header(
        uint32_t(rate), 2, sized ? uint32_t(samples.size() * 2) : aptx_host::kUnknownLength);
    std::string out(header.begin(), header.end());
    for (int16_t s : samples) {
        // Low byte first, whatever the host's order: -2 is written as fe ff.
        out.push_back(char(uint16_t(s) & 0xff));
        out.push_back(char(uint16_t(s) >> 8));
    }
    return out;
}

} // namespace testing_aptx
