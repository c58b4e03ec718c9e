/*
 * Strips RTP header, padding and SCMS-T byte from a media packet by moving at and end towards each
 * other, then hands what lies between them to the handler. Sequence gaps are counted on the way,
 * for streams of any codec.
 */
#include "a2dp_media.h"

namespace aptx_host {

void A2dpMedia::packet(CaptureStream &s, bool received, const uint8_t *p, size_t n,
                       uint64_t timestamp_us) {
    if (s.ended) return;
    ++s.packets;
    if (!s.direction_known) {
        s.direction_known = true;
        s.media_received = received;
    }
    size_t at = 0, end = n;
    if (s.has_rtp) {
        if (n < 12 || p[0] >> 6 != 2) {
            ++s.unusable_packets;
            return;
        }
        at = 12 + 4 * size_t(p[0] & 0x0f);
        if (p[0] & 0x10) { // header extension: profile word, then its length in 32-bit words
            // With no CSRC entries and a length of 2, at goes from 12 to 24; n + 1 makes the check
            // below reject a cut extension.
            at = at + 4 <= n ? at + 4 + 4 * size_t(p[at + 2] << 8 | p[at + 3]) : n + 1;
        }
        if ((p[0] & 0x20) && n > 0 && p[n - 1] <= n) end = n - p[n - 1]; // padding
        if (at > end) {
            ++s.unusable_packets;
            return;
        }
        const uint16_t seq = uint16_t(p[2] << 8 | p[3]);
        if (s.rtp_started) {
            // Modulo 65536: 1 after 65535 gives 1 lost, a repeat gives 0xffff and is not counted.
            const uint16_t gap = uint16_t(seq - s.last_seq - 1);
            if (gap > 0 && gap < 0x8000) s.rtp_lost += gap;
        }
        s.rtp_started = true;
        s.last_seq = seq;
    }
    if (s.scms_t) {
        if (at >= end) {
            ++s.unusable_packets;
            return;
        }
        ++at;
    }
    if (s.aptx && handler_ != nullptr) handler_(user_, s, p + at, end - at, timestamp_us);
}

} // namespace aptx_host
