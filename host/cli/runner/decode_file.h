// A raw aptX or aptX HD stream, read from `input`, decoded to the output the options name. Returns
// the exit code, having said what there was to say.
#pragma once

#include "options.h"

namespace aptx_host {

class InputSource;

int decode_file(const Options &options, InputSource &input);

} // namespace aptx_host
