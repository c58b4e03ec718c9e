#include "l2cap_channels.h"

#include "le_bytes.h"

namespace aptx_host {
namespace {

constexpr uint16_t kSignallingCid = 0x0001;
constexpr uint16_t kAvdtpPsm = 0x0019;
// Below this the CIDs are fixed channels (signalling, connectionless, LE): never media.
constexpr uint16_t kFirstDynamicCid = 0x0040;

} // namespace

void L2capChannels::frame(const CaptureFrame &f) {
    const uint16_t cid = le16(f.data + 2);
    CaptureFrame payload = f.with(f.data + 4, f.size - 4);
    payload.cid = cid;
    // Signalling cut short when captured cannot be read; media cut short is counted above.
    const AnomalyKind cut_signalling{"signalling packet cut short when captured",
                                     "signalling packets cut short when captured"};
    if (cid == kSignallingCid) {
        if (f.cut) return notes_.note(f, cut_signalling, "L2CAP");
        channel_signalling(payload);
        return;
    }
    auto it = channel_by_cid_.find({f.link(), f.received, cid});
    if (it == channel_by_cid_.end()) {
        // A channel opened before the capture began: what it carries may still tell.
        if (cid >= kFirstDynamicCid) up_.unclaimed(payload);
        return;
    }
    const Channel &ch = channels_[size_t(it->second)];
    if (!ch.open || ch.psm != kAvdtpPsm) return;
    payload.channel = it->second;
    if (ch.signalling) {
        if (f.cut) return notes_.note(f, cut_signalling, "AVDTP");
        up_.signalling(payload);
    } else {
        up_.media(payload);
    }
}

void L2capChannels::links_ended(uint32_t controller, int handle) {
    const auto ends = [&](LinkKey link) { return link_among(link, controller, handle); };
    for (size_t i = 0; i < channels_.size(); ++i) {
        Channel &ch = channels_[i];
        if (!ch.open || !ends(ch.link)) continue;
        ch.open = false;
        if (ch.psm == kAvdtpPsm) up_.closed(int(i));
    }
    for (auto it = channel_by_cid_.begin(); it != channel_by_cid_.end();)
        it = ends(std::get<0>(it->first)) ? channel_by_cid_.erase(it) : std::next(it);
    for (auto it = connects_.begin(); it != connects_.end();)
        it = ends(std::get<0>(it->first)) ? connects_.erase(it) : std::next(it);
    up_.links_ended(controller, handle);
}

void L2capChannels::channel_signalling(const CaptureFrame &f) {
    const uint8_t *p = f.data;
    size_t at = 0;
    while (at + 4 <= f.size) {
        const size_t len = le16(p + at + 2);
        if (at + 4 + len > f.size) {
            notes_.note(f, {"L2CAP signalling command longer than its frame",
                            "L2CAP signalling commands longer than their frame"});
            return;
        }
        command(f, p[at], p[at + 1], p + at + 4, len);
        at += 4 + len;
    }
}

void L2capChannels::command(const CaptureFrame &f, uint8_t code, uint8_t ident, const uint8_t *d,
                            size_t len) {
    if (code == 0x02 && len >= 4) { // connection request: PSM, source CID
        connects_[{f.link(), f.received, ident}] = {le16(d), le16(d + 2)};
    } else if (code == 0x03 && len >= 8) { // connection response: dest CID, source CID, result
        const uint16_t dcid = le16(d), scid = le16(d + 2), result = le16(d + 4);
        auto it = connects_.find({f.link(), f.other_side(f.received), ident});
        if (it != connects_.end() && result == 0 && it->second.source_cid == scid) {
            const uint16_t psm = it->second.psm;
            connects_.erase(it);
            connected(f, psm, dcid, scid);
        } else if (it != connects_.end() && result != 1) {
            connects_.erase(it); // refused; result 1 is "pending", a final answer follows
        }
    } else if (code == 0x06 && len >= 4) { // disconnection request: dest CID, source CID
        auto it = channel_by_cid_.find({f.link(), f.received, le16(d)});
        if (it != channel_by_cid_.end()) {
            Channel &ch = channels_[size_t(it->second)];
            ch.open = false;
            if (ch.psm == kAvdtpPsm) up_.closed(it->second);
        }
    }
}

void L2capChannels::connected(const CaptureFrame &f, uint16_t psm, uint16_t dcid, uint16_t scid) {
    const LinkKey link = f.link();
    bool has_signalling = false;
    for (const Channel &c : channels_)
        has_signalling |= c.open && c.link == link && c.psm == kAvdtpPsm && c.signalling;
    const Channel ch{link, psm, psm == kAvdtpPsm && !has_signalling};
    const int index = int(channels_.size());
    channels_.push_back(ch);
    // The requester sends to the responder's CID, the responder to the requester's.
    const bool requester_received = f.other_side(f.received);
    channel_by_cid_[{link, requester_received, dcid}] = index;
    channel_by_cid_[{link, f.other_side(requester_received), scid}] = index;
    if (psm == kAvdtpPsm) up_.opened(f, index, ch.signalling);
}

} // namespace aptx_host
