#include "runner/capture_timing.h"

#include <algorithm>

#include "capture/capture_analyzer.h"
#include "capture/media_frames.h"
#include "decode/progress.h"

namespace aptx_host {
namespace {

struct Gathered {
    std::vector<std::vector<TimedPacket>> packets; // by stream number less one
};

void on_media(void *user, const MediaPacket &m) {
    auto &g = *static_cast<Gathered *>(user);
    const size_t number = size_t(m.stream.number);
    if (g.packets.size() < number) g.packets.resize(number);
    g.packets[number - 1].push_back(timed_packet(m));
}

// A codec whose framing is not read: each packet is taken to carry what the RTP timestamps step
// by, where they step alike.
void frames_from_timestamps(std::vector<TimedPacket> &packets) {
    if (packets.size() < 2 || !packets[0].rtp || packets[0].frames != 0) return;
    std::vector<uint32_t> steps;
    for (size_t i = 1; i < packets.size(); ++i) {
        const uint32_t step = packets[i].rtp_timestamp - packets[i - 1].rtp_timestamp;
        if (uint16_t(packets[i].seq - packets[i - 1].seq) == 1 && step < 0x80000000u)
            steps.push_back(step);
    }
    if (steps.empty()) return;
    std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
    for (TimedPacket &p : packets)
        p.frames = p.frames == 0 ? steps[steps.size() / 2] : p.frames;
}

} // namespace

CaptureTiming measure_capture_timing(HciRecordSource &records, const Options &o,
                                     Progress *progress) {
    Gathered g;
    CaptureAnalyzer analyzer(on_media, nullptr, &g);
    analyzer.hand_on_every_codec();
    HciRecord record;
    CaptureError ignored; // the decode's own pass reports it
    while (records.next(record, ignored)) {
        analyzer.feed(record);
        if (progress != nullptr) progress->update(record.offset, record.offset);
    }
    analyzer.finish();
    const std::vector<CaptureStream> &streams = analyzer.streams();
    CaptureTiming out;
    out.streams.resize(streams.size());
    out.frames.resize(streams.size());
    out.payloads.resize(streams.size());
    out.rates.resize(streams.size());
    g.packets.resize(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        frames_from_timestamps(g.packets[i]);
        const bool timed = !g.packets[i].empty();
        if (timed) {
            // The rate the signalling or the command line gives, for the gaps; else the timing's.
            out.streams[i] = measure_stream_timing(
                g.packets[i], stream_rate(streams[i], o, nullptr).rate, o.max_gap);
            out.payloads[i] = g.packets[i].size();
            for (const TimedPacket &p : g.packets[i])
                out.frames[i] += p.frames;
        }
        out.rates[i] = stream_rate(streams[i], o, timed ? &out.streams[i] : nullptr);
    }
    out.packets = std::move(g.packets);
    return out;
}

bool was_timed(const CaptureTiming &timing, size_t index) {
    if (index >= timing.streams.size() || index >= timing.packets.size()) return false;
    return timing.streams[index].rate > 0 && !timing.packets[index].empty();
}

double packets_audio_seconds(const CaptureTiming &timing, size_t index) {
    if (index >= timing.streams.size() || timing.streams[index].rate <= 0) return 0;
    return double(timing.frames[index]) / timing.streams[index].rate;
}

} // namespace aptx_host
