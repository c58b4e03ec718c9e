// The capture's clock read against itself, before anything is measured by it. A stamp that its
// neighbours disagree with is an outlier: a packet stamped earlier than the one before it while
// the one after it goes on from that one, or later than the one after it. It is put halfway
// between them, so that one stray stamp neither fills an hour of silence nor stretches the
// picture. At the stream's ends, where it has one neighbour, a stamp is an outlier when it lies on
// the wrong side of that neighbour or further from it than any loss can be, while the neighbour
// and the next keep the pace. Any other step back is the clock's and is reported as such.
#include <math.h>

#include <algorithm>

#include "capture/stream_timing_parts.h"

namespace aptx_host::timing {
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

} // namespace aptx_host::timing
