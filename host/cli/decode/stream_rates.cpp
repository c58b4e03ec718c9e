/*
 * Resolves a stream's rate, and names its source and its codec. The configuration wins over the
 * option, and the option over the timing.
 */
#include "stream_rates.h"

#include "a2dp_codecs.h"
#include "capability.h"
#include "stream_timing.h"

namespace aptx_host {

const char *rate_from_name(RateFrom from) {
    switch (from) {
    case RateFrom::capability:
        return "capability";
    case RateFrom::timing:
        return "timing";
    case RateFrom::option:
        return "option";
    case RateFrom::none:
        // With no default label, compilers can warn when a new enumerator has no case.
        break;
    }
    return "";
}

StreamRate stream_rate(const CaptureStream &s, const Options &o, bool whole) {
    if (!s.found_by_content) return {configured_rate(s.capability), RateFrom::capability};
    if (o.stream_rate != 0 && o.stream == s.number) return {o.stream_rate, RateFrom::option};
    if (!whole) return {};
    // A rate of 0 from the measure is reported as not known.
    const int rate = measure_stream_timing(s.timing).rate_from_timing;
    return {rate, rate != 0 ? RateFrom::timing : RateFrom::none};
}

std::string stream_codec_name(const CaptureStream &s) {
    return s.found_by_content ? variant_name(s.hd) : codec_name(s.capability);
}

} // namespace aptx_host
