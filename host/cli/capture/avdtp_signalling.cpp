#include "avdtp_signalling.h"

#include "avdtp_ids.h"
#include "codec_names.h"

namespace aptx_host {
namespace {

constexpr uint8_t kMediaCodecCategory = 0x07;
constexpr uint8_t kContentProtectionCategory = 0x04;
constexpr uint16_t kScmsT = 0x0002;

using namespace avdtp;

// Service capabilities: [category][length][length bytes]...; false when an element overruns.
template <typename Fn> bool each_capability(const uint8_t *p, size_t n, Fn fn) {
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

void AvdtpSignalling::opened(int channel, uint16_t handle, bool signalling) {
    handle_of_[channel] = handle;
    if (signalling) return;
    // A transport channel follows an accepted Open of a stream on this link.
    for (size_t i = 0; i < awaiting_media_.size(); ++i) {
        const int s = awaiting_media_[i];
        if (streams[size_t(s)].handle != handle) continue;
        stream_of_[channel] = s;
        streams[size_t(s)].channel = channel;
        awaiting_media_.erase(awaiting_media_.begin() + long(i));
        return;
    }
    notes_.note("AVDTP media channels opened for no stream");
}

void AvdtpSignalling::finish() {
    for (CaptureStream &s : streams)
        media_.flush(s);
}

void AvdtpSignalling::closed(int channel) {
    auto it = stream_of_.find(channel);
    if (it != stream_of_.end() && streams[size_t(it->second)].channel == channel)
        end_stream(it->second);
}

void AvdtpSignalling::media(int channel, bool received, const uint8_t *p, size_t n) {
    auto it = stream_of_.find(channel);
    if (it == stream_of_.end()) return;
    media_.packet(streams[size_t(it->second)], received, notes_.direction_known(), p, n,
                  notes_.record()->timestamp_us);
}

void AvdtpSignalling::signalling(int channel, bool received, const uint8_t *p, size_t n) {
    saw_signalling = true;
    if (n < 1) return;
    const uint8_t label = p[0] >> 4, packet_type = p[0] >> 2 & 3, message_type = p[0] & 3;
    Fragments &f = fragments_[{channel, received}];
    switch (packet_type) {
    case 0: // single
        if (n < 2) {
            notes_.note("AVDTP signalling packets too short");
            return;
        }
        message(channel, received, label, message_type, p[1] & 0x3f,
                std::vector<uint8_t>(p + 2, p + n));
        return;
    case 1: // start: number of packets, signal, payload
        if (n < 3) {
            notes_.note("AVDTP signalling packets too short");
            return;
        }
        if (f.active) notes_.note("AVDTP signalling messages left incomplete");
        f = Fragments{std::vector<uint8_t>(p + 3, p + n), uint8_t(p[2] & 0x3f), label, message_type,
                      true};
        return;
    default: // continue (2) or end (3)
        if (!f.active || f.label != label) {
            notes_.note("AVDTP signalling fragments with no start");
            return;
        }
        f.payload.insert(f.payload.end(), p + 1, p + n);
        if (packet_type == 3) {
            f.active = false;
            message(channel, received, f.label, f.message_type, f.signal, f.payload);
        }
        return;
    }
}

int AvdtpSignalling::find_stream(uint16_t handle, bool command_received, uint8_t acp_seid) const {
    for (size_t i = streams.size(); i-- > 0;) {
        const CaptureStream &s = streams[i];
        if (s.ended || s.handle != handle) continue;
        // A command from the side that configured the stream names its acceptor's endpoint; one
        // from the other side names the configuring side's own.
        const uint8_t seid = command_received == s.configured_by_received ? s.acp_seid : s.int_seid;
        if (seid == acp_seid) return int(i);
    }
    return -1;
}

void AvdtpSignalling::end_stream(int index) {
    CaptureStream &s = streams[size_t(index)];
    if (s.ended) return;
    media_.flush(s);
    s.ended = true;
    for (size_t i = 0; i < awaiting_media_.size(); ++i) {
        if (awaiting_media_[i] == index) awaiting_media_.erase(awaiting_media_.begin() + long(i));
    }
    if (end_ != nullptr) end_(user_, s);
}

int AvdtpSignalling::new_stream(uint16_t handle, bool command_received, uint8_t acp_seid,
                                uint8_t int_seid, const std::vector<uint8_t> &caps,
                                const CaptureStream *previous) {
    CaptureStream s;
    if (previous != nullptr) {
        s = *previous; // a reconfiguration keeps the link, endpoints and channel
        s.packets = s.rtp_lost = s.unusable_packets = 0;
        s.ended = false;
        s.rtp_started = false;
        s.direction_known = false;
    } else {
        s.handle = handle;
        s.configured_by_received = command_received;
        s.acp_seid = acp_seid;
        s.int_seid = int_seid;
    }
    s.number = int(streams.size()) + 1;
    s.local_address = addresses_.local;
    auto remote = addresses_.remote.find(handle);
    s.remote_address = remote == addresses_.remote.end() ? "" : remote->second;
    bool protection_given = false;
    const bool well_formed = each_capability(
        caps.data(), caps.size(), [&](uint8_t category, const uint8_t *e, size_t n) {
            if (category == kMediaCodecCategory) s.capability.assign(e, e + n);
            if (category == kContentProtectionCategory && n >= 4) {
                protection_given = true;
                s.scms_t = le16(e + 2) == kScmsT;
            }
        });
    if (!well_formed) notes_.note("AVDTP capability lists that overrun their message");
    if (previous != nullptr && !protection_given) s.scms_t = previous->scms_t;
    const std::string name = codec_name(s.capability);
    s.aptx = name == "aptX" || name == "aptX HD";
    s.hd = name == "aptX HD";
    // Whether its packets carry RTP shows in the first of them.
    s.has_rtp = false;
    s.rtp_decided = false;
    s.first_packets.clear();
    s.first_times.clear();
    streams.push_back(s);
    return int(streams.size()) - 1;
}

void AvdtpSignalling::message(int channel, bool received, uint8_t label, uint8_t type,
                              uint8_t signal, const std::vector<uint8_t> &payload) {
    const uint16_t handle = handle_of_[channel];
    if (type == kCommand) {
        commands_[{channel, received, label}] = {signal, payload};
        return;
    }
    // A response: match it with its command from the other side.
    auto it = commands_.find({channel, notes_.other_side(received), label});
    if (it == commands_.end() || it->second.signal != signal) {
        notes_.note("AVDTP responses to no command seen");
        return;
    }
    const std::vector<uint8_t> command = std::move(it->second.payload);
    commands_.erase(it);
    if (type != kAccept) return;
    const bool command_received = notes_.other_side(received);
    const uint8_t acp = command.empty() ? 0 : command[0] >> 2;
    switch (signal) {
    case kGetCapabilities:
    case kGetAllCapabilities:
        each_capability(payload.data(), payload.size(),
                        [&](uint8_t category, const uint8_t *e, size_t n) {
                            if (category == kMediaCodecCategory) {
                                offered.push_back({handle, received, notes_.direction_known(), acp,
                                                   std::vector<uint8_t>(e, e + n)});
                            }
                        });
        break;
    case kSetConfiguration: {
        if (command.size() < 2) return;
        const int old = find_stream(handle, command_received, acp);
        if (old >= 0) end_stream(old);
        new_stream(handle, command_received, acp, command[1] >> 2,
                   std::vector<uint8_t>(command.begin() + 2, command.end()), nullptr);
        break;
    }
    case kReconfigure: {
        const int old = find_stream(handle, command_received, acp);
        if (old < 0) {
            notes_.note("AVDTP reconfigurations of no known stream");
            return;
        }
        const CaptureStream previous = streams[size_t(old)];
        end_stream(old);
        const int now =
            new_stream(handle, command_received, acp, 0,
                       std::vector<uint8_t>(command.begin() + 1, command.end()), &previous);
        if (previous.channel >= 0) stream_of_[previous.channel] = now;
        break;
    }
    case kOpen: {
        const int s = find_stream(handle, command_received, acp);
        if (s >= 0) awaiting_media_.push_back(s);
        break;
    }
    case kClose:
    case kAbort: {
        const int s = find_stream(handle, command_received, acp);
        if (s >= 0) end_stream(s);
        break;
    }
    default: // Discover, Start, Suspend and the rest change nothing we follow
        break;
    }
}

} // namespace aptx_host
