// The table of a capture's streams that aptx-decode prints: what the capture showed of each, and
// what became of its decode.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_analyzer.h"

namespace aptx_host {

enum class Skipped { none, list, stream }; // why aptX streams were not decoded

// "60:BE:B5:68:25:F5 > 00:18:6B:64:BC:A5": who sent the stream to whom, as far as it shows.
std::string stream_devices(const CaptureStream &s);

// "aptX HD" for a stream found by content, else the codec its configuration names.
std::string stream_codec_name(const CaptureStream &stream);

struct InputReport;
struct StreamReport;

// The streams of `report` and the capabilities offered, one line each, on standard output.
void print_capture_table(const InputReport &report);

// "1.25 s", as the table shows the audio written and the audio lost; "-" where it cannot tell.
std::string seconds_column(const std::optional<double> &seconds);

} // namespace aptx_host
