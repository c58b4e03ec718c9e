// A capture read in passes. The first decodes each stream whose rate is known before its
// packets are: from its configuration, or given on the command line. A stream found by its
// content has no configuration, and its rate comes from the timing of its packets against the
// capture's clock, known once every packet is read: a second pass decodes those. Here: each
// stream's rate and how it was found, which pass decodes it, and a reader for each pass.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "a2dp_media.h"
#include "btsnoop.h"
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

// The rate `stream` decodes at in pass 1 or 2, or none where it does not decode in that pass;
// the second takes `rates` from the first. A rate given for a stream that has a configuration
// decodes none.
std::optional<StreamRate> rate_in_pass(const CaptureStream &stream, const Options &options,
                                       int pass, const std::map<int, StreamRate> &rates);

// A reader of the capture in memory from its start, or null with `failure` filled.
std::unique_ptr<HciRecordSource> open_capture(const std::vector<uint8_t> &bytes, bool is_pcap,
                                              Failure &failure);

} // namespace aptx_host
