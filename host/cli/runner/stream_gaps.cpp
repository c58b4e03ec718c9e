#include "runner/stream_gaps.h"

namespace aptx_host {

bool before_packet(StreamDecoder &unit, const PacketVerdict &v, int timing_rate,
                   uint64_t capture_us) {
    if (v.duplicate) return false;
    for (uint8_t i = 0; i < v.gaps && timing_rate > 0; ++i) {
        // The timing counts at the stream's rate, the one its decode was opened at.
        const uint64_t frames = v.gap[i].frames;
        // Its audio ends where the packet's starts, and each block of it stands for its time.
        const uint64_t us = frames * 1000000 / uint64_t(timing_rate);
        unit.silence(frames, capture_us > us ? capture_us - us : 0);
    }
    return true;
}

} // namespace aptx_host
