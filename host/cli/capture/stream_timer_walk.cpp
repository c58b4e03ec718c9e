// Each segment walked against the sender's clock: the floor under the packets' offsets, its rises
// that are losses (without RTP) or steps of the capture's clock (with it), and the pause before
// the segment. A packet is walked once the second after it is in (its floor is the lowest offset
// of that second); the segment's first kTimerLead packets are all read before the first is walked,
// since how late its packets come and how long one is decide what rise is a loss.
#include <math.h>

#include <algorithm>

#include "capture/stream_timer_parts.h"

namespace aptx_host::timer {

double SegmentWalk::offset(size_t k) const {
    const Entry &e = at(k);
    return e.t - double(e.rel) / rate_;
}

void SegmentWalk::entry(const Entry &e) {
    if (e.first && open_) close();
    if (!open_) {
        open_ = true;
        closed_ = led_ = false;
        rtp_ = true;
        arrived_ = walked_ = floored_ = next_ = 0;
        most_late_ = 0;
    }
    entries_.push_back(e);
    ++arrived_;
    rtp_ &= e.rtp;
    advance();
}

void SegmentWalk::finish() {
    if (open_) close();
}

bool SegmentWalk::next(Walked &out) {
    if (out_.empty()) return false;
    out = out_.front();
    out_.pop_front();
    return true;
}

void SegmentWalk::close() {
    closed_ = true;
    advance();
    ended_ = floor_ + moved_ + double(last_end_) / rate_;
    ++segments_;
    open_ = false;
    lows_.clear();
}

// The lowest offset of the second from packet `floored_` on, where that second is in.
bool SegmentWalk::floor_next() {
    const size_t k = floored_;
    if (k >= arrived_) return false;
    while (!lows_.empty() && lows_.front() < k)
        lows_.pop_front();
    while (next_ < arrived_ && (next_ == k || at(next_).t <= at(k).t + kHoldSeconds)) {
        while (!lows_.empty() && offset(lows_.back()) >= offset(next_))
            lows_.pop_back();
        lows_.push_back(next_++);
    }
    // A clock that stands still would hold the whole stream in one second: past kTimerAhead
    // packets, the second is taken as in.
    if (next_ == arrived_ && !closed_ && arrived_ - k < kTimerAhead) return false;
    const Floor f{offset(lows_.front()), !closed_ || next_ < arrived_ || next_ - k >= kHoldPackets};
    if (k < kTimerLead) most_late_ = std::max(most_late_, offset(k) - f.low);
    floors_.push_back(f);
    ++floored_;
    return true;
}

void SegmentWalk::advance() {
    while (floor_next()) {
    }
    if (!led_ && (floored_ >= kTimerLead || (closed_ && floored_ == arrived_))) {
        led_ = true;
        std::vector<double> frames;
        for (size_t i = 0; i < entries_.size() && i < kTimerLead; ++i)
            frames.push_back(double(entries_[i].frames));
        // Above the most that packets come late, so that a late one just before a loss does not
        // pass for the loss's start; below a whole packet, so that one lost packet counts.
        const double packet = double(uint64_t(median(std::move(frames)))) / rate_;
        threshold_ = std::clamp(most_late_, kLeastRise * packet, kMostRise * packet);
    }
    while (led_ && walked_ < floored_) {
        walk(walked_, floors_.front());
        floors_.pop_front();
        entries_.pop_front();
        ++walked_;
    }
}

// `moved_`: how far the floor was lifted, by silence filled and by the clock's steps.
void SegmentWalk::walk(size_t k, const Floor &f) {
    const Entry &e = at(k);
    Walked w;
    w.entry = e;
    if (k == 0) {
        floor_ = f.low;
        moved_ = 0;
        const double pause = f.low - ended_;
        if (segments_ > 0 && pause > 0)
            w.gap[w.gaps++] = {e.index, uint64_t(llround(pause * rate_)), true};
        last_t_ = e.t;
        last_end_ = e.rel + e.frames;
        out_.push_back(w);
        return;
    }
    if (e.missing != 0) w.gap[w.gaps++] = {e.index, e.missing, false, e.lost};
    const double late = f.low - moved_;
    // Creep over the time between packets, up to a step's worth: not across a step itself.
    const double passed = std::clamp(e.t - last_t_, 0.0, kLeastStep);
    const double allowed = floor_ + kClockCreep * passed;
    const double rise = late - allowed;
    floor_ = std::min(late, allowed);
    if (threshold_ > 0 && f.decisive && rise >= threshold_) {
        if (!rtp_ && rise <= kMostLossByClock) {
            const uint64_t frames = uint64_t(llround(rise * rate_));
            w.gap[w.gaps++] = {e.index, frames, false};
            moved_ += double(frames) / rate_;
            floor_ = allowed;
        } else if (rise >= kLeastStep) {
            w.stepped = true;
            w.step = rise;
            moved_ += rise;
            floor_ = allowed;
        }
    }
    last_t_ = e.t;
    last_end_ = e.rel + e.frames;
    out_.push_back(w);
}

} // namespace aptx_host::timer
