// --plot for the streams that are not decoded (SBC, AAC, ...): their packets' timing, losses
// and events drawn as an aptX stream's are, with no level track, beside where their audio would
// be: call-1-sbc-48000.svg.
#pragma once

#include <string>
#include <vector>

#include "capture_analyzer.h"
#include "capture_origin.h"
#include "capture_timing.h"
#include "options.h"
#include "stream_report.h"

namespace aptx_host {

// "sbc", "aac", "vendor-0x00001234-codec-0x0001": a codec's name as a file name takes it.
std::string codec_file_part(const std::string &codec);

// False where a picture could not be written (said on standard error).
bool write_timing_plots(const Options &options, const CaptureOrigin &input,
                        const CaptureAnalyzer &analyzer, const CaptureTiming &timing,
                        const std::vector<StreamReport> &reports);

} // namespace aptx_host
