#include "l2cap_channels.h"

namespace aptx_host {
namespace {

constexpr uint16_t kSignallingCid = 0x0001;
constexpr uint16_t kAvdtpPsm = 0x0019;

} // namespace

void L2capChannels::frame(uint16_t handle, bool received, const std::vector<uint8_t> &frame) {
    const uint16_t cid = le16(frame.data() + 2);
    const uint8_t *payload = frame.data() + 4;
    const size_t n = frame.size() - 4;
    if (cid == kSignallingCid) {
        channel_signalling(handle, received, payload, n);
        return;
    }
    auto it = channel_by_cid_.find({handle, received, cid});
    if (it == channel_by_cid_.end()) return; // a channel we did not see opened, or not AVDTP
    const Channel &ch = channels_[size_t(it->second)];
    if (!ch.open || ch.psm != kAvdtpPsm) return;
    if (ch.signalling) {
        up_.signalling(it->second, received, payload, n);
    } else {
        up_.media(it->second, received, payload, n);
    }
}

void L2capChannels::channel_signalling(uint16_t handle, bool received, const uint8_t *p, size_t n) {
    size_t at = 0;
    while (at + 4 <= n) {
        const uint8_t code = p[at], ident = p[at + 1];
        const size_t len = le16(p + at + 2);
        if (at + 4 + len > n) {
            notes_.note("L2CAP signalling commands longer than their frame");
            return;
        }
        const uint8_t *d = p + at + 4;
        if (code == 0x02 && len >= 4) { // connection request: PSM, source CID
            connects_[{handle, received, ident}] = {le16(d), le16(d + 2)};
        } else if (code == 0x03 && len >= 8) { // connection response: dest CID, source CID, result
            const uint16_t dcid = le16(d), scid = le16(d + 2), result = le16(d + 4);
            auto it = connects_.find({handle, notes_.other_side(received), ident});
            if (it != connects_.end() && result == 0 && it->second.source_cid == scid) {
                const uint16_t psm = it->second.psm;
                connects_.erase(it);
                connected(handle, received, psm, dcid, scid);
            } else if (it != connects_.end() && result != 1) {
                connects_.erase(it); // refused; result 1 is "pending", a final answer follows
            }
        } else if (code == 0x06 && len >= 4) { // disconnection request: dest CID, source CID
            auto it = channel_by_cid_.find({handle, received, le16(d)});
            if (it != channel_by_cid_.end()) {
                Channel &ch = channels_[size_t(it->second)];
                ch.open = false;
                if (ch.psm == kAvdtpPsm) up_.closed(it->second);
            }
        }
        at += 4 + len;
    }
}

void L2capChannels::connected(uint16_t handle, bool received, uint16_t psm, uint16_t dcid,
                              uint16_t scid) {
    bool has_signalling = false;
    for (const Channel &c : channels_)
        has_signalling |= c.open && c.handle == handle && c.psm == kAvdtpPsm && c.signalling;
    const Channel ch{handle, psm, psm == kAvdtpPsm && !has_signalling};
    const int index = int(channels_.size());
    channels_.push_back(ch);
    // The requester sends to the responder's CID, the responder to the requester's.
    const bool requester_received = notes_.other_side(received);
    channel_by_cid_[{handle, requester_received, dcid}] = index;
    channel_by_cid_[{handle, notes_.other_side(requester_received), scid}] = index;
    if (psm == kAvdtpPsm) up_.opened(index, handle, ch.signalling);
}

} // namespace aptx_host
