// The table of a capture's streams that aptx-decode prints: what the capture showed of each, and
// what became of its decode.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_analyzer.h"
#include "capture/stream_events.h"
#include "decode/decode_session.h"
#include "decode/stream_rate.h"
#include "report/timing_report.h"

namespace aptx_host {

// What became of one stream's decode.
struct StreamResult {
    bool started = false;
    int32_t status = 0; // the plug-in's answer to the open
    int32_t rate = 0;
    RateFrom rate_from = RateFrom::none; // how `rate` was found
    std::string path, problem;
    SessionStats stats;
    // Time, from the stream's packets against the capture's clock (stream_timing); also with
    // --list, where nothing decodes.
    double audio_seconds = 0;             // decoded; with --list, the audio its packets carry
    double lost_seconds = 0;              // missing between packets: losses, not pauses
    std::optional<uint64_t> lost_packets; // by RTP's sequence; none where there is no RTP
    double jitter_ms = 0;                 // RFC 3550 interarrival jitter
    double silence_seconds = 0;           // put in the output for gaps and pauses
    bool timed = false;                   // its packets were timed: the figures below hold
    std::optional<TimingReport> timing;
    std::vector<StreamEvent> events;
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

// "1.25 s", as the table shows the audio written and the audio lost; "-" where it cannot tell.
std::string seconds_column(const std::optional<double> &seconds);

} // namespace aptx_host
