/*
 * Turns captured HCI records, one at a time and in capture order, into codec streams and their
 * media payloads. ACL fragments become whole L2CAP frames, which go by channel to L2CAP
 * signalling, AVDTP signalling or media handling. Signalling must be seen before the data it
 * describes: connection responses create the channel entries that later frames are looked up in,
 * and accepted AVDTP commands create the streams that media is credited to. Streams and channels
 * refer to each other by index, so entries are marked ended or closed and never removed. Input
 * that cannot be used is counted through note() and parsing goes on.
 */
#include "capture_analyzer.h"

#include <stdio.h>

#include "avdtp_ids.h"

namespace aptx_host {
namespace {

constexpr uint16_t kSignallingCid = 0x0001;
constexpr uint16_t kAvdtpPsm = 0x0019;
constexpr uint8_t kMediaCodecCategory = 0x07;
constexpr uint8_t kContentProtectionCategory = 0x04;
constexpr uint16_t kScmsT = 0x0002;

using namespace avdtp;

// Puts p[0] in the low byte, so the bytes 41 20 read as 0x2041. The caller must have checked that
// two bytes are there.
uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

std::string address(const uint8_t *p) { // BD_ADDR is sent least significant byte first
    // Six pairs of digits, five colons and the terminator take exactly 18 characters.
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", p[5], p[4], p[3], p[2], p[1],
             p[0]);
    return text;
}

// Service capabilities: [category][length][length bytes]...; false when an element overruns.
template <typename Fn> bool each_capability(const uint8_t *p, size_t n, Fn fn) {
    // For 01 00 07 02 aa bb, fn gets the two-byte element at 0 and then the four-byte one at 2.
    // Each element is passed with its two header bytes, so the size fn sees is the length byte
    // plus 2.
    size_t at = 0;
    while (at + 2 <= n) {
        const size_t len = p[at + 1];
        if (at + 2 + len > n) return false;
        fn(p[at], p + at, 2 + len);
        at += 2 + len;
    }
    // A single byte left over cannot hold an element header, so it also makes the list malformed.
    // Elements before the bad spot have already been given to fn by then.
    return at == n;
}

} // namespace

std::string hex_bytes(const std::vector<uint8_t> &bytes) {
    std::string out;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(b, sizeof b, i ? " %02x" : "%02x", bytes[i]);
        out += b;
    }
    return out;
}

std::string handle_name(uint16_t handle) {
    char text[16];
    snprintf(text, sizeof text, "handle 0x%03x", handle);
    return text;
}

// Expects the whole capability element: c[0] category, c[1] length, c[2] media type, c[3] codec
// type. For type 0xff, a four-byte vendor number and a two-byte codec number follow, both least
// significant byte first, hence the need for 10 bytes. So 4f 00 00 00 01 00 from c[4] on gives
// "aptX". new_stream() compares these exact strings, so changing one changes how packets are
// parsed.
std::string codec_name(const std::vector<uint8_t> &c) {
    if (c.size() < 4) return "unknown";
    switch (c[3]) {
    case 0x00:
        return "SBC";
    case 0x01:
        return "MPEG-1,2 audio";
    case 0x02:
        return "AAC";
    case 0x04:
        return "ATRAC";
    case 0xff:
        break;
    default:
        return "codec 0x" + hex_bytes({c[3]});
    }
    if (c.size() < 10) return "vendor codec";
    const uint32_t vendor =
        uint32_t(c[4]) | uint32_t(c[5]) << 8 | uint32_t(c[6]) << 16 | uint32_t(c[7]) << 24;
    const uint16_t id = uint16_t(c[8] | c[9] << 8);
    if (vendor == 0x4f && id == 1) return "aptX";
    if (vendor == 0x4f && id == 2) return "aptX HD";
    if (vendor == 0xd7 && id == 0x24) return "aptX HD";
    if (vendor == 0xd7 && id == 0x02) return "aptX LL";
    if (vendor == 0x12d && id == 0xaa) return "LDAC";
    char text[48];
    snprintf(text, sizeof text, "vendor 0x%08x codec 0x%04x", vendor, id);
    return text;
}

// The per-kind count keeps rising after the event list reaches its cap, so the two can differ in a
// large capture. Only the first occurrence sets the record, offset and detail; details of later
// ones are dropped.
void CaptureAnalyzer::note(const std::string &kind, const std::string &detail) {
    Anomaly &a = anomalies[kind];
    if (record_ != nullptr && anomaly_events.size() < kMaxAnomalyEvents)
        anomaly_events.push_back({record_->number, record_->timestamp_us, kind});
    if (a.count++ == 0 && record_ != nullptr) {
        a.first_record = record_->number;
        a.first_offset = record_->offset;
        a.detail = detail;
    }
}

