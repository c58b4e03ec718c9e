// The figures of a stream's timing that the reports print, whatever its codec.
#pragma once

#include <stdint.h>

#include <optional>

#include "capture/stream_timing.h"

namespace aptx_host {

// A stream's timing from its packets against the capture's clock, for every codec, named as
// tshark's -z rtp,streams and Wireshark's RTP analysis name their figures.
struct TimingReport {
    uint64_t start_us = 0, end_us = 0; // first and last media packet's capture time
    std::optional<uint32_t> ssrc;      // RTP's, of the first packet, where there is RTP
    std::optional<uint8_t> payload_type;
    PaceFigures pace;
    uint64_t max_delta_frame = 0; // the record of the packet that ended the largest interval
    uint64_t duplicates = 0;
};

} // namespace aptx_host
