// The table of a capture's streams that aptx-decode prints: what the capture showed of each, and
// what became of its decode.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "capture_analyzer.h"
#include "capture_passes.h"
#include "decode_session.h"

namespace aptx_host {

// What became of one stream's decode.
struct StreamResult {
    bool started = false;
    int32_t status = 0; // the plug-in's answer to the open
    int32_t rate = 0;
    RateFrom rate_from = RateFrom::none; // how `rate` was found
    std::string path, problem;
    SessionStats stats;
};

enum class Skipped { none, list, stream }; // why aptX streams were not decoded

// "60:BE:B5:68:25:F5 > 00:18:6B:64:BC:A5": who sent the stream to whom, as far as it shows.
std::string stream_devices(const CaptureStream &s);

// "aptX HD" for a stream found by content, else the codec its configuration names.
std::string stream_codec_name(const CaptureStream &stream);

struct InputReport;
struct StreamReport;

// The streams of `report` and the capabilities offered, one line each, on standard output.
void print_capture_table(const InputReport &report);

// "1.25 s" of audio written, as the table shows it; "-" where none was.
std::string audio_column(const StreamReport &report);

} // namespace aptx_host
