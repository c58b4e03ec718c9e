#include "capture/rtp_header.h"

namespace aptx_host {
namespace {

uint32_t be32_at(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

std::optional<RtpHeader> read_rtp_header(const uint8_t *p, size_t n) {
    if (n < kRtpFixedHeader || p[0] >> 6 != 2) return std::nullopt;
    size_t at = kRtpFixedHeader + 4 * size_t(p[0] & 0x0f);
    if (p[0] & 0x10) { // header extension: profile word, then its length in 32-bit words
        at = at + 4 <= n ? at + 4 + 4 * size_t(p[at + 2] << 8 | p[at + 3]) : n + 1;
    }
    size_t end = n;
    // A padding count past the packet is not padding: the packet is read as it stands.
    if ((p[0] & 0x20) && p[n - 1] <= n) end = n - p[n - 1];
    RtpHeader h;
    h.sequence = uint16_t(p[2] << 8 | p[3]);
    h.timestamp = be32_at(p + 4);
    h.payload_type = p[1] & 0x7f;
    h.ssrc = be32_at(p + 8);
    h.payload_begin = at;
    h.payload_end = end;
    return h;
}

std::optional<RtpHeader> read_whole_rtp_header(const uint8_t *p, size_t n) {
    std::optional<RtpHeader> h = read_rtp_header(p, n);
    if (h && !h->fits()) h.reset();
    return h;
}

} // namespace aptx_host
