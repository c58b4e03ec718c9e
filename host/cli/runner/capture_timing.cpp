#include "runner/capture_timing.h"

#include <algorithm>

namespace aptx_host {
namespace {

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

void CaptureTimer::packet(const CaptureStream &s, const TimedPacket &p) {
    const size_t index = size_t(s.number) - 1;
    if (streams_.size() <= index) streams_.resize(index + 1);
    Stream &t = streams_[index];
    if (t.finished) return;
    if (!t.timer) {
        // The rate the signalling or the command line gives, for the gaps; else the timing's.
        t.timer.emplace(stream_rate(s, options_, nullptr).rate, options_.max_gap);
        t.deferred = p.rtp && p.frames == 0;
    }
    t.packets.push_back(p);
    if (!t.deferred) t.timer->packet(p);
}

bool CaptureTimer::next(size_t index, PacketVerdict &v) {
    return index < streams_.size() && streams_[index].timer && streams_[index].timer->next(v);
}

void CaptureTimer::finish(size_t index) {
    if (index >= streams_.size() || !streams_[index].timer || streams_[index].finished) return;
    Stream &t = streams_[index];
    if (t.deferred) {
        frames_from_timestamps(t.packets);
        for (const TimedPacket &p : t.packets)
            t.timer->packet(p);
    }
    t.timing = t.timer->finish();
    t.finished = true;
}

bool CaptureTimer::finished(size_t index) const {
    return index < streams_.size() && streams_[index].finished;
}

StreamRate CaptureTimer::rate(const CaptureStream &s) const {
    const size_t index = size_t(s.number) - 1;
    const bool settled =
        index < streams_.size() && streams_[index].timer && streams_[index].timer->settled();
    return stream_rate(s, options_, settled ? streams_[index].timer->rate_from_timing() : 0);
}

int CaptureTimer::gap_rate(size_t index) const {
    return index < streams_.size() && streams_[index].timer ? streams_[index].timer->rate() : 0;
}

const StreamTiming *CaptureTimer::timing(size_t index) const {
    return finished(index) ? &streams_[index].timing : nullptr;
}

CaptureTiming CaptureTimer::take(const std::vector<CaptureStream> &streams) {
    CaptureTiming out;
    out.streams.resize(streams.size());
    out.packets.resize(streams.size());
    out.frames.resize(streams.size());
    out.payloads.resize(streams.size());
    out.rates.resize(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        finish(i);
        const bool timed = i < streams_.size() && streams_[i].finished;
        if (timed) {
            Stream &t = streams_[i];
            out.streams[i] = std::move(t.timing);
            out.payloads[i] = t.packets.size();
            for (const TimedPacket &p : t.packets)
                out.frames[i] += p.frames;
            out.packets[i] = std::move(t.packets);
        }
        out.rates[i] = stream_rate(streams[i], options_, timed ? &out.streams[i] : nullptr);
    }
    streams_.clear();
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
