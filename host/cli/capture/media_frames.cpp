#include "capture/media_frames.h"

#include "variant.h"

namespace aptx_host {
namespace {

constexpr uint8_t kSbc = 0x00, kAac = 0x02; // A2DP codec types
constexpr uint8_t kSbcSync = 0x9c;

// The media payload header's frame count, then the first frame's header: sync byte, then
// sampling frequency (2 bits), blocks (2: 4, 8, 12, 16), channel mode (2), allocation (1) and
// subbands (1: 4 or 8).
uint32_t sbc_frames(const uint8_t *p, size_t n) {
    if (n < 3 || p[1] != kSbcSync) return 0;
    const uint32_t frames = p[0] & 0x0f;
    const uint32_t blocks = 4 * (1 + ((p[2] >> 4) & 3));
    const uint32_t subbands = (p[2] & 1) ? 8 : 4;
    return frames * blocks * subbands;
}

} // namespace

uint32_t media_frames(const CaptureStream &s, const uint8_t *payload, size_t size) {
    if (s.aptx || s.found_by_content)
        return uint32_t(size / aptx::group_bytes(aptx::variant_of(s.hd)) * aptx::kFramesPerGroup);
    if (s.capability.size() < 4) return 0;
    switch (s.capability[3]) {
    case kSbc:
        return sbc_frames(payload, size);
    case kAac:
        return size > 0 ? 1024 : 0;
    default:
        return 0;
    }
}

TimedPacket timed_packet(const MediaPacket &m) {
    TimedPacket p;
    p.capture_us = m.frame.timestamp_us;
    p.frames = media_frames(m.stream, m.payload, m.size);
    p.record = m.frame.record;
    p.new_segment = m.segment_start;
    if (m.rtp) {
        p.rtp = true;
        p.seq = m.rtp->sequence;
        p.rtp_timestamp = m.rtp->timestamp;
        p.payload_type = m.rtp->payload_type;
        p.ssrc = m.rtp->ssrc;
    }
    return p;
}

} // namespace aptx_host
