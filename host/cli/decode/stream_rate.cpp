/*
 * Picks a stream's rate from its configuration, the option or the packet timing, in that order,
 * and decides whether it can be decoded at that rate.
 */
#include "decode/stream_rate.h"

#include "capture/a2dp_codecs.h"

namespace aptx_host {

StreamRate stream_rate(const CaptureStream &s, const Options &o, const StreamTiming *timing) {
    if (!s.found_by_content) return {configured_rate(s.capability), RateFrom::capability};
    if (o.stream_rate != 0 && o.stream == s.number) return {o.stream_rate, RateFrom::option};
    const int rate = timing != nullptr ? timing->rate_from_timing : 0;
    // A measured 0 is no rate, so its source is none too.
    return {rate, rate != 0 ? RateFrom::timing : RateFrom::none};
}

bool decodes_at(const CaptureStream &s, const Options &o, const StreamRate &rate) {
    if (o.stream_rate != 0 && !s.found_by_content) return false;
    return !s.found_by_content || rate.rate != 0;
}

} // namespace aptx_host
