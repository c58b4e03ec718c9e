// Why a capture's aptX streams were left undecoded where the capture alone can tell: media packets
// cut short when captured (a filtered log, a snap length), so that the audio is not in the file;
// a stream found by content whose timing gives no rate; a rate given for a stream that has a
// configuration.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "capture/capture_analyzer.h"
#include "decode/stream_rate.h"
#include "options.h"

namespace aptx_host {

// Most of the stream's media packets were cut short when captured.
bool mostly_cut(const CaptureStream &stream);

// One line for each such stream (the one asked for, or all), naming cause and remedy; the exit
// code for them: kExitUsage for a rate misapplied, else kExitInput where a stream to decode
// cannot be, else kExitOk. From the streams' timing, by stream number less one: the payloads each
// stream's packets handed on, and each stream's rate.
int report_undecoded(const std::string &input_name, const CaptureAnalyzer &analyzer,
                     const Options &options, const std::vector<uint64_t> &payloads,
                     const std::vector<StreamRate> &rates);

} // namespace aptx_host
