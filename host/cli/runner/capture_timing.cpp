#include "runner/capture_timing.h"

#include <algorithm>

namespace aptx_host {
namespace {

// A codec whose framing is not read: each packet is taken to carry what the RTP timestamps step
// by, where they step alike (the picture's packets; the timer counts them so itself).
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

// Kept of the capture time's rises while a stream runs: its decode asks about a packet within
// the verdicts that came with it; and once it has ended, for what is asked about it late.
constexpr size_t kRisesKept = 2 * kTimerMostHeld;
constexpr size_t kRisesKeptEnded = 256;

void CaptureTimer::packet(const CaptureStream &s, const TimedPacket &p) {
    const size_t index = size_t(s.number) - 1;
    if (streams_.size() <= index) streams_.resize(index + 1);
    Stream &t = streams_[index];
    if (t.finished) return;
    if (!t.timer) {
        // The rate the signalling or the command line gives, for the gaps; else the timing's.
        t.timer.emplace(stream_rate(s, options_, nullptr).rate, options_.max_gap);
        // The picture places the decode's packets late, at the stream's end.
        t.asked.places = StreamPlaces(options_.plot ? 0 : kRisesKept);
    }
    ask_about(t, s);
    if (options_.plot) t.packets.push_back(p);
    t.undecided.push_back(p.capture_us);
    t.timer->packet(p);
}

// What the capture has told of the stream since it was last asked, before its packets after it
// are decided: where each falls is then found as they pass.
void CaptureTimer::ask_about(Stream &t, const CaptureStream &s) {
    StreamAsked &a = t.asked;
    if (!t.asking) a.anomalies_from = anomalies_ != nullptr ? anomalies_->size() : 0;
    t.asking = true;
    for (size_t i = a.cuts.size(); i < s.cut_times.size(); ++i)
        a.cuts.push_back(a.places.ask(s.cut_times[i]));
    for (size_t i = a.copies.size(); i < s.duplicate_times.size(); ++i)
        a.copies.push_back(a.places.ask(s.duplicate_times[i]));
    if (s.reconfigured_record != 0 && !a.reconfiguration_asked) {
        a.reconfiguration_asked = true;
        a.reconfiguration = a.places.ask(s.reconfigured_us);
    }
    for (size_t i = a.anomalies_from + a.anomalies.size();
         anomalies_ != nullptr && i < anomalies_->size(); ++i)
        a.anomalies.push_back(a.places.ask((*anomalies_)[i].timestamp_us));
}

size_t CaptureTimer::ask(size_t index, uint64_t us) {
    return index < streams_.size() ? streams_[index].asked.places.ask(us) : 0;
}

bool CaptureTimer::next(size_t index, PacketVerdict &v) {
    if (index >= streams_.size() || !streams_[index].timer) return false;
    Stream &t = streams_[index];
    if (!t.timer->next(v)) return false;
    t.asked.places.packet(t.undecided.front(), v.position);
    t.undecided.pop_front();
    return true;
}

void CaptureTimer::finish(const CaptureStream &s) {
    const size_t index = size_t(s.number) - 1;
    if (index >= streams_.size() || !streams_[index].timer || streams_[index].finished) return;
    Stream &t = streams_[index];
    ask_about(t, s);
    t.timing = t.timer->finish();
    t.events = t.timer->take_events();
    t.finished = true;
}

void CaptureTimer::close(size_t index) {
    if (index >= streams_.size() || !streams_[index].finished || streams_[index].closed) return;
    Stream &t = streams_[index];
    PacketVerdict v;
    while (next(index, v)) {
    }
    t.asked.places.end(options_.plot ? 0 : kRisesKeptEnded);
    t.closed = true;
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
    out.events.resize(streams.size());
    out.asked.resize(streams.size());
    out.packets.resize(streams.size());
    out.frames.resize(streams.size());
    out.payloads.resize(streams.size());
    out.rates.resize(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        finish(streams[i]);
        close(i);
        const bool timed = i < streams_.size() && streams_[i].finished;
        if (timed) {
            Stream &t = streams_[i];
            out.streams[i] = std::move(t.timing);
            out.events[i] = std::move(t.events);
            out.asked[i] = std::move(t.asked);
            out.payloads[i] = out.streams[i].packets;
            out.frames[i] = out.streams[i].frames;
            frames_from_timestamps(t.packets);
            out.packets[i] = std::move(t.packets);
        }
        out.rates[i] = stream_rate(streams[i], options_, timed ? &out.streams[i] : nullptr);
    }
    streams_.clear();
    return out;
}

bool was_timed(const CaptureTiming &timing, size_t index) {
    if (index >= timing.streams.size()) return false;
    return timing.streams[index].rate > 0 && timing.streams[index].packets > 0;
}

double packets_audio_seconds(const CaptureTiming &timing, size_t index) {
    if (index >= timing.streams.size() || timing.streams[index].rate <= 0) return 0;
    return double(timing.frames[index]) / timing.streams[index].rate;
}

} // namespace aptx_host
