#include "capture/l2cap_channels.h"

#include "capture/avdtp_look.h"
#include "capture/l2cap_ids.h"
#include "capture/le_bytes.h"

namespace aptx_host {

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
    const CidKey key{f.link(), f.received, cid};
    auto it = channel_by_cid_.find(key);
    if (it == channel_by_cid_.end()) {
        // A channel opened before the capture began: what it carries may still tell.
        if (cid >= kFirstDynamicCid) unclaimed(payload);
        return;
    }
    const int index = of_twins(key, it->second, payload);
    Channel &ch = channels_[size_t(index)];
    if (!ch.open || ch.psm != kAvdtpPsm) return;
    payload.channel = index;
    if (ch.mode != 0 && !f.cut && !unwrap(ch, f, payload)) return;
    if (ch.signalling) {
        if (f.cut) return notes_.note(f, cut_signalling, "AVDTP");
        signalling_packet(ch, payload);
    } else {
        up_.media(payload);
    }
}

// A channel taken for signalling (the first of a link whose signalling opened before the capture)
// may be media: what cannot be signalling goes to the content test, and once most of its packets
// cannot be, so does the rest.
void L2capChannels::signalling_packet(Channel &ch, const CaptureFrame &payload) {
    const AvdtpLook look = avdtp_look(payload.data, payload.size);
    // A continue or end packet before any start on the channel could not be read anyway.
    const bool unlike = look == AvdtpLook::no || (look == AvdtpLook::maybe && ch.alike == 0);
    if (unlike || ch.unlike > 2 * ch.alike + 2) {
        ++ch.unlike;
        CaptureFrame media = payload;
        media.channel = -1;
        return up_.unclaimed(media);
    }
    ch.alike += look == AvdtpLook::yes;
    up_.signalling(payload);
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
    for (auto it = twin_.begin(); it != twin_.end();)
        it = ends(std::get<0>(it->first)) ? twin_.erase(it) : std::next(it);
    for (auto it = unclaimed_.begin(); it != unclaimed_.end();)
        it = ends(std::get<0>(it->first)) ? unclaimed_.erase(it) : std::next(it);
    for (auto it = commands_.begin(); it != commands_.end();)
        it = ends(std::get<0>(it->first)) ? commands_.erase(it) : std::next(it);
    for (auto it = found_signalling_.begin(); it != found_signalling_.end();)
        it = ends(it->first) ? found_signalling_.erase(it) : std::next(it);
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
    } else if (code == 0x04 && len >= 4) { // configuration request
        configuration(f, d, len);
    } else if (code == 0x06 && len >= 4) { // disconnection request: dest CID, source CID
        auto it = channel_by_cid_.find({f.link(), f.received, le16(d)});
        if (it != channel_by_cid_.end()) {
            Channel &ch = channels_[size_t(it->second)];
            ch.open = false;
            if (ch.psm == kAvdtpPsm) up_.closed(it->second);
        }
    }
}

// The options of a configuration request: the mode (retransmission and flow control) and the
// FCS. Both sides must agree on a mode; the FCS goes only where both ask for none.
void L2capChannels::configuration(const CaptureFrame &f, const uint8_t *d, size_t len) {
    auto it = channel_by_cid_.find({f.link(), f.received, le16(d)}); // the CID it sends to
    if (it == channel_by_cid_.end()) return;
    Channel &ch = channels_[size_t(it->second)];
    for (size_t at = 4; at + 2 <= len && at + 2 + d[at + 1] <= len; at += 2 + d[at + 1]) {
        const uint8_t type = d[at] & 0x7f, n = d[at + 1];
        if (type == 0x04 && n >= 1) ch.mode = d[at + 2];
        if (type == 0x05 && n >= 1) ch.no_fcs[f.received] = d[at + 2] == 0;
    }
}

bool L2capChannels::unwrap(Channel &ch, const CaptureFrame &f, CaptureFrame &payload) {
    if (ch.mode != uint8_t(L2capMode::enhanced_retransmission) &&
        ch.mode != uint8_t(L2capMode::streaming)) {
        notes_.note(
            f,
            {"AVDTP packet in an L2CAP mode not read", "AVDTP packets in an L2CAP mode not read"},
            l2cap_mode_name(ch.mode));
        up_.unread(payload, l2cap_mode_name(ch.mode));
        return false;
    }
    const bool fcs = !(ch.no_fcs[0] && ch.no_fcs[1]);
    switch (ch.rx[f.received].take(f.data, f.size, fcs, sdu_)) {
    case ModeReceiver::Result::sdu:
        payload = payload.with(sdu_.data(), sdu_.size());
        return true;
    case ModeReceiver::Result::bad_fcs:
        notes_.note(f, {"L2CAP frame with a bad FCS", "L2CAP frames with a bad FCS"},
                    l2cap_mode_name(ch.mode));
        return false;
    case ModeReceiver::Result::malformed:
        notes_.note(f, {"L2CAP frame that breaks its SDU", "L2CAP frames that break their SDU"},
                    l2cap_mode_name(ch.mode));
        return false;
    case ModeReceiver::Result::retransmitted:
        notes_.note(f, {"L2CAP retransmission dropped", "L2CAP retransmissions dropped", false});
        return false;
    case ModeReceiver::Result::nothing:
        break;
    }
    return false;
}

void L2capChannels::map_cid(const CaptureFrame &f, const CidKey &key, int channel) {
    auto it = channel_by_cid_.find(key);
    if (!f.direction_known && it != channel_by_cid_.end() && channels_[size_t(it->second)].open &&
        it->second != channel)
        twin_[key] = it->second;
    channel_by_cid_[key] = channel;
}

// Signalling shows as AVDTP's, the media does not: where a signalling channel and a media
// channel share a CID, each packet goes to the one whose packets it is like.
int L2capChannels::of_twins(const CidKey &key, int channel, const CaptureFrame &payload) const {
    auto twin = twin_.find(key);
    if (twin == twin_.end() || !channels_[size_t(twin->second)].open) return channel;
    const int other = twin->second;
    const bool first_signals = channels_[size_t(channel)].signalling;
    if (first_signals == channels_[size_t(other)].signalling) return channel;
    const bool signalling = avdtp_look(payload.data, payload.size) == AvdtpLook::yes;
    return signalling == first_signals ? channel : other;
}

void L2capChannels::connected(const CaptureFrame &f, uint16_t psm, uint16_t dcid, uint16_t scid) {
    const LinkKey link = f.link();
    bool has_signalling = false;
    for (const Channel &c : channels_)
        has_signalling |= c.open && c.link == link && c.psm == kAvdtpPsm && c.signalling;
    // A channel after an accepted Open is the stream's media, whether or not the capture shows
    // the signalling channel's own opening.
    has_signalling |= found_signalling_.count(link) != 0 || up_.awaits_media(link);
    const int index = int(channels_.size());
    const Channel &ch = channels_.emplace_back(link, psm, psm == kAvdtpPsm && !has_signalling);
    // The requester sends to the responder's CID, the responder to the requester's.
    const bool requester_received = f.other_side(f.received);
    map_cid(f, {link, requester_received, dcid}, index);
    map_cid(f, {link, f.other_side(requester_received), scid}, index);
    if (psm == kAvdtpPsm) up_.opened(f, index, ch.signalling);
}

} // namespace aptx_host
