// The oracle's measurement: the old whole-list code, unchanged but for its names.
#include "stream_timing_oracle.h"

#include <math.h>

#include <algorithm>
#include <deque>

namespace testing_aptx::timing_oracle {
namespace {

using aptx_host::nearest_rate;
using aptx_host::PaceFigures;

double measured_rate(const Prepared &p) {
    std::vector<double> estimates;
    for (const Segment &s : p.segments) {
        const size_t n = s.end - s.begin;
        if (n < 2) continue;
        const size_t w = std::min(kRateWindow, n - 1);
        for (size_t j = s.begin; j + w < s.end; ++j) {
            const Entry &a = p.entries[j], &b = p.entries[j + w];
            if (b.t > a.t) estimates.push_back(double(b.rel - a.rel) / (b.t - a.t));
        }
    }
    return median(std::move(estimates));
}

// For each packet of `s`, the lowest offset of the packets in the second that follows it, and
// whether that stretch is long enough to tell a loss.
struct Floors {
    std::vector<double> low;
    std::vector<char> decisive;
    double most_late = 0; // the most that a packet's offset lies above its floor
};

Floors floors_of(const std::vector<Entry> &e, const Segment &s, double rate) {
    const size_t n = s.end - s.begin;
    Floors f{std::vector<double>(n), std::vector<char>(n)};
    auto offset = [&](size_t k) { return e[s.begin + k].t - double(e[s.begin + k].rel) / rate; };
    std::deque<size_t> lows; // increasing offsets: the window's minimum first
    size_t next = 0;
    for (size_t k = 0; k < n; ++k) {
        while (next < n && (next == k || e[s.begin + next].t <= e[s.begin + k].t + kHoldSeconds)) {
            while (!lows.empty() && offset(lows.back()) >= offset(next))
                lows.pop_back();
            lows.push_back(next++);
        }
        while (lows.front() < k)
            lows.pop_front();
        f.low[k] = offset(lows.front());
        f.decisive[k] = next < n || next - k >= kHoldPackets;
        f.most_late = std::max(f.most_late, offset(k) - f.low[k]);
    }
    return f;
}

uint64_t median_frames(const std::vector<Entry> &e, const Segment &s) {
    std::vector<double> frames;
    for (size_t i = s.begin; i < s.end; ++i)
        frames.push_back(double(e[i].frames));
    return uint64_t(median(std::move(frames)));
}

// Walks one segment against the sender's clock, adding its gaps and the clock's steps; returns
// the capture time at which its audio ended.
double walk_segment(const Prepared &p, const Segment &s, const Floors &f, double rate,
                    std::vector<TimingGap> &gaps, std::vector<ClockEvent> &clock) {
    const std::vector<Entry> &e = p.entries;
    // Above the most that packets come late, so that a late one just before a loss does not
    // pass for the loss's start; below a whole packet, so that one lost packet counts.
    const double packet = double(median_frames(e, s)) / rate;
    const double threshold = std::clamp(f.most_late, kLeastRise * packet, kMostRise * packet);
    // `moved`: how far the floor was lifted, by silence filled and by the clock's steps.
    double floor = f.low[0], moved = 0;
    for (size_t k = 1; k < s.end - s.begin; ++k) {
        const Entry &at = e[s.begin + k];
        if (at.missing != 0) gaps.push_back({at.index, at.missing, false, at.lost});
        const double late = f.low[k] - moved;
        // Creep over the time between packets, up to a step's worth: not across a step itself.
        const double passed = std::clamp(at.t - e[s.begin + k - 1].t, 0.0, kLeastStep);
        const double allowed = floor + kClockCreep * passed;
        const double rise = late - allowed;
        if (threshold > 0 && f.decisive[k] && rise >= threshold) {
            if (!s.rtp && rise <= kMostLossByClock) {
                const uint64_t frames = uint64_t(llround(rise * rate));
                gaps.push_back({at.index, frames, false});
                moved += double(frames) / rate;
                floor = allowed;
                continue;
            }
            if (rise >= kLeastStep) {
                clock.push_back({ClockEvent::step, at.index, rise});
                moved += rise;
                floor = allowed;
                continue;
            }
        }
        floor = std::min(late, allowed);
    }
    const Entry &last = e[s.end - 1];
    return floor + moved + double(last.rel + last.frames) / rate;
}

std::vector<TimingGap> find_gaps(const Prepared &p, double rate, std::vector<ClockEvent> &clock) {
    std::vector<TimingGap> gaps;
    double ended = 0;
    for (size_t i = 0; i < p.segments.size(); ++i) {
        const Segment &s = p.segments[i];
        if (s.begin == s.end) continue;
        const Floors f = floors_of(p.entries, s, rate);
        const double pause = f.low[0] - ended;
        if (i > 0 && pause > 0)
            gaps.push_back({p.entries[s.begin].index, uint64_t(llround(pause * rate)), true});
        ended = walk_segment(p, s, f, rate, gaps, clock);
    }
    return gaps;
}

// The clock's steps taken out of the packets' times, so that the drift's fit sees the sender's
// pace, not an hour's jump.
void take_out_steps(Prepared &p, const std::vector<ClockEvent> &clock) {
    std::vector<std::pair<size_t, double>> steps;
    for (const ClockEvent &c : clock) {
        if (c.kind == ClockEvent::step) steps.push_back({c.at, c.seconds});
        if (c.kind == ClockEvent::backward) steps.push_back({c.at, -c.seconds});
    }
    std::sort(steps.begin(), steps.end());
    double shift = 0;
    size_t k = 0;
    for (Entry &e : p.entries) {
        for (; k < steps.size() && steps[k].first <= e.index; ++k)
            shift += steps[k].second;
        e.t -= shift;
    }
}

// Gaps past the longest fill are spliced: the audio on either side joined, and said.
void splice_long_gaps(StreamTiming &out, double max_gap_seconds) {
    std::vector<TimingGap> kept;
    for (const TimingGap &g : out.gaps) {
        const double seconds = double(g.frames) / out.rate;
        if (seconds <= max_gap_seconds) {
            kept.push_back(g);
        } else {
            out.clock.push_back({ClockEvent::spliced, g.before, seconds, g.pause});
        }
    }
    out.gaps = std::move(kept);
}

// RFC 3550's interarrival jitter, the audio's own time standing for the RTP timestamp, and the
// longest wait between packets; neither across a pause nor across a step of the clock.
void pace(const Prepared &p, double rate, StreamTiming &out) {
    std::vector<size_t> steps;
    for (const ClockEvent &c : out.clock) {
        if (c.kind == ClockEvent::step || c.kind == ClockEvent::backward) steps.push_back(c.at);
    }
    std::sort(steps.begin(), steps.end());
    size_t gap = 0;
    uint64_t position = 0;
    double jitter = 0, last_t = 0, last_s = 0, deltas = 0, jitters = 0;
    PaceFigures &f = out.pace;
    for (const Segment &s : p.segments) {
        for (size_t i = s.begin; i < s.end; ++i) {
            const Entry &e = p.entries[i];
            for (; gap < out.gaps.size() && out.gaps[gap].before <= e.index; ++gap)
                position += out.gaps[gap].frames;
            const double sent = double(position) / rate;
            position += e.frames;
            const bool stepped = std::binary_search(steps.begin(), steps.end(), e.index);
            if (i > s.begin && !stepped) {
                const double d = (e.t - last_t) - (sent - last_s), delta = e.t - last_t;
                jitter += (fabs(d) - jitter) / 16;
                if (delta > out.largest_interval_s) {
                    out.largest_interval_s = delta;
                    out.largest_interval_at = e.index;
                }
                f.min_delta_ms = f.intervals == 0 ? delta : std::min(f.min_delta_ms, delta);
                f.min_jitter_ms = f.intervals == 0 ? jitter : std::min(f.min_jitter_ms, jitter);
                f.max_jitter_ms = std::max(f.max_jitter_ms, jitter);
                deltas += delta;
                jitters += jitter;
                ++f.intervals;
            }
            last_t = e.t;
            last_s = sent;
        }
    }
    out.jitter_ms = jitter * 1000;
    f.min_delta_ms *= 1000;
    f.max_delta_ms = out.largest_interval_s * 1000;
    f.min_jitter_ms *= 1000;
    f.max_jitter_ms *= 1000;
    if (f.intervals > 0) {
        f.mean_delta_ms = deltas / double(f.intervals) * 1000;
        f.mean_jitter_ms = jitters / double(f.intervals) * 1000;
    }
}

// As Wireshark's RTP analysis counts them: each sequence number that is not one more than the
// one before, within a segment (a Start may restart the count).
uint64_t sequence_errors(const std::vector<TimedPacket> &packets) {
    uint64_t errors = 0;
    for (size_t i = 1; i < packets.size(); ++i) {
        const TimedPacket &a = packets[i - 1], &b = packets[i];
        if (a.rtp && b.rtp && !b.new_segment && uint16_t(a.seq + 1) != b.seq) ++errors;
    }
    return errors;
}

// The slope of the audio sent against the capture's clock, by least squares within each segment
// (so that a pause does not count), against the rate: what a window's median would make of a
// sender that bursts is off by thousands of ppm, a fit of every packet is not.
double drift_ppm(const Prepared &p, double rate) {
    double sxy = 0, sxx = 0;
    for (const Segment &s : p.segments) {
        const size_t n = s.end - s.begin;
        if (n < 2) continue;
        double mx = 0, my = 0;
        for (size_t i = s.begin; i < s.end; ++i) {
            mx += p.entries[i].t;
            my += double(p.entries[i].rel);
        }
        mx /= double(n);
        my /= double(n);
        for (size_t i = s.begin; i < s.end; ++i) {
            const double dx = p.entries[i].t - mx;
            sxy += dx * (double(p.entries[i].rel) - my);
            sxx += dx * dx;
        }
    }
    return sxx > 0 ? (sxy / sxx / rate - 1) * 1e6 : 0;
}

StreamTiming measure_timing(const std::vector<TimedPacket> &packets, int known_rate,
                            double max_gap_seconds) {
    StreamTiming out;
    const std::vector<double> t = read_clock(packets, out.clock);
    Prepared p = prepare(packets, t);
    distrust_impossible_jumps(p);
    place_audio(p);
    out.duplicates = p.duplicates;
    bool all_rtp = !p.segments.empty();
    uint64_t lost = 0;
    for (const Segment &s : p.segments)
        all_rtp &= s.rtp;
    for (const Entry &e : p.entries)
        lost += e.lost;
    if (all_rtp) out.lost_packets = lost;
    out.measured_rate = measured_rate(p);
    out.rate_from_timing = nearest_rate(out.measured_rate);
    out.rate = known_rate > 0 ? known_rate : out.rate_from_timing;
    out.pace.sequence_errors = sequence_errors(packets);
    if (out.rate == 0) return out;
    out.gaps = find_gaps(p, out.rate, out.clock);
    take_out_steps(p, out.clock);
    out.pace.clock_drift_ppm = drift_ppm(p, out.rate);
    for (const TimingGap &g : out.gaps)
        out.lost_seconds += g.pause ? 0 : double(g.frames) / out.rate;
    pace(p, out.rate, out);
    splice_long_gaps(out, max_gap_seconds);
    std::stable_sort(out.clock.begin(), out.clock.end(),
                     [](const ClockEvent &a, const ClockEvent &b) { return a.at < b.at; });
    return out;
}

// The figures of the packets themselves.
void describe_packets(const std::vector<TimedPacket> &packets, StreamTiming &out) {
    out.packets = packets.size();
    for (const TimedPacket &p : packets)
        out.frames += p.frames;
    out.duplicate_count = out.duplicates.size();
    if (packets.empty()) return;
    out.first_us = packets.front().capture_us;
    out.last_us = packets.back().capture_us;
    out.rtp = packets.front().rtp;
    out.payload_type = packets.front().payload_type;
    out.ssrc = packets.front().ssrc;
    out.largest_interval_record = packets[out.largest_interval_at].record;
}

} // namespace

StreamTiming measure(const std::vector<TimedPacket> &packets, int known_rate,
                     double max_gap_seconds) {
    StreamTiming out = measure_timing(packets, known_rate, max_gap_seconds);
    describe_packets(packets, out);
    return out;
}

} // namespace testing_aptx::timing_oracle