void CaptureAnalyzer::feed(const HciRecord &r) {
    // Held only while this record is processed, so that note() and the media handler can take its
    // number and time. It points at the caller's record and is cleared before returning so that it
    // cannot dangle.
    record_ = &r;
    switch (r.type) {
    case HciType::event:
        on_event(r.data, r.size);
        break;
    case HciType::acl:
        ++acl_records;
        on_acl(r.data, r.size, r.received);
        break;
    case HciType::command:
        break;
    case HciType::sco:
        break;
    case HciType::other:
        if (r.monitor_opcode == 0 && r.size >= 8) local_address_ = address(r.data + 2); // new index
        break;
    }
    record_ = nullptr;
}

void CaptureAnalyzer::on_event(const uint8_t *p, size_t n) {
    // p[1] counts the parameter bytes after the two-byte header, so an event claiming 9 bytes
    // needs a record of at least 11. The checks on len below rely on this.
    if (n < 2 || size_t(p[1]) + 2 > n) {
        if (n > 0) note("short HCI events", "");
        return;
    }
    const uint8_t code = p[0];
    const uint8_t *q = p + 2;
    const size_t len = p[1];
    // The parameters are status, a two-byte handle, then the address at q + 3. A later connection
    // reusing the handle overwrites the address, while streams already made keep their own copy.
    if (code == 0x03 && len >= 11 && q[0] == 0) { // connection complete
        remote_address_[uint16_t(le16(q + 1) & 0x0fff)] = address(q + 3);
    } else if (code == 0x0e && len >= 10 && le16(q + 1) == 0x1009 && q[3] == 0) { // read BD_ADDR
        local_address_ = address(q + 4);
    }
}

void CaptureAnalyzer::on_acl(const uint8_t *p, size_t n, bool received) {
    if (n < 4) {
        note("ACL packets shorter than their header", "");
        return;
    }
    // The first 16 bits pack the handle in the low 12 and the boundary flag in the next two:
    // 0x2041 is handle 0x041 with boundary 2, a start.
    const uint16_t handle = uint16_t(le16(p) & 0x0fff);
    const uint8_t boundary = uint8_t(le16(p) >> 12 & 3);
    size_t length = le16(p + 2);
    if (length != n - 4) {
        note("ACL packets whose length field disagrees with the record", handle_name(handle));
        // Taking the smaller of the two lengths keeps the reads below inside the record.
        length = length < n - 4 ? length : n - 4;
    }
    const uint8_t *data = p + 4;
    // Each direction of a link has its own buffer, because fragments sent and received may
    // interleave in the capture.
    Reassembly &ra = acl_[{handle, received}];
    if (boundary == 0x01) { // continuing fragment
        if (!ra.active) {
            note("ACL continuation fragments with no start", "");
            return;
        }
        ra.bytes.insert(ra.bytes.end(), data, data + length);
    } else {
        if (ra.active) note("L2CAP frames cut off by a new start", "");
        ra.bytes.assign(data, data + length);
        ra.active = true;
        ra.expected = 0;
    }
    // The L2CAP length may itself arrive split, so the total stays unknown until four bytes are
    // in. It includes the 4-byte header, so a known total is at least 4 and 0 can mean "not known
    // yet".
    if (ra.expected == 0 && ra.bytes.size() >= 4) ra.expected = 4 + le16(ra.bytes.data());
    if (ra.expected == 0) return;
    if (ra.bytes.size() > ra.expected) {
        note("L2CAP frames longer than their length field", "");
        // Dropping the frame here means that further fragments of it are noted as having no start.
        ra.active = false;
        return;
    }
    if (ra.bytes.size() == ra.expected) {
        ra.active = false;
        on_l2cap(handle, received, ra.bytes);
    }
}

