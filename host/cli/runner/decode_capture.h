// Every aptX stream of a Bluetooth capture, each to a file of its own, and the table of its
// streams. Returns the exit code, having said what there was to say.
#pragma once

#include <stdint.h>

#include <optional>
#include <vector>

#include "input/capture_origin.h"
#include "input/input_kind.h"
#include "options.h"
#include "report/stream_report.h"

namespace aptx_host {

class CaptureReading;
class InputSource;

// `format`: the container that the input's first bytes showed, never its name.
// With --json its object goes to standard output instead of the table.
int decode_capture(const Options &options, InputSource &input, Container format);

// The capture from `origin`, read once from `reading`. `report` is filled wherever its bytes could
// be read as a capture, for the caller to print as JSON; the table is printed here.
int decode_capture_reading(const Options &options, const CaptureOrigin &origin,
                           CaptureReading &reading, Container format,
                           std::optional<InputReport> &report);

} // namespace aptx_host
