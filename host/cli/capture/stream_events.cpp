/*
 * Turns a stream's measured timing into event records, each tied to one packet. The StreamClock
 * constructor walks the packets once to learn how much audio precedes each, and at_packet and
 * at_time fill an event's frame, times and position from that table. timing_events builds on them:
 * it lists gaps, duplicates and clock events first, then looks for late packets among the waits
 * those do not already explain. Its list comes grouped by cause; order_events sorts such a list by
 * frame and shortens it.
 */
#include "capture/stream_events.h"

#include <algorithm>

namespace aptx_host {
namespace {

// In seconds, or 0 when there is no interval to average. The wait before a new segment is left
// out, so a suspend does not raise the mean. Stamps of 0, 10000 and 30000 us give 30000 / 2 * 1e-6
// = 0.015.
double mean_interval(const std::vector<TimedPacket> &packets) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        if (packets[i].new_segment) continue;
        sum += double(int64_t(packets[i].capture_us - packets[i - 1].capture_us));
        ++n;
    }
    return n > 0 ? sum / double(n) * 1e-6 : 0;
}

StreamEvent clock_event(const StreamClock &clock, const std::vector<TimedPacket> &packets,
                        const ClockEvent &c) {
    StreamEvent e = clock.at_packet(c.kind == ClockEvent::outlier   ? EventKind::stray_timestamp
                                    : c.kind == ClockEvent::spliced ? EventKind::spliced
                                                                    : EventKind::clock_step,
                                    c.at);
    e.detail = describe_clock_event(c, packets[c.at].record);
    // A splice reports audio left unfilled, so its seconds count as lost; the other kinds report
    // how far the clock or a stamp was off. A backward step turns negative here: 2 seconds back
    // reads as -2.
    if (c.kind == ClockEvent::spliced) {
        e.lost_seconds = c.seconds;
    } else {
        e.clock_seconds = c.kind == ClockEvent::backward ? -c.seconds : c.seconds;
    }
    return e;
}

} // namespace

bool is_clock_event(EventKind kind) {
    return kind == EventKind::clock_step || kind == EventKind::stray_timestamp ||
           kind == EventKind::spliced;
}

const char *event_kind_name(EventKind kind) {
    switch (kind) {
    case EventKind::loss:
        return "loss";
    case EventKind::late:
        return "late";
    case EventKind::resync:
        return "resync";
    case EventKind::damaged:
        return "damaged";
    case EventKind::cut:
        return "cut";
    case EventKind::duplicate:
        return "duplicate";
    case EventKind::pause:
        return "pause";
    case EventKind::clock_step:
        return "clock_step";
    case EventKind::stray_timestamp:
        return "stray_timestamp";
    case EventKind::spliced:
        return "spliced";
    case EventKind::reconfiguration:
        return "reconfiguration";
    }
    return "?";
}

// Keeps a reference to `packets`, so the list must outlive this object. One cursor runs through
// the gaps and one through the duplicates, which works only while both lists rise by packet index.
StreamClock::StreamClock(const std::vector<TimedPacket> &packets, const StreamTiming &timing)
    : packets_(packets), position_(packets.size()) {
    size_t gap = 0, duplicate = 0;
    uint64_t at = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        // Gaps go in before the position is noted, so a position includes the silence in front of
        // its packet. With packets of 128 frames and a gap of 256 before packet 1, the positions
        // are 0, 384 and 512.
        for (; gap < timing.gaps.size() && timing.gaps[gap].before <= i; ++gap)
            at += timing.gaps[gap].frames;
        position_[i] = at;
        // A duplicate is decoded once: it adds no audio.
        const bool repeated =
            duplicate < timing.duplicates.size() && timing.duplicates[duplicate] == i;
        duplicate += repeated;
        if (!repeated) at += packets[i].frames;
    }
}

StreamEvent StreamClock::at_packet(EventKind kind, size_t index) const {
    StreamEvent e;
    e.kind = kind;
    const TimedPacket &p = packets_[index];
    e.frame = p.record;
    e.capture_us = p.capture_us;
    // The unsigned difference is read as signed, so a stamp earlier than the first packet's gives
    // negative seconds instead of a huge number.
    e.stream_seconds = double(int64_t(p.capture_us - packets_[0].capture_us)) * 1e-6;
    e.position = position_[index];
    return e;
}