void CaptureAnalyzer::on_l2cap(uint16_t handle, bool received, const std::vector<uint8_t> &frame) {
    // on_acl() passes on only complete frames of at least four bytes, so the header can be read
    // without a check.
    const uint16_t cid = le16(frame.data() + 2);
    const uint8_t *payload = frame.data() + 4;
    const size_t n = frame.size() - 4;
    if (cid == kSignallingCid) {
        on_l2cap_signalling(handle, received, payload, n);
        return;
    }
    auto it = channel_by_cid_.find({handle, received, cid});
    if (it == channel_by_cid_.end()) return; // a channel we did not see opened, or not AVDTP
    const Channel &ch = channels_[size_t(it->second)];
    // A closed channel keeps its entry in the CID map, so the open flag is what stops later frames
    // from being credited to it.
    if (!ch.open || ch.psm != kAvdtpPsm) return;
    if (ch.signalling) {
        on_avdtp_signalling(it->second, received, payload, n);
    } else {
        on_media(it->second, received, payload, n);
    }
}

void CaptureAnalyzer::on_l2cap_signalling(uint16_t handle, bool received, const uint8_t *p,
                                          size_t n) {
    size_t at = 0;
    // One frame may hold several commands, each with a 4-byte header: code, identifier and length.
    while (at + 4 <= n) {
        const uint8_t code = p[at], ident = p[at + 1];
        const size_t len = le16(p + at + 2);
        if (at + 4 + len > n) {
            note("L2CAP signalling commands longer than their frame", "");
            return;
        }
        const uint8_t *d = p + at + 4;
        if (code == 0x02 && len >= 4) { // connection request: PSM, source CID
            connects_[{handle, received, ident}] = {le16(d), le16(d + 2)};
        } else if (code == 0x03 && len >= 8) { // connection response: dest CID, source CID, result
            const uint16_t dcid = le16(d), scid = le16(d + 2), result = le16(d + 4);
            // The response travels the other way from its request, so the request is looked up
            // under the opposite direction with the same identifier.
            auto it = connects_.find({handle, !received, ident});
            if (it != connects_.end() && result == 0 && it->second.source_cid == scid) {
                const uint16_t psm = it->second.psm;
                connects_.erase(it);
                // The first AVDTP channel open on a link is taken as signalling and later ones as
                // media. Only open channels count, so after a disconnect the next one is
                // signalling again.
                bool has_signalling = false;
                for (const Channel &c : channels_) {
                    has_signalling |=
                        c.open && c.handle == handle && c.psm == kAvdtpPsm && c.signalling;
                }
                Channel ch{handle, psm, psm == kAvdtpPsm && !has_signalling, -1, true};
                if (psm == kAvdtpPsm && !ch.signalling) {
                    // A transport channel follows an accepted Open of a stream on this link.
                    for (size_t i = 0; i < awaiting_media_.size(); ++i) {
                        if (streams[size_t(awaiting_media_[i])].handle == handle) {
                            ch.stream = awaiting_media_[i];
                            awaiting_media_.erase(awaiting_media_.begin() + long(i));
                            break;
                        }
                    }
                    if (ch.stream < 0) note("AVDTP media channels opened for no stream", "");
                }
                const int index = int(channels_.size());
                channels_.push_back(ch);
                if (ch.stream >= 0) streams[size_t(ch.stream)].channel = index;
                // The requester sends to the responder's CID, the responder to the requester's.
                const bool requester_received = !received;
                // If we sent the request from CID 0x40 and the peer answered with 0x41, sent
                // frames carry 0x41 and received ones 0x40. Both keys lead to the same channel
                // index.
                channel_by_cid_[{handle, requester_received, dcid}] = index;
                channel_by_cid_[{handle, !requester_received, scid}] = index;
            } else if (it != connects_.end() && result != 1) {
                connects_.erase(it); // refused; result 1 is "pending", a final answer follows
            }
        } else if (code == 0x06 && len >= 4) { // disconnection request: dest CID, source CID
            auto it = channel_by_cid_.find({handle, received, le16(d)});
            if (it != channel_by_cid_.end()) {
                Channel &ch = channels_[size_t(it->second)];
                ch.open = false;
                // The stream ends only if this is still its media channel.
                if (ch.stream >= 0 && streams[size_t(ch.stream)].channel == it->second) {
                    end_stream(ch.stream);
                }
            }
        }
        at += 4 + len;
    }
}

