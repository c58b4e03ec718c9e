// Every aptX stream of a Bluetooth capture, each to a file of its own, and the table of its
// streams. Returns the exit code, having said what there was to say.
#pragma once

#include "input_kind.h"
#include "options.h"

namespace aptx_host {

class InputSource;

// `format`: the container that the input's first bytes showed, never its name.
int decode_capture(const Options &options, InputSource &input, Container format);

} // namespace aptx_host
