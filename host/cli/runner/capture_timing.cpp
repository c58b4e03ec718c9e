#include "runner/capture_timing.h"

#include <stdio.h>

#include <algorithm>

#include "messages.h"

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

void add_timing(StreamResult &r, const CaptureTiming &timing, size_t index) {
    if (index >= timing.streams.size()) return;
    const StreamTiming &t = timing.streams[index];
    r.timed = t.rate > 0 && index < timing.packets.size() && !timing.packets[index].empty();
    r.lost_seconds = t.lost_seconds;
    r.lost_packets = t.lost_packets;
    r.jitter_ms = t.jitter_ms;
    if (r.started && r.rate > 0 && r.status == APTX_STATUS_ACCEPTED)
        r.audio_seconds = double(r.stats.samples) / 2 / r.rate;
    else if (t.rate > 0)
        r.audio_seconds = double(timing.frames[index]) / t.rate;
}

std::string describe_time(const StreamResult &r) {
    char text[160];
    int n = snprintf(text, sizeof text, "%.2f s of audio, ", r.audio_seconds);
    if (r.lost_seconds > 0 || r.lost_packets.value_or(0) > 0) {
        n += snprintf(text + n, sizeof text - size_t(n), "%.2f s lost", r.lost_seconds);
        if (r.lost_packets)
            n += snprintf(text + n, sizeof text - size_t(n), " (%s)",
                          count_of(*r.lost_packets, "packet", "packets").c_str());
    } else {
        n += snprintf(text + n, sizeof text - size_t(n), "nothing lost");
    }
    n += snprintf(text + n, sizeof text - size_t(n), ", jitter %.2f ms", r.jitter_ms);
    if (r.silence_seconds > 0)
        snprintf(text + n, sizeof text - size_t(n), "; %.2f s of silence in the gaps",
                 r.silence_seconds);
    return text;
}

} // namespace aptx_host
