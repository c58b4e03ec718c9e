// RTP's fixed header (RFC 3550, 5.1) as A2DP media packets carry it: the fields a stream's timing
// follows, and where the payload lies past the CSRC list and any header extension, short of any
// padding. Every reading of a media packet's RTP header goes through here. Pure.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>

namespace aptx_host {

inline constexpr size_t kRtpFixedHeader = 12;

struct RtpHeader {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint8_t payload_type = 0;
    uint32_t ssrc = 0;
    // Within the packet; begin past end where the CSRC list or the extension runs past what the
    // padding leaves: a damaged header, whose packet carries nothing that can be used.
    size_t payload_begin = 0, payload_end = 0;
    bool fits() const { return payload_begin <= payload_end; }
};

// None where the packet cannot start with an RTP header: shorter than its fixed part, or of
// another version than 2.
std::optional<RtpHeader> read_rtp_header(const uint8_t *packet, size_t size);

// The same, where the whole header fits in the packet.
std::optional<RtpHeader> read_whole_rtp_header(const uint8_t *packet, size_t size);

} // namespace aptx_host
