// Channels that no signalling in the capture opened: AVDTP signalling is told by its packets
// (valid headers of known signals, and a response whose label and signal answer a command seen
// on the other side), media and the rest go up as unclaimed for their content to tell.
#include "capture/avdtp_ids.h"
#include "capture/avdtp_look.h"
#include "capture/l2cap_channels.h"
#include "capture/l2cap_ids.h"

namespace aptx_host {
namespace {

// Packets that look like signalling before the channel is taken for it, or held at most while
// nothing tells (continue and end packets tell nothing).
constexpr size_t kAlikeToTake = 3, kMostHeld = 8;

uint8_t signal_of(const CaptureFrame &f) {
    const bool start = (f.data[0] >> 2 & 3) == 1;
    return f.data[start ? 2 : 1] & 0x3f;
}

} // namespace

void L2capChannels::unclaimed(const CaptureFrame &f) {
    const CidKey key{f.link(), f.received, f.cid};
    Unclaimed &u = unclaimed_[key];
    if (u.state != Unclaimed::holding) return up_.unclaimed(f);
    const AvdtpLook look = f.cut ? AvdtpLook::maybe : avdtp_look(f.data, f.size);
    if (look == AvdtpLook::no) {
        u.state = Unclaimed::other;
        hand_on(u);
        return up_.unclaimed(f);
    }
    u.bytes.emplace_back(f.data, f.data + f.size);
    u.held.push_back(f.with(u.bytes.back().data(), f.size));
    if (look == AvdtpLook::yes) {
        ++u.alike;
        const uint8_t label = f.data[0] >> 4, type = f.data[0] & 3, signal = signal_of(f);
        if (type == avdtp::kCommand) {
            commands_[{f.link(), f.received, label}] = {signal, f.cid};
        } else {
            auto c = commands_.find({f.link(), f.other_side(f.received), label});
            if (c != commands_.end() && c->second.first == signal) {
                // A response to a command from the other side: both channels are signalling.
                const CidKey asked{f.link(), f.other_side(f.received), c->second.second};
                take_as_signalling(asked, f);
                return take_as_signalling(key, f);
            }
        }
    }
    if (u.alike >= kAlikeToTake) return take_as_signalling(key, f);
    if (u.held.size() >= kMostHeld) {
        u.state = Unclaimed::other;
        hand_on(u);
    }
}

// One AVDTP signalling channel a link: a found direction joins the other's.
void L2capChannels::take_as_signalling(const CidKey &key, const CaptureFrame &at) {
    auto it = unclaimed_.find(key);
    if (it == unclaimed_.end() || it->second.state != Unclaimed::holding) return;
    Unclaimed &u = it->second;
    const LinkKey link = std::get<0>(key);
    auto found = found_signalling_.find(link);
    int index;
    if (found != found_signalling_.end()) {
        index = found->second;
    } else {
        index = int(channels_.size());
        channels_.emplace_back(link, kAvdtpPsm, true);
        found_signalling_[link] = index;
        up_.opened(at, index, true);
    }
    channel_by_cid_[key] = index;
    u.state = Unclaimed::signalling;
    for (CaptureFrame held : u.held) {
        held.channel = index;
        if (!held.cut) up_.signalling(held);
    }
    u.held.clear();
    u.bytes.clear();
}

void L2capChannels::hand_on(Unclaimed &u) {
    for (const CaptureFrame &held : u.held)
        up_.unclaimed(held);
    u.held.clear();
    u.bytes.clear();
}

} // namespace aptx_host
