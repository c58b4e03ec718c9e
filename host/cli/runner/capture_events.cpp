/*
 * Gathers what is known of a stream after the capture has been read into one list of events, and
 * copies its timing figures for the report. The list starts from the timing's own events; the
 * other sources are appended kind by kind and ordered at the end. An event's position comes from a
 * slot asked for while the stream ran, where there is one, and otherwise from its capture time.
 */
#include "runner/capture_events.h"

namespace aptx_host {
namespace {

// An event at capture time `us` in record `frame`, where the stream's places put it.
StreamEvent placed(const StreamTiming &t, EventKind kind, uint64_t frame, uint64_t us,
                   uint64_t position) {
    StreamEvent e;
    e.kind = kind;
    e.frame = frame;
    e.capture_us = us;
    e.position = position;
    // The signed difference lets an event precede the first packet: 4500000 us against a first
    // packet at 5000000 us gives -0.5 s. Without packets there is no start to count from, and the
    // field keeps its default.
    if (t.packets > 0) e.stream_seconds = double(int64_t(us - t.first_us)) * 1e-6;
    return e;
}

// The slot asked for list entry `i` while the stream ran, or where it falls now.
uint64_t position_of(const StreamPlaces &places, const std::vector<size_t> &slots, size_t i,
                     uint64_t us) {
    // Slots run parallel to the list they were asked for but may be fewer, so later entries fall
    // back to the time.
    return i < slots.size() ? places.position(slots[i]) : places.at(us);
}

} // namespace

std::vector<StreamEvent> capture_stream_events(const CaptureTiming &timing, size_t index,
                                               const CaptureStream &s,
                                               const std::vector<AnomalyEvent> &anomalies,
                                               const std::vector<ResyncMark> &resyncs) {
    std::vector<StreamEvent> events;
    // Only the length of streams is tested; asked and events are indexed on the strength of it.
    if (index >= timing.streams.size()) return events;
    const StreamTiming &t = timing.streams[index];
    const StreamAsked &a = timing.asked[index];
    const StreamPlaces &places = a.places;
    events = timing.events[index];
    for (const ResyncMark &m : resyncs) {
        // The decode asked for this slot as it made the mark, so no fallback by time is needed.
        StreamEvent e =
            placed(t, EventKind::resync, m.record, m.capture_us, places.position(m.place));
        e.samples = m.samples;
        events.push_back(e);
    }
    // A record of the capture's that could not be used, within the stream's time: it may have
    // held the stream's audio.
    for (size_t i = 0; i < anomalies.size(); ++i) {
        const AnomalyEvent &d = anomalies[i];
        // Both ends count as within the stream's time.
        if (t.packets == 0 || d.timestamp_us < t.first_us || d.timestamp_us > t.last_us) continue;
        // The anomalies are the whole capture's, while this stream's slots begin at entry
        // anomalies_from. With 3 there and two slots, entries 3 and 4 use slots 0 and 1, and entry
        // 5 is placed by its time.
        const uint64_t position = i >= a.anomalies_from && i - a.anomalies_from < a.anomalies.size()
                                      ? places.position(a.anomalies[i - a.anomalies_from])
                                      : places.at(d.timestamp_us);
        StreamEvent e = placed(t, EventKind::damaged, d.record, d.timestamp_us, position);
        e.detail = d.kind;
        events.push_back(e);
    }
    for (size_t i = 0; i < s.cut_records.size(); ++i)
        events.push_back(placed(t, EventKind::cut, s.cut_records[i], s.cut_times[i],
                                position_of(places, a.cuts, i, s.cut_times[i])));
    // The copies set aside before the timing saw them.
    for (size_t i = 0; i < s.duplicate_records.size(); ++i)
        events.push_back(placed(t, EventKind::duplicate, s.duplicate_records[i],
                                s.duplicate_times[i],
                                position_of(places, a.copies, i, s.duplicate_times[i])));
    // Record 0 stands for no reconfiguration.
    if (s.reconfigured_record != 0) {
        const uint64_t position = a.reconfiguration_asked ? places.position(a.reconfiguration)
                                                          : places.at(s.reconfigured_us);
        events.push_back(placed(t, EventKind::reconfiguration, s.reconfigured_record,
                                s.reconfigured_us, position));
    }
    // This has to follow the last append, since the sources were added one after another and not
    // by time.
    order_events(events, kMaxStreamEvents);
    return events;
}

std::optional<TimingReport> timing_report(const CaptureTiming &timing, size_t index) {
    if (index >= timing.streams.size() || timing.streams[index].packets == 0) return std::nullopt;
    const StreamTiming &t = timing.streams[index];
    TimingReport r;
    r.start_us = t.first_us;
    r.end_us = t.last_us;
    if (t.rtp) {
        r.ssrc = t.ssrc;
        r.payload_type = t.payload_type;
    }
    r.pace = t.pace;
    // A single packet ends no interval, so the record stays 0.
    if (t.pace.intervals > 0) r.max_delta_frame = t.largest_interval_record;
    r.duplicates = t.duplicate_count;
    return r;
}

} // namespace aptx_host
