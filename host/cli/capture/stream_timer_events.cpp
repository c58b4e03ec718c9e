// Where each packet stands in the audio, and the timing's events pinned to their packets, made
// as each packet's verdict is final, in packet order, so that nothing needs the packets again.
#include <algorithm>

#include "capture/stream_timer_parts.h"

namespace aptx_host::timer {

StreamEvent TimerEvents::event(EventKind kind, const Packet &p, uint64_t position) const {
    StreamEvent e;
    e.kind = kind;
    e.frame = p.record;
    e.capture_us = p.capture_us;
    e.stream_seconds = double(int64_t(p.capture_us - first_us_)) * 1e-6;
    e.position = position;
    return e;
}

void TimerEvents::release(size_t index, const Packet &p, PacketVerdict &v, int rate,
                          const std::vector<ClockEvent> &clock) {
    if (index == 0) first_us_ = p.capture_us;
    uint64_t at = position_;
    for (uint8_t g = 0; g < v.gaps; ++g)
        at += v.gap[g].frames;
    v.position = at;
    // A duplicate is decoded once: it adds no audio.
    position_ = at + (v.duplicate ? 0 : p.frames);
    if (rate > 0 && events_.size() < kMaxTimingEntries) timing(p, v, rate, clock);
    event_at_.resize(events_.size(), index);
    // The clock's own doings: no wait from or to them is a late packet.
    bool clock_here = after_outlier_ || !clock.empty();
    after_outlier_ = std::any_of(clock.begin(), clock.end(),
                                 [](const ClockEvent &c) { return c.kind == ClockEvent::outlier; });
    if (index > 0 && !p.new_segment) {
        const int64_t wait_us = int64_t(p.capture_us - last_us_);
        sum_us_ += double(wait_us);
        ++intervals_;
        const double wait = double(wait_us) * 1e-6;
        // The mean so far stands for the whole stream's: a wait under half what would be late
        // against it is taken as never late.
        const double mean = sum_us_ / double(intervals_) * 1e-6;
        const bool may_be_late = intervals_ <= kTimerLead || wait > kLateIntervals / 2 * mean;
        if (rate > 0 && v.gaps == 0 && !clock_here && may_be_late &&
            waits_.size() < kMaxTimingEntries)
            waits_.push_back({index, wait, event(EventKind::late, p, v.position)});
    }
    last_us_ = p.capture_us;
}

// Losses, pauses, duplicates and the clock's doings at one packet, in that order.
void TimerEvents::timing(const Packet &p, const PacketVerdict &v, int rate,
                         const std::vector<ClockEvent> &clock) {
    for (uint8_t g = 0; g < v.gaps; ++g) {
        const TimingGap &gap = v.gap[g];
        StreamEvent e = event(gap.pause ? EventKind::pause : EventKind::loss, p, v.position);
        e.lost_seconds = double(gap.frames) / rate;
        if (!gap.pause) {
            e.known_by = gap.packets > 0 ? "rtp" : "clock";
            if (gap.packets > 0) e.lost_packets = gap.packets;
        }
        events_.push_back(e);
    }
    if (v.duplicate) events_.push_back(event(EventKind::duplicate, p, v.position));
    for (const ClockEvent &c : clock) {
        StreamEvent e = event(c.kind == ClockEvent::outlier   ? EventKind::stray_timestamp
                              : c.kind == ClockEvent::spliced ? EventKind::spliced
                                                              : EventKind::clock_step,
                              p, v.position);
        e.detail = describe_clock_event(c, p.record);
        if (c.kind == ClockEvent::spliced) {
            e.lost_seconds = c.seconds;
        } else {
            e.clock_seconds = c.kind == ClockEvent::backward ? -c.seconds : c.seconds;
        }
        events_.push_back(e);
    }
}

std::vector<StreamEvent> TimerEvents::finish(int rate) {
    std::vector<StreamEvent> out;
    if (rate <= 0) return out;
    const double usual = intervals_ > 0 ? sum_us_ / double(intervals_) * 1e-6 : 0;
    size_t w = 0;
    for (size_t i = 0; i <= events_.size(); ++i) {
        // The late packets before this event's packet, or all that are left after the last.
        for (; w < waits_.size() && (i == events_.size() || waits_[w].index < event_at_[i]); ++w) {
            if (usual <= 0 || waits_[w].seconds <= kLateIntervals * usual) continue;
            out.push_back(waits_[w].at);
            out.back().interval_ms = waits_[w].seconds * 1000;
        }
        if (i < events_.size()) out.push_back(std::move(events_[i]));
    }
    if (out.size() > kMaxTimingEntries) out.resize(kMaxTimingEntries);
    return out;
}

} // namespace aptx_host::timer
