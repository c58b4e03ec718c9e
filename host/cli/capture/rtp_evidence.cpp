#include "capture/rtp_evidence.h"

#include "capture/cycle_share.h"
#include "variant.h"

namespace aptx_host {
namespace {

// How far the sequence may move between two packets of those judged: back a little (a late
// copy), or ahead across a loss of this many packets at most.
constexpr uint16_t kMostBack = 16, kMostAhead = 1024;
constexpr size_t kShortest = 12;

uint32_t be32_at(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// What is left of the packets, end to end, with `header` (an RTP header: its own length) and
// `skip` bytes taken off each; none where one is too short for it.
bool payloads(const std::vector<std::vector<uint8_t>> &packets, bool rtp, size_t skip,
              std::vector<uint8_t> &out) {
    for (const std::vector<uint8_t> &p : packets) {
        const size_t at = (rtp ? rtp_header_length(p) : 0) + skip;
        if ((rtp && at == skip) || p.size() < at) return false;
        out.insert(out.end(), p.begin() + long(at), p.end());
    }
    return true;
}

// The bytes in cycle of a reading, or a negative figure where it keeps no cycle.
double in_cycle(const std::vector<uint8_t> &bytes, bool hd) {
    const size_t group = aptx::group_bytes(aptx::variant_of(hd));
    if (bytes.size() / group < kMinGroupsToJudge) return -1;
    const double share = cycle_share(bytes.data(), bytes.size(), hd);
    return share >= kMinCycleShare ? share * double(bytes.size()) : -1;
}

} // namespace

size_t rtp_header_length(const std::vector<uint8_t> &p) {
    if (p.size() < 12 || p[0] >> 6 != 2) return 0;
    const size_t length = 12 + 4 * size_t(p[0] & 0x0f);
    return length <= p.size() ? length : 0;
}

bool rtp_headers_fit(const std::vector<std::vector<uint8_t>> &all) {
    // A packet too short for the header is of no use either way, and tells nothing.
    std::vector<const std::vector<uint8_t> *> packets;
    for (const std::vector<uint8_t> &p : all) {
        if (p.size() >= kShortest) packets.push_back(&p);
    }
    bool moved_on = packets.size() == 1;
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::vector<uint8_t> &q = *packets[i];
        if (rtp_header_length(q) == 0 || (q[1] & 0x7f) < 96) return false;
        if (i == 0) continue;
        const std::vector<uint8_t> &first = *packets[0], &before = *packets[i - 1];
        if ((q[1] & 0x7f) != (first[1] & 0x7f) || be32_at(&q[8]) != be32_at(&first[8]))
            return false;
        const uint16_t step = uint16_t((q[2] << 8 | q[3]) - (before[2] << 8 | before[3]));
        if (step > kMostAhead && step < uint16_t(0 - kMostBack)) return false;
        moved_on |= step >= 1 && step <= kMostAhead;
    }
    return moved_on;
}

CycleVerdict rtp_by_cycle(const std::vector<std::vector<uint8_t>> &packets, size_t skip, bool hd) {
    std::vector<uint8_t> with, without;
    const double a = payloads(packets, true, skip, with) ? in_cycle(with, hd) : -1;
    const double b = payloads(packets, false, skip, without) ? in_cycle(without, hd) : -1;
    if (a < 0 && b < 0) return CycleVerdict::unknown;
    return a > b ? CycleVerdict::with_rtp : CycleVerdict::without_rtp;
}

} // namespace aptx_host
