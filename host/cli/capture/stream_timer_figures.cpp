// The figures of a whole stream, summed as its packets are walked: the audio lost, RFC 3550's
// interarrival jitter with the audio's own time standing for the RTP timestamp, the longest wait
// between packets (neither across a pause nor across a step of the clock), and the drift of the
// sender's clock. The clock's steps are taken out of the packets' times first, so that the fit
// sees the sender's pace, not an hour's jump.
#include <math.h>

#include <algorithm>

#include "capture/stream_timer_parts.h"

namespace aptx_host::timer {

void StreamFigures::walked(const Walked &w, PacketVerdict &verdict, ClockEvents &events) {
    const Entry &e = w.entry;
    if (e.first) end_segment();
    for (uint8_t g = 0; g < w.gaps; ++g)
        gap(w.gap[g], verdict, events);
    // The steps up to this packet, in the order of their packets, then of their sizes.
    std::vector<std::pair<size_t, double>> steps;
    if (w.stepped) {
        events.add({ClockEvent::step, e.index, w.step}, ClockEvents::walked);
        steps.push_back({e.index, w.step});
    }
    bool stepped = w.stepped;
    const auto reached = std::stable_partition(backward_.begin(), backward_.end(),
                                               [&](const auto &b) { return b.first <= e.index; });
    for (auto b = backward_.begin(); b != reached; ++b) {
        steps.push_back({b->first, -b->second});
        stepped |= b->first == e.index;
    }
    backward_.erase(backward_.begin(), reached);
    std::sort(steps.begin(), steps.end());
    for (const auto &s : steps)
        shift_ += s.second;
    const double t = e.t - shift_;
    const double sent = double(position_) / rate_;
    position_ += e.frames;
    pace(e, t, sent, stepped);
    const double rel = double(e.rel);
    if (drift_n_ < kDriftKept) {
        drift_.push_back({t, rel});
    } else {
        // Welford's running sums: a long segment's fit agrees with the whole one to rounding.
        if (drift_n_ == kDriftKept) {
            std::vector<Point> kept;
            kept.swap(drift_);
            drift_n_ = 0;
            sx_ = sy_ = sxx_ = sxy_ = 0;
            for (const Point &p : kept)
                welford(p);
        }
        welford({t, rel});
        return;
    }
    ++drift_n_;
}

void StreamFigures::welford(const Point &p) {
    ++drift_n_;
    const double dx = p.t - sx_;
    sx_ += dx / double(drift_n_);
    sy_ += (p.rel - sy_) / double(drift_n_);
    sxy_ += dx * (p.rel - sy_);
    sxx_ += dx * (p.t - sx_);
}

// The gap's loss counts and its audio moves the stream on, spliced or not; only a gap within
// the longest fill is filled.
void StreamFigures::gap(const TimingGap &g, PacketVerdict &verdict, ClockEvents &events) {
    lost_seconds_ += g.pause ? 0 : double(g.frames) / rate_;
    position_ += g.frames;
    const double seconds = double(g.frames) / rate_;
    if (seconds > max_gap_) {
        events.add({ClockEvent::spliced, g.before, seconds, g.pause}, ClockEvents::spliced);
        return;
    }
    if (gaps_.size() < kMaxTimingEntries) gaps_.push_back(g);
    if (verdict.gaps < 2) verdict.gap[verdict.gaps++] = g;
}

void StreamFigures::pace(const Entry &e, double t, double sent, bool stepped) {
    if (!e.first && !stepped) {
        const double d = (t - last_t_) - (sent - last_s_), delta = t - last_t_;
        jitter_ += (fabs(d) - jitter_) / 16;
        if (delta > largest_) {
            largest_ = delta;
            largest_at_ = e.index;
            largest_record_ = e.record;
        }
        PaceFigures &f = pace_;
        f.min_delta_ms = f.intervals == 0 ? delta : std::min(f.min_delta_ms, delta);
        f.min_jitter_ms = f.intervals == 0 ? jitter_ : std::min(f.min_jitter_ms, jitter_);
        f.max_jitter_ms = std::max(f.max_jitter_ms, jitter_);
        deltas_ += delta;
        jitters_ += jitter_;
        ++f.intervals;
    }
    last_t_ = t;
    last_s_ = sent;
}

// The slope of the audio sent against the capture's clock, by least squares within each segment
// (so that a pause does not count), against the rate: what a window's median would make of a
// sender that bursts is off by thousands of ppm, a fit of every packet is not.
void StreamFigures::end_segment() {
    if (!drift_.empty()) {
        const size_t n = drift_.size();
        if (n >= 2) {
            double mx = 0, my = 0;
            for (const Point &p : drift_) {
                mx += p.t;
                my += p.rel;
            }
            mx /= double(n);
            my /= double(n);
            for (const Point &p : drift_) {
                const double dx = p.t - mx;
                fit_xy_ += dx * (p.rel - my);
                fit_xx_ += dx * dx;
            }
        }
    } else if (drift_n_ >= 2) {
        fit_xy_ += sxy_;
        fit_xx_ += sxx_;
    }
    drift_.clear();
    drift_n_ = 0;
}

void StreamFigures::finish(StreamTiming &out) {
    end_segment();
    out.gaps = std::move(gaps_);
    out.lost_seconds = lost_seconds_;
    out.jitter_ms = jitter_ * 1000;
    out.largest_interval_s = largest_;
    out.largest_interval_at = largest_at_;
    out.largest_interval_record = largest_record_;
    PaceFigures &f = out.pace;
    f.intervals = pace_.intervals;
    f.min_delta_ms = pace_.min_delta_ms * 1000;
    f.max_delta_ms = largest_ * 1000;
    f.min_jitter_ms = pace_.min_jitter_ms * 1000;
    f.max_jitter_ms = pace_.max_jitter_ms * 1000;
    if (f.intervals > 0) {
        f.mean_delta_ms = deltas_ / double(f.intervals) * 1000;
        f.mean_jitter_ms = jitters_ / double(f.intervals) * 1000;
    }
    f.clock_drift_ppm = fit_xx_ > 0 ? (fit_xy_ / fit_xx_ / rate_ - 1) * 1e6 : 0;
}

} // namespace aptx_host::timer
