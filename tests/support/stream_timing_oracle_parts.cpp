// The oracle's RTP sequence and clock reading: the old whole-list code, unchanged but for its
// names.
#include <math.h>

#include <algorithm>

#include "stream_timing_oracle.h"

namespace testing_aptx::timing_oracle {
namespace {

bool timestamps_count_frames(const Prepared &p) {
    size_t pairs = 0, matching = 0;
    for (const Segment &s : p.segments) {
        for (size_t i = s.begin + 1; s.rtp && i < s.end; ++i) {
            const Entry &a = p.entries[i - 1], &b = p.entries[i];
            if (b.lost != 0) continue;
            ++pairs;
            matching += uint32_t(b.ts - a.ts) == a.frames;
        }
    }
    return pairs > 0 && matching * 10 >= pairs * 9;
}

} // namespace

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Duplicates set aside, the packets cut into segments, and the RTP sequence's losses found.
Prepared prepare(const std::vector<TimedPacket> &packets, const std::vector<double> &t) {
    Prepared p;
    uint16_t last_seq = 0;
    bool have_seq = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        const TimedPacket &k = packets[i];
        if (p.segments.empty() || k.new_segment) {
            if (!p.segments.empty()) p.segments.back().end = p.entries.size();
            p.segments.push_back({p.entries.size(), 0, true});
            have_seq = false;
        }
        Entry e{i, t[i], k.frames};
        e.ts = k.rtp_timestamp;
        if (k.rtp && have_seq) {
            if (uint16_t(last_seq - k.seq) <= kLateSequence) {
                p.duplicates.push_back(i);
                continue;
            }
            const uint16_t ahead = uint16_t(k.seq - last_seq);
            if (ahead < 0x8000) e.lost = ahead - 1u;
        }
        have_seq = k.rtp;
        last_seq = k.seq;
        p.segments.back().rtp &= k.rtp;
        p.entries.push_back(e);
    }
    if (!p.segments.empty()) p.segments.back().end = p.entries.size();
    return p;
}

// Jumps ahead in the sequence that the time passed cannot hold are restarts, not losses. The
// usual interval is the median between packets with none lost between them: bursts only make
// it shorter, and the check more lenient.
void distrust_impossible_jumps(Prepared &p) {
    std::vector<double> intervals;
    for (const Segment &s : p.segments) {
        for (size_t i = s.begin + 1; i < s.end; ++i) {
            if (p.entries[i].lost == 0) intervals.push_back(p.entries[i].t - p.entries[i - 1].t);
        }
    }
    const double usual = median(std::move(intervals));
    for (const Segment &s : p.segments) {
        for (size_t i = s.begin + 1; i < s.end; ++i) {
            Entry &e = p.entries[i];
            const double passed = e.t - p.entries[i - 1].t;
            if (double(e.lost + 1) * usual > passed + kSequenceSlack) e.lost = 0;
        }
    }
}

// The audio of RTP's lost packets, and each packet's place in its segment.
void place_audio(Prepared &p) {
    const bool by_timestamp = timestamps_count_frames(p);
    for (const Segment &s : p.segments) {
        uint64_t at = 0;
        for (size_t i = s.begin; i < s.end; ++i) {
            Entry &e = p.entries[i];
            if (e.lost != 0) {
                const Entry &before = p.entries[i - 1];
                const uint32_t step = e.ts - before.ts;
                e.missing = by_timestamp && step > before.frames && step < 0x80000000u
                                ? step - before.frames
                                : e.lost * before.frames;
            }
            at += e.missing;
            e.rel = at;
            at += e.frames;
        }
    }
}

} // namespace testing_aptx::timing_oracle

namespace testing_aptx::timing_oracle {
namespace {

// Whether `b` follows `a` as packets of one stream do: not before it, not long after it.
bool keeps_pace(double a, double b) { return b >= a - kClockSlack && b <= a + kLeastStep; }

bool interior_outlier(const std::vector<double> &t, size_t i, double before) {
    const double after = t[i + 1];
    if (after < before - kClockSlack) return false; // the one after goes back too: a step
    return t[i] < before - kClockSlack || t[i] > after + kClockSlack;
}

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

bool first_outlier(const std::vector<TimedPacket> &packets, const std::vector<double> &t) {
    if (t.size() < 3 || packets[1].new_segment || packets[2].new_segment) return false;
    if (!keeps_pace(t[1], t[2])) return false;
    return t[0] > t[1] + kClockSlack || too_far(packets[0], packets[1], t[1] - t[0], t[2] - t[1]);
}

bool last_outlier(const std::vector<TimedPacket> &packets, const std::vector<double> &t,
                  double before, double before_that) {
    const size_t i = t.size() - 1;
    if (t.size() < 3 || packets[i].new_segment || packets[i - 1].new_segment) return false;
    if (!keeps_pace(before_that, before)) return false;
    return t[i] < before - kClockSlack ||
           too_far(packets[i - 1], packets[i], t[i] - before, before - before_that);
}

} // namespace

std::vector<double> read_clock(const std::vector<TimedPacket> &packets,
                               std::vector<ClockEvent> &events) {
    const size_t n = packets.size();
    std::vector<double> raw(n), t(n);
    for (size_t i = 0; i < n; ++i)
        raw[i] = double(int64_t(packets[i].capture_us - packets[0].capture_us)) * 1e-6;
    t = raw;
    if (first_outlier(packets, raw)) {
        t[0] = raw[1] - (raw[2] - raw[1]);
        events.push_back({ClockEvent::outlier, 0, raw[0] - t[0]});
    }
    for (size_t i = 1; i < n; ++i) {
        const bool last = i + 1 == n;
        const bool outlier = last ? last_outlier(packets, raw, t[i - 1], i >= 2 ? t[i - 2] : 0)
                                  : interior_outlier(raw, i, t[i - 1]);
        if (outlier) {
            t[i] = last ? t[i - 1] + (t[i - 1] - (i >= 2 ? t[i - 2] : t[i - 1]))
                        : (t[i - 1] + raw[i + 1]) / 2;
            events.push_back({ClockEvent::outlier, i, raw[i] - t[i]});
        } else if (t[i] < t[i - 1] - kClockSlack) {
            // Measured to where the packet was due: one interval, as the next one keeps, after
            // the one before.
            const double interval = i + 1 < n ? std::max(raw[i + 1] - raw[i], 0.0) : 0;
            events.push_back({ClockEvent::backward, i, t[i - 1] + interval - t[i]});
        }
    }
    // From the first packet as corrected, so that a first stamp of 0 leaves no offset behind.
    const double zero = n > 0 ? t[0] : 0;
    for (double &v : t)
        v -= zero;
    return t;
}

} // namespace testing_aptx::timing_oracle
