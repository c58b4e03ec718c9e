/*
 * Turns AVDTP signalling packets into stream records and routes media packets to them.
 * signalling() joins fragments, message() holds each command until its response comes, and
 * accepted() acts only on commands the other side accepted. Streams are handled by their index in
 * streams_, because adding one may move the others in memory. An accepted Open queues its stream
 * in awaiting_media_, and the next transport channel that opened() sees on that link is bound to
 * it; from then on media(), unread() and closed() find the stream through stream_of_. finish()
 * must come last, to flush what is still held.
 */
#include "capture/avdtp_signalling.h"

#include "capture/a2dp_codecs.h"
#include "capture/avdtp_ids.h"
#include "capture/le_bytes.h"

namespace aptx_host {
namespace {

constexpr uint8_t kMediaCodecCategory = 0x07;
constexpr uint8_t kContentProtectionCategory = 0x04;
constexpr uint16_t kScmsT = 0x0002;

using namespace avdtp;

// Service capabilities: [category][length][length bytes]...; false when an element overruns.
template <typename Fn> bool each_capability(const uint8_t *p, size_t n, Fn fn) {
    // For the ten bytes 01 00 07 06 and six more, `at` goes 0, 2, 10 and the list is well formed.
    // A lone byte left at the end also gives false, as it cannot hold a category and a length. The
    // elements before a bad one have already gone to fn, which gets each with its two header
    // bytes.
    size_t at = 0;
    while (at + 2 <= n) {
        const size_t len = p[at + 1];
        if (at + 2 + len > n) return false;
        fn(p[at], p + at, 2 + len);
        at += 2 + len;
    }
    return at == n;
}

} // namespace

void AvdtpSignalling::opened(const CaptureFrame &at, int channel, bool signalling) {
    const LinkKey link = at.link();
    // Kept for signalling channels too: message() looks up the link of a response by its channel.
    link_of_[channel] = link;
    if (signalling) return;
    // A transport channel follows an accepted Open of a stream on this link.
    for (size_t i = 0; i < awaiting_media_.size(); ++i) {
        // The queue is in order of Open, so when two streams of one link wait, the one opened
        // first gets the channel.
        const int s = awaiting_media_[i];
        if (streams_[size_t(s)].link() != link) continue;
        stream_of_[channel] = s;
        streams_[size_t(s)].channel = channel;
        awaiting_media_.erase(awaiting_media_.begin() + long(i));
        return;
    }
    notes_.note(at, {"AVDTP media channel opened for no stream",
                     "AVDTP media channels opened for no stream"});
}

void AvdtpSignalling::finish() {
    // content_ goes first, so that whatever it still hands over is in the streams before they are
    // flushed. The flush reaches streams that ended earlier as well, and the end handler is not
    // called here for those still open.
    content_.finish();
    for (CaptureStream &s : streams_)
        media_.flush(s);
}

// The streams of links that ended without their signalling saying so.
void AvdtpSignalling::links_ended(uint32_t controller, int handle) {
    for (size_t i = 0; i < streams_.size(); ++i) {
        if (link_among(streams_[i].link(), controller, handle)) end_stream(int(i));
    }
    content_.links_ended(controller, handle);
}

void AvdtpSignalling::closed(int channel) {
    // Entries of stream_of_ stay after their stream ends, and the stream may have another channel
    // by now. Only the closing of the channel it currently has may end it.
    auto it = stream_of_.find(channel);
    if (it != stream_of_.end() && streams_[size_t(it->second)].channel == channel)
        end_stream(it->second);
}

void AvdtpSignalling::media(const CaptureFrame &packet) {
    auto it = stream_of_.find(packet.channel);
    if (it == stream_of_.end()) return;
    media_.packet(streams_[size_t(it->second)], packet);
}

void AvdtpSignalling::unread(const CaptureFrame &packet, const char *mode) {
    auto it = stream_of_.find(packet.channel);
    if (it == stream_of_.end()) return;
    CaptureStream &s = streams_[size_t(it->second)];
    // An unread packet counts in both totals, so `packets` stays the number seen on the channel,
    // read or not.
    ++s.packets;
    ++s.unread_packets;
    s.unread_mode = mode;
}

void AvdtpSignalling::signalling(const CaptureFrame &packet) {
    const uint8_t *p = packet.data;
    const size_t n = packet.size;
    saw_signalling_ = true;
    if (n < 1) return;
    // The first byte holds the label in its high four bits, then two bits of packet type and two
    // of message type: 0x4e is label 4, an end packet (3), an accept (2).
    const uint8_t label = p[0] >> 4, packet_type = p[0] >> 2 & 3, message_type = p[0] & 3;
    // Each direction of a channel has its own assembly, so a fragmented command and a fragmented
    // response may cross without mixing.
    Fragments &f = fragments_[{packet.channel, packet.received}];
    switch (packet_type) {
    case 0: // single
        if (n < 2) {
            notes_.note(packet, {"AVDTP signalling packet too short",
                                 "AVDTP signalling packets too short"});
            return;
        }
        message(packet, label, message_type, p[1] & 0x3f, std::vector<uint8_t>(p + 2, p + n));
        return;
    case 1: // start: number of packets, signal, payload
        if (n < 3) {
            notes_.note(packet, {"AVDTP signalling packet too short",
                                 "AVDTP signalling packets too short"});
            return;
        }
        if (f.active)
            notes_.note(packet, {"AVDTP signalling message left incomplete",
                                 "AVDTP signalling messages left incomplete"});
        // Replaces all that was left of an earlier message, finished or not. The packet count in
        // p[1] is not kept: the end packet alone decides when the message is whole.
        f = Fragments{std::vector<uint8_t>(p + 3, p + n), uint8_t(p[2] & 0x3f), label, message_type,
                      true};
        return;
    default: // continue (2) or end (3)
        // A stray fragment is dropped, but a message being assembled under another label stays
        // active and can still be completed.
        if (!f.active || f.label != label) {
            notes_.note(packet, {"AVDTP signalling fragment with no start",
                                 "AVDTP signalling fragments with no start"});
            return;
        }
        // Continue and end packets have a header of one byte, with no signal, so their payload
        // starts at p[1]; the signal is the one the start packet gave.
        f.payload.insert(f.payload.end(), p + 1, p + n);
        if (packet_type == 3) {
            f.active = false;
            message(packet, f.label, f.message_type, f.signal, f.payload);
        }
        return;
    }
}

int AvdtpSignalling::find_stream(LinkKey link, bool command_received, uint8_t acp_seid) const {
    // Newest first, past ended streams. If a received command configured the stream with acceptor
    // endpoint 3 and initiator endpoint 5, a received Suspend finds it by 3, while one sent the
    // other way must name 5.
    for (size_t i = streams_.size(); i-- > 0;) {
        const CaptureStream &s = streams_[i];
        if (s.ended || s.link() != link) continue;
        // A command from the side that configured the stream names its acceptor's endpoint; one
        // from the other side names the configuring side's own.
        const uint8_t seid = command_received == s.configured_by_received ? s.acp_seid : s.int_seid;
        if (seid == acp_seid) return int(i);
    }
    return -1;
}

void AvdtpSignalling::end_stream(int index) {
    CaptureStream &s = streams_[size_t(index)];
    // Several paths may end the same stream, such as a Close and then the loss of its channel; the
    // handler is called for the first only.
    if (s.ended) return;
    // Flushed before the handler runs, so that the handler sees the stream with its last packets
    // accounted for.
    media_.flush(s);
    s.ended = true;
    for (size_t i = 0; i < awaiting_media_.size(); ++i) {
        if (awaiting_media_[i] == index) awaiting_media_.erase(awaiting_media_.begin() + long(i));
    }
    if (end_ != nullptr) end_(user_, s);
}

int AvdtpSignalling::new_stream(const CaptureFrame &f, bool command_received, uint8_t acp_seid,
                                uint8_t int_seid, const std::vector<uint8_t> &caps,
                                const CaptureStream *previous) {
    CaptureStream s;
    if (previous != nullptr) {
        // A reconfiguration keeps the link, endpoints and channel; what its packets show starts
        // anew, and so does whether they carry RTP.
        static_cast<StreamIdentity &>(s) = *previous;
        s.ended = false;
    } else {
        s.handle = f.handle;
        s.controller = f.controller;
        s.configured_by_received = command_received;
        s.acp_seid = acp_seid;
        s.int_seid = int_seid;
    }
    // Numbers count from 1, one above the stream's index.
    s.number = int(streams_.size()) + 1;
    s.local_address = addresses_.local_of(s.controller);
    s.remote_address = addresses_.remote_of(s.link());
    bool protection_given = false;
    const bool well_formed = each_capability(
        caps.data(), caps.size(), [&](uint8_t category, const uint8_t *e, size_t n) {
            // `e` starts at the category byte, so the stored capability keeps its category and
            // length. If an element comes twice, the last one counts.
            if (category == kMediaCodecCategory) s.capability.assign(e, e + n);
            // Four bytes are the two of the header and the two of the protection type, low byte
            // first: 04 02 02 00 gives 0x0002, SCMS-T.
            if (category == kContentProtectionCategory && n >= 4) {
                protection_given = true;
                s.scms_t = le16(e + 2) == kScmsT;
            }
        });
    if (!well_formed)
        notes_.note(f, {"AVDTP capability list that overruns its message",
                        "AVDTP capability lists that overrun their message"});
    // A reconfiguration may leave out content protection; the earlier setting then still holds.
    if (previous != nullptr && !protection_given) s.scms_t = previous->scms_t;
    const std::optional<aptx::Variant> variant = aptx_variant(s.capability);
    s.aptx = variant.has_value();
    // False as well when there is no variant, since an empty optional equals no value.
    s.hd = variant == aptx::Variant::aptx_hd;
    streams_.push_back(s);
    return int(streams_.size()) - 1;
}

void AvdtpSignalling::message(const CaptureFrame &f, uint8_t label, uint8_t type, uint8_t signal,
                              const std::vector<uint8_t> &payload) {
    if (type == kCommand) {
        // A new command with the same label replaces one that was never answered.
        commands_[{f.channel, f.received, label}] = {signal, payload};
        return;
    }
    // A response: match it with its command from the other side.
    auto it = commands_.find({f.channel, f.other_side(f.received), label});
    if (it == commands_.end() || it->second.signal != signal) {
        notes_.note(f, {"AVDTP response to no command seen", "AVDTP responses to no command seen"});
        return;
    }
    // Taken out before the erase, which destroys the entry. Accepted only refers to this vector
    // and to the payload, so it must not outlive the call.
    const std::vector<uint8_t> command = std::move(it->second.payload);
    commands_.erase(it);
    if (type != kAccept) return;
    // An SEID sits in the upper six bits of its byte: 0x0c is endpoint 3. A command without a
    // body, as Discover, gives 0.
    const uint8_t acp = command.empty() ? 0 : command[0] >> 2;
    accepted({f, link_of_[f.channel], f.other_side(f.received), signal, acp, command, payload});
}

void AvdtpSignalling::accepted(const Accepted &a) {
    switch (a.signal) {
    case kGetCapabilities:
    case kGetAllCapabilities:
        offered_codecs(a);
        break;
    case kSetConfiguration: {
        // The two bytes are the acceptor's and the initiator's SEIDs; the capabilities start after
        // them.
        if (a.command.size() < 2) return;
        // A live stream on the same endpoint must be over if the endpoint accepts a new
        // configuration, even if its Close was not seen.
        const int old = find_stream(a.link, a.command_received, a.acp_seid);
        if (old >= 0) end_stream(old);
        new_stream(a.response, a.command_received, a.acp_seid, a.command[1] >> 2,
                   std::vector<uint8_t>(a.command.begin() + 2, a.command.end()), nullptr);
        break;
    }
    case kReconfigure:
        reconfigured(a);
        break;
    case kOpen: {
        const int s = find_stream(a.link, a.command_received, a.acp_seid);
        if (s >= 0) awaiting_media_.push_back(s);
        break;
    }
    case kClose:
    case kAbort: {
        const int s = find_or_bind(a.link, a.command_received, a.acp_seid);
        if (s >= 0) end_stream(s);
        break;
    }
    case kSuspend:
    case kStart:
        paused(a);
        break;
    default: // Discover and the rest change nothing we follow
        break;
    }
}

// Each stream that a Suspend or Start names: the time between the two is a pause, no loss.
void AvdtpSignalling::paused(const Accepted &a) {
    for (uint8_t entry : a.command) {
        const int index = find_or_bind(a.link, a.command_received, uint8_t(entry >> 2));
        if (index < 0) continue;
        CaptureStream &s = streams_[size_t(index)];
        if (a.signal == kSuspend) {
            s.suspended = true;
        } else if (s.suspended) {
            s.suspended = false;
            s.resume_pending = true;
        }
    }
}

void AvdtpSignalling::offered_codecs(const Accepted &a) {
    each_capability(a.reply.data(), a.reply.size(),
                    [&](uint8_t category, const uint8_t *e, size_t n) {
                        if (category != kMediaCodecCategory) return;
                        // The response's direction tells which side offers the codec, and the
                        // command's SEID which of its endpoints.
                        offered_.push_back({a.response.handle, a.response.controller,
                                            a.response.received, a.response.direction_known,
                                            a.acp_seid, std::vector<uint8_t>(e, e + n)});
                    });
}

void AvdtpSignalling::reconfigured(const Accepted &a) {
    const int old = find_or_bind(a.link, a.command_received, a.acp_seid);
    if (old < 0) {
        notes_.note(a.response, {"AVDTP reconfiguration of no known stream",
                                 "AVDTP reconfigurations of no known stream"});
        return;
    }
    // A copy, not a reference: new_stream() appends to streams_, which may move its elements, and
    // `previous` is read again after that.
    const CaptureStream previous = streams_[size_t(old)];
    end_stream(old);
    // The command has one SEID before its capabilities, so they start at byte 1. The 0 for the
    // initiator's SEID is not used, as the endpoints come from `previous`.
    const int now =
        new_stream(a.response, a.command_received, a.acp_seid, 0,
                   std::vector<uint8_t>(a.command.begin() + 1, a.command.end()), &previous);
    streams_[size_t(now)].reconfigured_record = a.response.record;
    streams_[size_t(now)].reconfigured_us = a.response.timestamp_us;
    // The channel stays open across the change, so its later packets, and its closing, must reach
    // the new stream.
    if (previous.channel >= 0) stream_of_[previous.channel] = now;
    // One step per reconfiguration: if stream 4 became 6 and then 6 became 9, getting from 4 to 9
    // takes both entries.
    if (previous.channel == kChannelByContent) reconfigured_to_[old] = now;
}

} // namespace aptx_host
