#include "capture/rtp_evidence.h"

#include "capture/cycle_share.h"
#include "capture/rtp_header.h"
#include "variant.h"

namespace aptx_host {
namespace {

// How far the sequence may move between two packets of those judged: back a little (a late
// copy), or ahead across a loss of this many packets at most.
constexpr uint16_t kMostBack = 16, kMostAhead = 1024;

std::optional<RtpHeader> header_of(const std::vector<uint8_t> &p) {
    return read_rtp_header(p.data(), p.size());
}

std::optional<RtpHeader> whole_header_of(const std::vector<uint8_t> &p) {
    return read_whole_rtp_header(p.data(), p.size());
}

// What is left of the packets, end to end, with an RTP header (where `rtp`) and `skip` bytes
// taken off each; none where one is too short for it.
bool payloads(const std::vector<std::vector<uint8_t>> &packets, bool rtp, size_t skip,
              std::vector<uint8_t> &out) {
    for (const std::vector<uint8_t> &p : packets) {
        size_t begin = 0, end = p.size();
        if (rtp) {
            const std::optional<RtpHeader> h = whole_header_of(p);
            if (!h) return false;
            begin = h->payload_begin;
            end = h->payload_end;
        }
        if (end - begin < skip) return false;
        out.insert(out.end(), p.begin() + long(begin + skip), p.begin() + long(end));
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

bool rtp_headers_fit(const std::vector<std::vector<uint8_t>> &all) {
    // A packet too short for the header is of no use either way, and tells nothing.
    std::vector<RtpHeader> headers;
    for (const std::vector<uint8_t> &p : all) {
        if (p.size() < kRtpFixedHeader) continue;
        const std::optional<RtpHeader> h = header_of(p);
        if (!h || h->payload_type < 96) return false;
        headers.push_back(*h);
    }
    bool moved_on = headers.size() == 1;
    for (size_t i = 1; i < headers.size(); ++i) {
        const RtpHeader &q = headers[i], &first = headers[0], &before = headers[i - 1];
        if (q.payload_type != first.payload_type || q.ssrc != first.ssrc) return false;
        const uint16_t step = uint16_t(q.sequence - before.sequence);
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
