// Each capture stream's rate and how it was found. A stream that signalling configured names its
// rate in its capability. A stream found by its content has none: its rate comes from the timing
// of its packets against the capture's clock (the timing pass reads them all before anything
// decodes), or from --stream N --rate HZ.
#pragma once

#include <stdint.h>

#include "capture/a2dp_media.h"
#include "capture/stream_timing.h"
#include "options.h"
#include "stream_format.h"

namespace aptx_host {

struct StreamRate {
    int32_t rate = 0; // 0: not known
    RateFrom from = RateFrom::none;
};

// `timing` is the stream's packets' timing, or null where its rate is wanted before it is
// measured (the rate the measure then takes as known).
StreamRate stream_rate(const CaptureStream &stream, const Options &options,
                       const StreamTiming *timing);

// Whether `stream` is decoded at `rate`: a stream found by content only where its rate is known,
// none where --rate was given for a stream that has a configuration.
bool decodes_at(const CaptureStream &stream, const Options &options, const StreamRate &rate);

} // namespace aptx_host