void CaptureAnalyzer::on_avdtp_signalling(int channel, bool received, const uint8_t *p, size_t n) {
    saw_avdtp_signalling = true;
    if (n < 1) return;
    // The first byte holds the label in its top four bits, then two bits each of packet type and
    // message type: 0x12 is label 1, a single packet, message type 2.
    const uint8_t label = p[0] >> 4, packet_type = p[0] >> 2 & 3, message_type = p[0] & 3;
    SignalFragments &f = fragments_[{channel, received}];
    switch (packet_type) {
    case 0: // single
        if (n < 2) {
            note("AVDTP signalling packets too short", "");
            return;
        }
        on_avdtp_message(channel, received, label, message_type, p[1] & 0x3f,
                         std::vector<uint8_t>(p + 2, p + n));
        return;
    case 1: // start: number of packets, signal, payload
        if (n < 3) {
            note("AVDTP signalling packets too short", "");
            return;
        }
        if (f.active) note("AVDTP signalling messages left incomplete", "");
        // A new start replaces whatever was collected before. The signal number is kept from here
        // because continue and end packets carry only the first byte before their payload.
        f = SignalFragments{std::vector<uint8_t>(p + 3, p + n), uint8_t(p[2] & 0x3f), label,
                            message_type, true};
        return;
    default: // continue (2) or end (3)
        if (!f.active || f.label != label) {
            note("AVDTP signalling fragments with no start", "");
            return;
        }
        f.payload.insert(f.payload.end(), p + 1, p + n);
        if (packet_type == 3) {
            f.active = false;
            on_avdtp_message(channel, received, f.label, f.message_type, f.signal, f.payload);
        }
        return;
    }
}

