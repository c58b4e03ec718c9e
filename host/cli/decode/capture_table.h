// The table of a capture's streams that aptx-decode prints: what the capture showed of each, and
// what became of its decode.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture_analyzer.h"
#include "decode_session.h"

namespace aptx_host {

// What became of one stream's decode.
struct StreamResult {
    bool started = false;
    int32_t status = 0; // the plug-in's answer to the open
    int32_t rate = 0;
    std::string path, problem;
    SessionStats stats;
    // Time, from the stream's packets against the capture's clock (stream_timing); also with
    // --list, where nothing decodes.
    double audio_seconds = 0;             // decoded; with --list, the audio its packets carry
    double lost_seconds = 0;              // missing between packets: losses, not pauses
    std::optional<uint64_t> lost_packets; // by RTP's sequence; none where there is no RTP
    double jitter_ms = 0;                 // RFC 3550 interarrival jitter
    double silence_seconds = 0;           // put in the output for gaps and pauses
};

enum class Skipped { none, list, stream }; // why aptX streams were not decoded

// "60:BE:B5:68:25:F5 > 00:18:6B:64:BC:A5": who sent the stream to whom, as far as it shows.
std::string stream_devices(const CaptureStream &s);

void print_capture_table(const CaptureAnalyzer &analyzer, const std::vector<StreamResult> &results,
                         Skipped skipped, int only_stream);

} // namespace aptx_host
