// The built-in sample, synthetic music coded as aptX HD with a payload lost on the way, decoded.
// Returns the exit code, having said what there was to say.
#pragma once

#include "options.h"

namespace aptx_host {

int run_demo(const Options &options);

} // namespace aptx_host
