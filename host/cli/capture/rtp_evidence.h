// Whether a stream's media packets carry an RTP header, judged from its first packets by every
// field that RTP fixes across a stream (version, payload type, SSRC, a sequence that runs on)
// and, for aptX, by which reading keeps the codec's parity cycle across the packets. Pure.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace aptx_host {

// Whether every packet starts with an RTP header of one stream: version 2, one dynamic payload
// type and one SSRC throughout, and a sequence that runs on: a number repeated (a packet captured
// twice), jumped (packets lost) or a little back (one late) is still RTP, but one that never moves
// on is not, nor one that leaps about.
bool rtp_headers_fit(const std::vector<std::vector<uint8_t>> &packets);

// For aptX: whether the packets keep the parity cycle better with an RTP header taken off each
// (`skip` bytes after it, SCMS-T's), in codeword groups of the variant. Nothing where too few
// groups, or neither reading keeps the cycle.
enum class CycleVerdict { unknown, with_rtp, without_rtp };
CycleVerdict rtp_by_cycle(const std::vector<std::vector<uint8_t>> &packets, size_t skip, bool hd);

} // namespace aptx_host
