// The capture's clock read against itself, before anything is measured by it. A stamp that its
// neighbours disagree with is an outlier: a packet stamped earlier than the one before it while
// the one after it goes on from that one, or later than the one after it. It is put halfway
// between them, so that one stray stamp neither fills an hour of silence nor stretches the
// picture. At the stream's ends, where it has one neighbour, a stamp is an outlier when it lies on
// the wrong side of that neighbour or further from it than any loss can be, while the neighbour
// and the next keep the pace. Any other step back is the clock's and is reported as such.
#include <math.h>

#include <algorithm>

#include "capture/stream_timer_parts.h"

namespace aptx_host::timer {
namespace {

// Whether `b` follows `a` as packets of one stream do: not before it, not long after it.
bool keeps_pace(double a, double b) { return b >= a - kClockSlack && b <= a + kLeastStep; }

// The packets that RTP's sequence puts from `a` to `b`: 1 without it.
double packets_apart(const TimedPacket &a, const TimedPacket &b) {
    const uint16_t ahead = uint16_t(b.seq - a.seq);
    return a.rtp && b.rtp && ahead > 0 && ahead < 0x8000 ? ahead : 1;
}

// An end packet `end` `apart` seconds from its neighbour `near`, whose own next interval is
// `usual`: further than the packets between them can take, and then some loss.
bool too_far(const TimedPacket &end, const TimedPacket &near, double apart, double usual) {
    return fabs(apart) > packets_apart(end, near) * usual + kMostLossByClock;
}

} // namespace

void ClockEvents::add(const ClockEvent &event, Stage stage) {
    kept_.push_back({event, stage, added_});
    fresh_.push_back({event, stage, added_++});
    if (event.kind == ClockEvent::backward) backward_.push_back({event.at, event.seconds});
    if (kept_.size() >= 2 * kMaxTimingEntries) trim();
}

// The first in packet order are kept: an event found later is never before the packets whose
// events are already walked, so the ones let go stay beyond the first kMaxTimingEntries.
void ClockEvents::trim() {
    std::sort(kept_.begin(), kept_.end(), [](const Kept &a, const Kept &b) {
        if (a.event.at != b.event.at) return a.event.at < b.event.at;
        return a.stage != b.stage ? a.stage < b.stage : a.order < b.order;
    });
    if (kept_.size() > kMaxTimingEntries) kept_.resize(kMaxTimingEntries);
}

std::vector<std::pair<size_t, double>> ClockEvents::take_backward() {
    std::vector<std::pair<size_t, double>> out;
    out.swap(backward_);
    return out;
}

std::vector<ClockEvent> ClockEvents::at(size_t index) {
    std::vector<ClockEvent> out;
    if (fresh_.empty()) return out;
    const auto here = std::stable_partition(fresh_.begin(), fresh_.end(),
                                            [&](const Kept &k) { return k.event.at <= index; });
    std::vector<Kept> found(fresh_.begin(), here);
    fresh_.erase(fresh_.begin(), here);
    std::sort(found.begin(), found.end(), [](const Kept &a, const Kept &b) {
        return a.stage != b.stage ? a.stage < b.stage : a.order < b.order;
    });
    for (const Kept &k : found)
        out.push_back(k.event);
    return out;
}

std::vector<ClockEvent> ClockEvents::take() {
    trim();
    std::vector<ClockEvent> out;
    out.reserve(kept_.size());
    for (const Kept &k : kept_)
        out.push_back(k.event);
    kept_.clear();
    return out;
}

void ClockReader::packet(const TimedPacket &p, ClockEvents &events) {
    if (count_ == 0) first_us_ = p.capture_us;
    const double raw = double(int64_t(p.capture_us - first_us_)) * 1e-6;
    pending_.push_back({p, raw, raw});
    ++count_;
    // The first stamp is judged by the two after it, every other one by the one after it.
    if (count_ == 3) first(events);
    if (count_ >= 3) read(count_ - 2, false, events);
}

void ClockReader::finish(ClockEvents &events) {
    if (count_ == 0) return;
    if (count_ < 3) { // too few to judge the first stamp by
        const Seen s = pending_.front();
        pending_.pop_front();
        zero_ = s.t;
        before_[0] = s;
        ready_.push_back({s.packet, s.t - zero_});
        if (count_ == 1) return;
    }
    read(count_ - 1, true, events);
}

bool ClockReader::next(Timed &out) {
    if (ready_.empty()) return false;
    out = ready_.front();
    ready_.pop_front();
    return true;
}

void ClockReader::first(ClockEvents &events) {
    Seen &s = pending_[0];
    const Seen &a = pending_[1], &b = pending_[2];
    const bool outlier =
        !a.packet.new_segment && !b.packet.new_segment && keeps_pace(a.raw, b.raw) &&
        (s.raw > a.raw + kClockSlack || too_far(s.packet, a.packet, a.raw - s.raw, b.raw - a.raw));
    if (outlier) {
        s.t = a.raw - (b.raw - a.raw);
        events.add({ClockEvent::outlier, 0, s.raw - s.t}, ClockEvents::clock_read);
    }
    zero_ = s.t;
    before_[0] = s;
    ready_.push_back({s.packet, s.t - zero_});
    pending_.pop_front();
}

// Packet `i`, the front of `pending_`; the one after it, where not `last`, behind it.
void ClockReader::read(size_t i, bool last, ClockEvents &events) {
    Seen s = pending_.front();
    pending_.pop_front();
    const double before = before_[0].t;
    bool outlier = false;
    if (!last) {
        const double after = pending_.front().raw;
        outlier = after >= before - kClockSlack &&
                  (s.raw < before - kClockSlack || s.raw > after + kClockSlack);
        if (outlier) s.t = (before + after) / 2;
    } else if (i >= 2) {
        const double before_that = before_[1].t;
        outlier = !s.packet.new_segment && !before_[0].packet.new_segment &&
                  keeps_pace(before_that, before) &&
                  (s.raw < before - kClockSlack ||
                   too_far(before_[0].packet, s.packet, s.raw - before, before - before_that));
        if (outlier) s.t = before + (before - before_that);
    }
    if (outlier) {
        events.add({ClockEvent::outlier, i, s.raw - s.t}, ClockEvents::clock_read);
    } else if (s.t < before - kClockSlack) {
        // Measured to where the packet was due: one interval, as the next one keeps, after
        // the one before.
        const double interval = last ? 0 : std::max(pending_.front().raw - s.raw, 0.0);
        events.add({ClockEvent::backward, i, before + interval - s.t}, ClockEvents::clock_read);
    }
    before_[1] = before_[0];
    before_[0] = s;
    ready_.push_back({s.packet, s.t - zero_});
}

} // namespace aptx_host::timer
