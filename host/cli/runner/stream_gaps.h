// Where one capture stream's packets stand against its timing while they decode: the silence
// that goes before each packet, and the packets that repeat one already decoded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "capture/stream_timing.h"
#include "decode/stream_decoder.h"
#include "options.h"

namespace aptx_host {

class StreamGaps {
  public:
    StreamGaps() = default;
    // `timing` outlives this; with Gaps::drop nothing is filled and nothing skipped.
    StreamGaps(const StreamTiming &timing, Gaps mode)
        : timing_(&timing), fill_(mode == Gaps::silence) {}

    // Before the stream's next packet, captured at `capture_us`: the silence of each gap before
    // it, into `unit`. False when the packet repeats one that RTP's sequence shows decoded
    // already: the caller skips it, or the audio would run one packet ahead of the capture.
    bool before_packet(StreamDecoder &unit, uint64_t capture_us);

  private:
    const StreamTiming *timing_ = nullptr;
    bool fill_ = false;
    size_t index_ = 0, gap_ = 0, duplicate_ = 0;
};

} // namespace aptx_host
