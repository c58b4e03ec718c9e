// --plot for the streams that are not decoded (SBC, AAC, ...): their packets' timing, losses
// and events drawn as an aptX stream's are, with no level track, beside where their audio would
// be: call-1-sbc-48000.svg.
#pragma once

#include <string>
#include <vector>

#include "capture/capture_analyzer.h"
#include "input/capture_origin.h"
#include "options.h"
#include "plot/capture_plot.h"
#include "report/stream_report.h"
#include "runner/capture_timing.h"

namespace aptx_host {

// "sbc", "aac", "vendor-0x00001234-codec-0x0001": a codec's name as a file name takes it.
std::string codec_file_part(const std::string &codec);

// The figures of `report` that a stream's picture states.
ReportedFigures reported_figures(const StreamReport &report);

// False where a picture could not be written (said on standard error).
bool write_timing_plots(const Options &options, const CaptureOrigin &input,
                        const CaptureAnalyzer &analyzer, const CaptureTiming &timing,
                        const std::vector<StreamReport> &reports);

} // namespace aptx_host
