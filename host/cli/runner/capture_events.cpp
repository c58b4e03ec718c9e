#include "runner/capture_events.h"

namespace aptx_host {

std::vector<StreamEvent> capture_stream_events(const CaptureTiming &timing, size_t index,
                                               const CaptureStream &s,
                                               const std::vector<AnomalyEvent> &anomalies,
                                               const std::vector<ResyncMark> &resyncs) {
    std::vector<StreamEvent> events;
    if (index >= timing.packets.size()) return events;
    const std::vector<TimedPacket> &packets = timing.packets[index];
    const StreamTiming &t = timing.streams[index];
    const StreamClock clock(packets, t);
    events = timing_events(clock, packets, t);
    for (const ResyncMark &m : resyncs) {
        StreamEvent e = clock.at_time(EventKind::resync, m.record, m.capture_us);
        e.samples = m.samples;
        events.push_back(e);
    }
    // A record of the capture's that could not be used, within the stream's time: it may have
    // held the stream's audio.
    for (const AnomalyEvent &a : anomalies) {
        if (!clock.covers(a.timestamp_us)) continue;
        StreamEvent e = clock.at_time(EventKind::damaged, a.record, a.timestamp_us);
        e.detail = a.kind;
        events.push_back(e);
    }
    for (size_t i = 0; i < s.cut_records.size(); ++i)
        events.push_back(clock.at_time(EventKind::cut, s.cut_records[i], s.cut_times[i]));
    // The copies set aside before the timing saw them.
    for (size_t i = 0; i < s.duplicate_records.size(); ++i)
        events.push_back(
            clock.at_time(EventKind::duplicate, s.duplicate_records[i], s.duplicate_times[i]));
    if (s.reconfigured_record != 0)
        events.push_back(
            clock.at_time(EventKind::reconfiguration, s.reconfigured_record, s.reconfigured_us));
    order_events(events, kMaxStreamEvents);
    return events;
}

std::optional<TimingReport> timing_report(const CaptureTiming &timing, size_t index) {
    if (index >= timing.packets.size() || timing.packets[index].empty()) return std::nullopt;
    const std::vector<TimedPacket> &packets = timing.packets[index];
    const StreamTiming &t = timing.streams[index];
    TimingReport r;
    r.start_us = packets.front().capture_us;
    r.end_us = packets.back().capture_us;
    if (packets.front().rtp) {
        r.ssrc = packets.front().ssrc;
        r.payload_type = packets.front().payload_type;
    }
    r.pace = t.pace;
    if (t.pace.intervals > 0) r.max_delta_frame = packets[t.largest_interval_at].record;
    r.duplicates = t.duplicates.size();
    return r;
}

} // namespace aptx_host
