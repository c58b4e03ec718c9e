// The rate a capture's stream is decoded at, and how it was found: from its configuration, as
// given on the command line, or (for a stream found by its content, which has none) from the
// timing of its packets against the capture's clock.
#pragma once

#include <stdint.h>

#include "a2dp_media.h"
#include "options.h"

namespace aptx_host {

enum class RateFrom { none, capability, timing, option };

// "capability", "timing", "option"; "" for none.
const char *rate_from_name(RateFrom from);

struct StreamRate {
    int32_t rate = 0; // 0: not known (yet)
    RateFrom from = RateFrom::none;
};

// As far as it is known now: the timing only counts once `whole` says every packet is read.
StreamRate stream_rate(const CaptureStream &stream, const Options &options, bool whole);

// "aptX HD" for a stream found by content, else the codec its configuration names.
std::string stream_codec_name(const CaptureStream &stream);

} // namespace aptx_host
