// Where one capture stream's packets stand against its timing while they decode: the silence
// that goes before each packet, and the packets that repeat one already decoded.
#pragma once

#include <stdint.h>

#include "capture/stream_timer.h"
#include "decode/stream_decoder.h"

namespace aptx_host {

// Before a packet captured at `capture_us`, as the timer's `verdict` has it: the silence of each
// gap before it into `unit`, counted at `timing_rate` (the timer's). False when the packet repeats
// one that RTP's sequence shows decoded already: the caller skips it, or the audio would run one
// packet ahead of the capture. With --gaps drop, the caller fills nothing and skips nothing.
bool before_packet(StreamDecoder &unit, const PacketVerdict &verdict, int timing_rate,
                   uint64_t capture_us);

} // namespace aptx_host