int CaptureAnalyzer::find_stream(uint16_t handle, bool command_received, uint8_t acp_seid) const {
    // Searches from the newest stream back, so that when endpoint numbers repeat on a link the
    // latest live configuration wins.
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

void CaptureAnalyzer::end_stream(int index) {
    CaptureStream &s = streams[size_t(index)];
    // Several events can end the same stream, such as a Close followed by the channel's
    // disconnection. This check makes the end handler run once per stream.
    if (s.ended) return;
    s.ended = true;
    for (size_t i = 0; i < awaiting_media_.size(); ++i) {
        if (awaiting_media_[i] == index) awaiting_media_.erase(awaiting_media_.begin() + long(i));
    }
    if (end_ != nullptr) end_(user_, s);
}

int CaptureAnalyzer::new_stream(uint16_t handle, bool command_received, uint8_t acp_seid,
                                uint8_t int_seid, const std::vector<uint8_t> &caps,
                                const CaptureStream *previous) {
    CaptureStream s;
    // With a previous stream, everything not reset here carries over, including the codec element
    // when the new list has none. Clearing rtp_started keeps the first packet from being counted
    // as a gap against the old sequence.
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
    s.local_address = local_address_;
    auto remote = remote_address_.find(handle);
    s.remote_address = remote == remote_address_.end() ? "" : remote->second;
    bool protection_given = false;
    const bool well_formed = each_capability(
        caps.data(), caps.size(), [&](uint8_t category, const uint8_t *e, size_t n) {
            if (category == kMediaCodecCategory) s.capability.assign(e, e + n);
            if (category == kContentProtectionCategory && n >= 4) {
                protection_given = true;
                // The two bytes after the element header are the protection type, low byte first,
                // so 04 02 02 00 turns SCMS-T on.
                s.scms_t = le16(e + 2) == kScmsT;
            }
        });
    if (!well_formed) note("AVDTP capability lists that overrun their message", "");
    if (previous != nullptr && !protection_given) s.scms_t = previous->scms_t;
    const std::string name = codec_name(s.capability);
    s.aptx = name == "aptX" || name == "aptX HD";
    s.hd = name == "aptX HD";
    // aptX media packets carry no RTP header; aptX HD and the standard codecs do.
    s.has_rtp = !(s.aptx && !s.hd);
    // Adding to the vector may move the streams, so references to them must not be held across a
    // call to this method. Indexes stay valid.
    streams.push_back(s);
    return int(streams.size()) - 1;
}

void CaptureAnalyzer::on_avdtp_message(int channel, bool received, uint8_t label, uint8_t type,
                                       uint8_t signal, const std::vector<uint8_t> &payload) {
    const uint16_t handle = channels_[size_t(channel)].handle;
    if (type == kCommand) {
        // Commands wait here until answered, since only an accepted one may change any state. A
        // label used again in the same direction replaces the command waiting under it.
        commands_[{channel, received, label}] = {signal, payload};
        return;
    }
    // A response: match it with its command from the other side.
    auto it = commands_.find({channel, !received, label});
    if (it == commands_.end() || it->second.signal != signal) {
        note("AVDTP responses to no command seen", "");
        return;
    }
    // The payload is moved out before the entry that owns it is erased.
    const std::vector<uint8_t> command = std::move(it->second.payload);
    commands_.erase(it);
    if (type != kAccept) return;
    const bool command_received = !received;
    // The endpoint number sits in the top six bits, so a byte of 0x04 names endpoint 1.
    const uint8_t acp = command.empty() ? 0 : command[0] >> 2;
    switch (signal) {
    case kGetCapabilities:
    case kGetAllCapabilities:
        each_capability(
            payload.data(), payload.size(), [&](uint8_t category, const uint8_t *e, size_t n) {
                if (category == kMediaCodecCategory) {
                    offered.push_back({handle, received, acp, std::vector<uint8_t>(e, e + n)});
                }
            });
        break;
    case kSetConfiguration: {
        if (command.size() < 2) return;
        // A live stream still found on this endpoint is ended first, so its end handler runs
        // before the new stream exists.
        const int old = find_stream(handle, command_received, acp);
        if (old >= 0) end_stream(old);
        new_stream(handle, command_received, acp, command[1] >> 2,
                   std::vector<uint8_t>(command.begin() + 2, command.end()), nullptr);
        break;
    }
    case kReconfigure: {
        const int old = find_stream(handle, command_received, acp);
        if (old < 0) {
            note("AVDTP reconfigurations of no known stream", "");
            return;
        }
        // A copy, because the end handler gets the stream by reference and new_stream() then grows
        // the vector.
        const CaptureStream previous = streams[size_t(old)];
        end_stream(old);
        const int now =
            new_stream(handle, command_received, acp, 0,
                       std::vector<uint8_t>(command.begin() + 1, command.end()), &previous);
        // The media channel stays open across a reconfiguration, so it is pointed at the new
        // stream; otherwise its packets would go to the ended one and be dropped.
        if (previous.channel >= 0) channels_[size_t(previous.channel)].stream = now;
        break;
    }
    case kOpen: {
        const int s = find_stream(handle, command_received, acp);
        // The stream waits here until on_l2cap_signalling() sees the next AVDTP media channel on
        // the same link and joins the two.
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

void CaptureAnalyzer::on_media(int channel, bool received, const uint8_t *p, size_t n) {
    const int index = channels_[size_t(channel)].stream;
    if (index < 0) return;
    CaptureStream &s = streams[size_t(index)];
    if (s.ended) return;
    // Counted before any header check, so the unusable packets are included in this total.
    ++s.packets;
    if (!s.direction_known) {
        s.direction_known = true;
        s.media_received = received;
    }
    size_t at = 0, end = n;
    if (s.has_rtp) {
        if (n < 12 || p[0] >> 6 != 2) {
            ++s.unusable_packets;
            return;
        }
        // The fixed 12 bytes are followed by four for each contributing source. A first byte of
        // 0x91 means one source and an extension: 16 bytes, then 4 for the extension header and 4
        // for each word it announces.
        at = 12 + 4 * size_t(p[0] & 0x0f);
        if (p[0] & 0x10) { // header extension: profile word, then its length in 32-bit words
            // An extension header that does not fit sets the offset past the end, so the check
            // below rejects the packet.
            at = at + 4 <= n ? at + 4 + 4 * size_t(p[at + 2] << 8 | p[at + 3]) : n + 1;
        }
        // The last byte gives the number of padding bytes, itself included.
        if ((p[0] & 0x20) && n > 0 && p[n - 1] <= n) end = n - p[n - 1]; // padding
        if (at > end) {
            ++s.unusable_packets;
            return;
        }
        const uint16_t seq = uint16_t(p[2] << 8 | p[3]);
        if (s.rtp_started) {
            // The arithmetic wraps at 16 bits: 10 then 13 gives 2 lost, 65535 then 0 gives none. A
            // repeated number gives 65535, which falls in the upper half and is not counted as
            // loss.
            const uint16_t gap = uint16_t(seq - s.last_seq - 1);
            if (gap > 0 && gap < 0x8000) s.rtp_lost += gap;
        }
        s.rtp_started = true;
        s.last_seq = seq;
    }
    // With SCMS-T, one content protection byte stands before the audio and is skipped, after the
    // RTP header if there is one.
    if (s.scms_t) {
        if (at >= end) {
            ++s.unusable_packets;
            return;
        }
        ++at;
    }
    // Only aptX and aptX HD payloads are handed on; other codecs are just counted. The payload
    // points into the reassembly buffer, which the next frame overwrites, so a handler must copy
    // what it wants to keep.
    if (s.aptx && media_ != nullptr) media_(user_, s, p + at, end - at, record_->timestamp_us);
}

} // namespace aptx_host
