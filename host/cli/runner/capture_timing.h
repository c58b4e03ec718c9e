// Each stream's timing, from a pass over the capture's records before anything decodes: a gap's
// silence goes before the packet after it, so the gaps must be known when that packet decodes.
// The pass reads the records as the decode does, so its packets are the ones decoded, in order,
// and its streams the decode's; a stream found by content has its rate from it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "capture/btsnoop.h"
#include "capture/stream_timing.h"
#include "decode/stream_rate.h"
#include "options.h"

namespace aptx_host {

struct CaptureTiming {
    // By stream number less one, every codec's; an empty timing for a stream with no media.
    std::vector<StreamTiming> streams;
    std::vector<std::vector<TimedPacket>> packets; // each stream's, as timed
    std::vector<uint64_t> frames;   // audio frames per channel each stream's packets carry
    std::vector<uint64_t> payloads; // payloads each stream's packets handed on
    std::vector<StreamRate> rates;  // each stream's rate (stream_rate) and how it was found
};

class Progress;

// `progress`, where given, is told each record's offset: this pass is the first half of its work.
CaptureTiming measure_capture_timing(HciRecordSource &records, const Options &options,
                                     Progress *progress = nullptr);

// Whether stream `index`'s packets could be timed against the capture's clock: then the time
// lost and the jitter hold.
bool was_timed(const CaptureTiming &timing, size_t index);
// The audio stream `index`'s packets carry, where its timing found its rate; else 0.
double packets_audio_seconds(const CaptureTiming &timing, size_t index);

} // namespace aptx_host
