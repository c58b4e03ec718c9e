// How much audio a media payload carries, in frames per channel, read from the codec's own
// framing where that is cheap to read (no decoding): aptX by its codeword groups, SBC by its
// frame count and first frame header, AAC as one access unit of 1024. Others give 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "capture/a2dp_media.h"
#include "capture/stream_timing.h"

namespace aptx_host {

uint32_t media_frames(const CaptureStream &stream, const uint8_t *payload, size_t size);

// What a stream's timing reads of one of its media packets.
TimedPacket timed_packet(const MediaPacket &packet);

} // namespace aptx_host
