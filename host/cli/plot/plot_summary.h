// The figures a stream's picture shows as text, so that a printout keeps them: what the stream
// held, what it lost, how its packets kept time, and its worst moments. The timing figures are
// taken from measure_stream_timing as they are, so that the picture says what the report says.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/stream_timing.h"
#include "plot/stream_plot.h"

namespace aptx_host {

// One of the moments a reader should go to first.
struct PlotMoment {
    enum Kind : uint8_t { loss, wait, resync };
    Kind kind;
    double t;         // seconds from the stream's start
    double seconds;   // audio lost, or for `wait` the time beyond the payload's own duration
    uint64_t packet;  // media packet (payload) number, from 1
    uint64_t packets; // packets lost, for `loss`
};

struct PlotSummary {
    bool timed = false;                   // capture times: a capture, not a raw stream
    uint64_t start_us = 0, end_us = 0;    // the capture's clock, microseconds since 1970
    uint64_t packets = 0;                 // media packets (payloads of a raw stream)
    double audio_seconds = 0;             // decoded
    bool decoded = true;                  // false for a stream of another codec: timing only
    std::optional<uint64_t> lost_packets; // by RTP sequence; none without RTP
    double lost_seconds = 0;
    uint64_t resyncs = 0; // payloads that lost samples to resynchronisation
    uint64_t damaged = 0; // capture records that could not be used, in the stream's time
    double largest_interval_ms = 0, largest_interval_t = 0;
    uint64_t largest_interval_packet = 0;
    double jitter_ms = 0;
    PaceFigures pace; // Wireshark's RTP analysis figures, where `pace.intervals` is not 0
    std::vector<PlotMoment> worst; // at most kWorstMoments, worst first
    // Where the capture's clock and the stream's pace disagreed, as the table and the JSON say it.
    std::vector<std::string> clock_notes;
    // Past this many seconds the picture's time is not the audio's (a clock that ran away where
    // nothing said it stepped): the picture ends there, with a note. 0 for none.
    double clipped_at = 0;
    double clock_span = 0; // what the clock spanned, where clipped
};

constexpr size_t kWorstMoments = 10;

// The figures of `timing`, whose packets were captured at `packet_t` (seconds from the first).
void take_timing(PlotSummary &summary, const StreamTiming &timing,
                 const std::vector<double> &packet_t);

// The worst of `candidates`, at most `count`, worst first: the longest loss or wait, each at
// least `apart` seconds from those before it, so that one dropout is not listed twice.
std::vector<PlotMoment> worst_moments(std::vector<PlotMoment> candidates, double apart,
                                      size_t count = kWorstMoments);

// The moments to rank: losses, resynchronisations, and waits over twice the payload's duration.
std::vector<PlotMoment> moment_candidates(const StreamPlot &plot, int32_t rate);

// "2025-12-06 05:46:40.123" (with `date`) or "05:46:40.123": the capture's clock as it states it,
// no time zone applied. `decimals` of a second: 0 to 3.
std::string clock_text(uint64_t unix_us, bool date, int decimals = 3);

} // namespace aptx_host
