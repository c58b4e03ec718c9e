// A capture stream's events and timing figures, put together once its capture is read: what the
// timing found, what the decode lost to resynchronisation, the records that could not be used in
// its time, its packets cut short and the reconfiguration that started it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "capture/capture_analyzer.h"
#include "capture/stream_events.h"
#include "report/timing_report.h"
#include "runner/capture_timing.h"

namespace aptx_host {

// A payload that lost samples to resynchronisation.
struct ResyncMark {
    uint64_t record = 0, capture_us = 0, samples = 0;
    size_t place = 0; // its slot in the stream's places
};

// At most this many events per stream: an hour of a hopeless link stays a file of some MB.
inline constexpr size_t kMaxStreamEvents = 100000;

std::vector<StreamEvent> capture_stream_events(const CaptureTiming &timing, size_t index,
                                               const CaptureStream &stream,
                                               const std::vector<AnomalyEvent> &anomalies,
                                               const std::vector<ResyncMark> &resyncs);

// The figures of stream `index`, or none where it had no packets to time.
std::optional<TimingReport> timing_report(const CaptureTiming &timing, size_t index);

} // namespace aptx_host
