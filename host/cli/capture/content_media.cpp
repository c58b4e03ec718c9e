#include "capture/content_media.h"

#include "capture/cycle_share.h"
#include "capture/rtp_header.h"
#include "variant.h"

namespace aptx_host {
namespace {

// The packets' bytes end to end, each less `skip` bytes at its start, or where `rtp`, less its
// RTP header (and padding) and then `skip` bytes; none where one is too short for that.
std::optional<std::vector<uint8_t>> joined(const std::vector<std::vector<uint8_t>> &packets,
                                           bool rtp, size_t skip) {
    std::vector<uint8_t> out;
    for (const std::vector<uint8_t> &p : packets) {
        size_t begin = 0, end = p.size();
        if (rtp) {
            const std::optional<RtpHeader> h = read_whole_rtp_header(p.data(), p.size());
            if (!h) return std::nullopt;
            begin = h->payload_begin;
            end = h->payload_end;
        }
        if (end - begin < skip) return std::nullopt;
        out.insert(out.end(), p.begin() + long(begin + skip), p.begin() + long(end));
    }
    return out;
}

} // namespace

// The sender's encoder runs on from packet to packet, so the cycle goes on across them: their
// payloads end to end keep it as a raw file does, and a header left in breaks it at each packet.
// So the headers that leave the most bytes in the cycle win, not the highest share: a header
// wrongly left out of a packet shortens what is counted as much as it breaks. On a tie (one
// packet shows no boundary) the fewer headers win. The share must still pass the raw files'
// threshold.
std::optional<ContentVerdict> judge_content(const std::vector<std::vector<uint8_t>> &packets) {
    std::optional<ContentVerdict> best;
    double best_bytes = 0;
    for (const int header : {0, 1, 2, 3}) { // bit 1: an RTP header, bit 0: SCMS-T's byte
        const bool rtp = header & 2, scms_t = header & 1;
        const std::optional<std::vector<uint8_t>> bytes = joined(packets, rtp, scms_t);
        if (!bytes) continue;
        for (const bool hd : {false, true}) {
            const size_t group = aptx::group_bytes(aptx::variant_of(hd));
            const size_t groups = bytes->size() / group;
            if (groups < kMinGroupsToJudge) continue;
            const double share = cycle_share(bytes->data(), bytes->size(), hd);
            const double in_cycle = share * double(groups * group);
            if (share >= kMinCycleShare && in_cycle > best_bytes) {
                best_bytes = in_cycle;
                best = ContentVerdict{hd, rtp, scms_t};
            }
        }
    }
    return best;
}

void ContentMedia::packet(const CaptureFrame &f) {
    Channel &ch = channels_[{f.link(), f.received, f.cid}];
    ch.link = f.link();
    if (ch.state == Channel::other) return;
    if (ch.state == Channel::media) return streams_.content_packet(ch.stream, f);
    // What is cut short shows too little of the cycle to judge by, and decodes to nothing.
    if (f.cut) return;
    ch.held.push_back({f, std::vector<uint8_t>(f.data, f.data + f.size)});
    ch.bytes += f.size;
    const bool connected = streams_.link_connected(ch.link);
    const size_t enough = connected ? kJudgeBytes : kUnconnectedBytes;
    if ((ch.bytes >= enough && ch.held.size() >= kLeastPackets) || ch.held.size() >= kJudgePackets)
        judge(ch);
}

void ContentMedia::links_ended(uint32_t controller, int handle) {
    for (auto it = channels_.begin(); it != channels_.end();) {
        if (!link_among(std::get<0>(it->first), controller, handle)) {
            ++it;
            continue;
        }
        // What a channel still held is judged with what it has, as at the capture's end.
        if (it->second.state == Channel::holding) judge(it->second);
        it = channels_.erase(it);
    }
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
    std::optional<ContentVerdict> verdict = judge_content(packets);
    // Too little to be sure of: few packets, or a link the capture never showed connected with
    // little audio on it.
    const size_t least_bytes = streams_.link_connected(ch.link) ? 0 : kUnconnectedBytes;
    if (packets.size() < kLeastPackets || ch.bytes < least_bytes) verdict.reset();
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
