#include "content_media.h"

#include "cycle_share.h"
#include "variant.h"

namespace aptx_host {
namespace {

constexpr size_t kRtpHeader = 12;

// The packets' bytes end to end, each less `skip` bytes at its start; none where one is shorter.
std::optional<std::vector<uint8_t>> joined(const std::vector<std::vector<uint8_t>> &packets,
                                           size_t skip) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t> &p : packets) {
        if (p.size() < skip) return std::nullopt;
        out.insert(out.end(), p.begin() + long(skip), p.end());
    }
    return out;
}

} // namespace

// The sender's encoder runs on from packet to packet, so the cycle goes on across them: their
// payloads end to end keep it as a raw file does, and a header left in breaks it at each packet.
std::optional<ContentVerdict> judge_content(const std::vector<std::vector<uint8_t>> &packets) {
    std::optional<ContentVerdict> best;
    double best_share = kMinCycleShare;
    for (const size_t header : {size_t(0), size_t(1), kRtpHeader, kRtpHeader + 1}) {
        const bool rtp = header >= kRtpHeader, scms_t = header % 2 == 1;
        const std::optional<std::vector<uint8_t>> bytes = joined(packets, header);
        if (!bytes) continue;
        for (const bool hd : {false, true}) {
            const size_t groups = bytes->size() / aptx::group_bytes(aptx::variant_of(hd));
            if (groups < kMinGroupsToJudge) continue;
            const double share = cycle_share(bytes->data(), bytes->size(), hd);
            if (share >= best_share) {
                best_share = share;
                best = ContentVerdict{hd, rtp, scms_t};
            }
        }
    }
    return best;
}

void ContentMedia::packet(const CaptureFrame &f) {
    Channel &ch = channels_[{f.handle, f.received, f.cid}];
    if (ch.state == Channel::other) return;
    if (ch.state == Channel::media) return streams_.content_packet(ch.stream, f);
    // What is cut short shows too little of the cycle to judge by, and decodes to nothing.
    if (f.cut) return;
    ch.held.push_back({f, std::vector<uint8_t>(f.data, f.data + f.size)});
    ch.bytes += f.size;
    if (ch.bytes >= kJudgeBytes || ch.held.size() >= kJudgePackets) judge(ch);
}

void ContentMedia::finish() {
    for (auto &[key, ch] : channels_) {
        if (ch.state == Channel::holding) judge(ch);
    }
}

void ContentMedia::judge(Channel &ch) {
    std::vector<std::vector<uint8_t>> packets;
    for (const Held &h : ch.held)
        packets.push_back(h.bytes);
    const std::optional<ContentVerdict> verdict = judge_content(packets);
    std::vector<Held> held = std::move(ch.held);
    ch.held.clear();
    if (!verdict) {
        ch.state = Channel::other;
        return;
    }
    ch.state = Channel::media;
    CaptureFrame first = held.front().frame;
    first.data = held.front().bytes.data();
    ch.stream = streams_.stream_by_content(first, *verdict);
    for (Held &h : held) {
        CaptureFrame f = h.frame;
        f.data = h.bytes.data();
        streams_.content_packet(ch.stream, f);
    }
}

} // namespace aptx_host
