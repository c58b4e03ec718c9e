// What the timer decides from the stream's lead: the usual interval between its packets, whether
// its RTP timestamps count audio frames, and the rate its audio runs at.
#include <algorithm>

#include "capture/stream_timer_parts.h"

namespace aptx_host::timer {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The usual interval is the median between packets with none lost between them: bursts only
// make it shorter, and the check more lenient.
double usual_interval(const std::vector<Entry> &lead) {
    std::vector<double> intervals;
    for (size_t i = 1; i < lead.size(); ++i) {
        if (!lead[i].first && lead[i].lost == 0) intervals.push_back(lead[i].t - lead[i - 1].t);
    }
    return median(std::move(intervals));
}

// Whether, in the segments whose every packet carries RTP, 9 in 10 steps of the timestamp
// equal the frames of the packet before.
bool timestamps_count_frames(const std::vector<Entry> &lead) {
    size_t pairs = 0, matching = 0;
    for (size_t begin = 0, end; begin < lead.size(); begin = end) {
        bool rtp = lead[begin].rtp;
        for (end = begin + 1; end < lead.size() && !lead[end].first; ++end)
            rtp &= lead[end].rtp;
        for (size_t i = begin + 1; rtp && i < end; ++i) {
            if (lead[i].lost != 0) continue;
            ++pairs;
            matching += uint32_t(lead[i].ts - lead[i - 1].ts) == lead[i - 1].frames;
        }
    }
    return pairs > 0 && matching * 10 >= pairs * 9;
}

// Rate windows within each segment: long enough that jitter averages out, short enough that
// most hold no loss.
double measured_rate(const std::vector<Entry> &lead) {
    std::vector<double> estimates;
    for (size_t begin = 0, end; begin < lead.size(); begin = end) {
        for (end = begin + 1; end < lead.size() && !lead[end].first; ++end) {
        }
        const size_t n = end - begin;
        if (n < 2) continue;
        const size_t w = std::min(kRateWindow, n - 1);
        for (size_t j = begin; j + w < end; ++j) {
            const Entry &a = lead[j], &b = lead[j + w];
            if (b.t > a.t) estimates.push_back(double(b.rel - a.rel) / (b.t - a.t));
        }
    }
    return median(std::move(estimates));
}

} // namespace aptx_host::timer
