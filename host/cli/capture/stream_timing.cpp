// The words and the rates that the timing's figures are given in.
#include "capture/stream_timing.h"

#include <math.h>
#include <stdio.h>

#include "aptx_capability.h"

namespace aptx_host {

// Distance has no limit, so a wild measurement still gets a rate: 44250 is 150 from 44100 and
// gives that.
int nearest_rate(double frames_per_second) {
    // Negated so that NaN also gives 0; every comparison with NaN is false, and the loop would
    // keep the table's first rate.
    if (!(frames_per_second > 0)) return 0;
    int best = 0;
    for (const aptx::RateBit &rate : aptx::kRates) {
        // Strictly nearer, so on a tie the rate earlier in the table stays.
        if (best == 0 || fabs(frames_per_second - rate.hz) < fabs(frames_per_second - best))
            best = rate.hz;
    }
    return best;
}

std::string describe_clock_event(const ClockEvent &e, uint64_t record) {
    char text[160];
    const double s = e.seconds;
    switch (e.kind) {
    case ClockEvent::step:
        snprintf(text, sizeof text, "clock step of %.2f s ahead at record %llu: not filled", s,
                 (unsigned long long)record);
        break;
    case ClockEvent::backward:
        snprintf(text, sizeof text, "clock step of %.2f s back at record %llu", s,
                 (unsigned long long)record);
        break;
    case ClockEvent::outlier:
        // Only an outlier's seconds are read as signed here: -0.5 prints as "0.50 s before", the
        // word carrying the sign.
        snprintf(text, sizeof text,
                 "stray timestamp at record %llu, %.2f s %s the packets around it: ignored",
                 (unsigned long long)record, fabs(s), s < 0 ? "before" : "after");
        break;
    case ClockEvent::spliced:
        snprintf(text, sizeof text, "%s of %.2f s at record %llu is past --max-gap: spliced",
                 e.pause ? "pause" : "gap", s, (unsigned long long)record);
        break;
    }
    return text;
}

} // namespace aptx_host
