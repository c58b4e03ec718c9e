// Whether a capture holds what the run asked of it: an aptX stream, or the stream --stream names.
#pragma once

#include <string>

#include "capture/capture_analyzer.h"
#include "options.h"

namespace aptx_host {

// The exit code for what the analysis found, with its message said; kExitOk when there is work.
int check_streams(const Options &options, const std::string &input_name,
                  const CaptureAnalyzer &analyzer);

} // namespace aptx_host