std::optional<size_t> StreamClock::packet_at(uint64_t us) const {
    // Capture times mostly rise; the first packet not before `us` is the one to name.
    const auto it = std::find_if(packets_.begin(), packets_.end(),
                                 [us](const TimedPacket &p) { return p.capture_us >= us; });
    if (it == packets_.end()) return std::nullopt;
    return size_t(it - packets_.begin());
}

bool StreamClock::covers(uint64_t us) const {
    return !packets_.empty() && us >= packets_.front().capture_us &&
           us <= packets_.back().capture_us;
}

StreamEvent StreamClock::at_time(EventKind kind, uint64_t frame, uint64_t us) const {
    StreamEvent e;
    // The packet found lends only its audio position: frame, time and seconds are overwritten
    // below with the caller's own. A time past the last packet takes that packet's position, and
    // an empty stream leaves it at 0.
    if (const std::optional<size_t> i = packet_at(us))
        e = at_packet(kind, *i);
    else if (!packets_.empty())
        e = at_packet(kind, packets_.size() - 1);
    e.kind = kind;
    e.frame = frame;
    e.capture_us = us;
    if (!packets_.empty()) e.stream_seconds = double(int64_t(us - packets_[0].capture_us)) * 1e-6;
    return e;
}

std::vector<StreamEvent> timing_events(const StreamClock &clock,
                                       const std::vector<TimedPacket> &packets,
                                       const StreamTiming &t) {
    std::vector<StreamEvent> events;
    // Lost seconds are frames divided by the rate, so without a rate no event is made.
    if (t.rate <= 0) return events;
    std::vector<char> gap_at(packets.size());
    for (const TimingGap &g : t.gaps) {
        StreamEvent e = clock.at_packet(g.pause ? EventKind::pause : EventKind::loss, g.before);
        e.lost_seconds = double(g.frames) / t.rate;
        if (!g.pause) {
            e.known_by = g.packets > 0 ? "rtp" : "clock";
            if (g.packets > 0) e.lost_packets = g.packets;
        }
        gap_at[g.before] = 1;
        events.push_back(e);
    }
    for (size_t i : t.duplicates)
        events.push_back(clock.at_packet(EventKind::duplicate, i));
    // The clock's own doings: no wait from or to them is a late packet.
    std::vector<char> clock_at(packets.size() + 1);
    for (const ClockEvent &c : t.clock) {
        events.push_back(clock_event(clock, packets, c));
        clock_at[c.at] = 1;
        // A stray stamp distorts the wait after it as well as the one before. The extra slot in
        // `clock_at` keeps this in range when the stray packet is the last.
        if (c.kind == ClockEvent::outlier) clock_at[c.at + 1] = 1;
    }
    const double usual = mean_interval(packets);
    for (size_t i = 1; i < packets.size() && usual > 0; ++i) {
        const TimedPacket &a = packets[i - 1], &b = packets[i];
        const double wait = double(int64_t(b.capture_us - a.capture_us)) * 1e-6;
        // A wait already explained by a new segment, a gap or the clock is not reported again as
        // late. With a usual interval of 10 ms, a wait of 25 ms passes and one of 40 ms is late.
        if (b.new_segment || gap_at[i] || clock_at[i] || wait <= kLateIntervals * usual) continue;
        StreamEvent e = clock.at_packet(EventKind::late, i);
        e.interval_ms = wait * 1000;
        events.push_back(e);
    }
    return events;
}

void order_events(std::vector<StreamEvent> &events, size_t most) {
    // Events of the same frame keep the order they were added in, as the sort is stable. Sorting
    // before the cut means the earliest frames are the ones kept.
    std::stable_sort(events.begin(), events.end(),
                     [](const StreamEvent &a, const StreamEvent &b) { return a.frame < b.frame; });
    if (events.size() > most) events.resize(most);
}

} // namespace aptx_host
