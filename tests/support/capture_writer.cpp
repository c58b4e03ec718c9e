/*
 * Builds a btsnoop capture in memory from calls that each describe a Bluetooth event or message.
 * AVDTP messages, L2CAP signalling and segmented SDUs go down through l2cap(), which splits them
 * into ACL packets, then record(), which adds the packet type and direction, and write(), which
 * appends to the file image. Calls must come in capture order, since record() moves a shared clock
 * on and bytes are only appended. Skipping and cutting happen in write(), so they apply to records
 * of every kind. pcap() reads the finished image back and converts it.
 */
#include "capture_writer.h"

#include <algorithm>

namespace testing_aptx {
namespace {

// Added to the clock, which counts from the Unix epoch, as a record is written, and taken off
// again by pcap().
constexpr uint64_t kEpochOffsetUs = 0x00dcddb30f2f8000ull;

void be32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}
void le32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(uint8_t(v >> shift));
}
uint32_t be32_at(const std::vector<uint8_t> &in, size_t at) {
    return uint32_t(in[at]) << 24 | uint32_t(in[at + 1]) << 16 | uint32_t(in[at + 2]) << 8 |
           uint32_t(in[at + 3]);
}
void le16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

} // namespace

// `acl_fragment` must not be 0, as l2cap() advances through a frame by it. The header written here
// is 16 bytes: the magic with its closing zero, version 1 and the datalink, big-endian.
CaptureWriter::CaptureWriter(uint32_t datalink, size_t acl_fragment)
    : datalink_(datalink), acl_fragment_(acl_fragment) {
    const char magic[8] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
    out_.assign(magic, magic + 8);
    be32(out_, 1);
    be32(out_, datalink);
}

void CaptureWriter::record(uint8_t h4_type, bool received, const std::vector<uint8_t> &packet) {
    std::vector<uint8_t> body;
    uint32_t flags;
    if (datalink_ == kH4) {
        body.push_back(h4_type);
        // Bit 0 is the direction and bit 1 marks commands and events: a sent command gives 2, an
        // event 3, received ACL data 1.
        flags = (received ? 1u : 0u) | (h4_type == 0x01 || h4_type == 0x04 ? 2u : 0u);
    } else {
        // Monitor opcodes: 2 command, 3 event, 4 ACL sent, 5 ACL received; controller index 0.
        flags = h4_type == 0x01 ? 2 : h4_type == 0x04 ? 3 : received ? 5 : 4;
        // The controller index fills the upper 16 bits: ACL received on controller 1 gives
        // 0x00010005.
        flags |= uint32_t(index_) << 16;
    }
    body.insert(body.end(), packet.begin(), packet.end());
    write(flags, body);
    // The clock moves on even when write() skipped the record, so skipping does not shift the
    // times of later ones.
    time_us_ += 50;
}

void CaptureWriter::write(uint32_t flags, const std::vector<uint8_t> &body) {
    // A skipped record leaves no bytes and is not counted in records_.
    if (skip_ > 0) {
        --skip_;
        return;
    }
    // With a cut of 100, a body of 205 bytes keeps 100 but still states 205 as its original
    // length. Under H4 the type byte counts towards the cut.
    const size_t kept = cut_ == 0 ? body.size() : std::min(cut_, body.size());
    ++records_;
    be32(out_, uint32_t(body.size())); // original length
    be32(out_, uint32_t(kept));        // included length
    be32(out_, flags);
    be32(out_, 0); // cumulative drops
    const uint64_t ts = time_us_ + kEpochOffsetUs;
    be32(out_, uint32_t(ts >> 32));
    be32(out_, uint32_t(ts));
    out_.insert(out_.end(), body.begin(), body.begin() + long(kept));
}

// The address goes out in the byte order given. The monitor branch calls write() directly, so the
// clock stays put and the next record has the same time.
void CaptureWriter::local_address(const uint8_t a[6]) {
    if (datalink_ == kMonitor) { // the monitor's "new index" record names the controller
        std::vector<uint8_t> body = {0x00, 0x01, a[0], a[1], a[2], a[3], a[4], a[5]};
        const char name[8] = {'h', 'c', 'i', '0', 0, 0, 0, 0};
        body.insert(body.end(), name, name + 8);
        write(uint32_t(index_) << 16, body); // opcode 0
        return;
    }
    record(0x01, false, {0x09, 0x10, 0x00}); // HCI Read BD_ADDR
    // The Command Complete event repeats opcode 0x1009, low byte first, then gives status 0 and
    // the address.
    record(0x04, true, {0x0e, 0x0a, 0x01, 0x09, 0x10, 0x00, a[0], a[1], a[2], a[3], a[4], a[5]});
}

void CaptureWriter::connection_complete(uint16_t handle, const uint8_t a[6]) {
    // Status 0 precedes the handle; the last two bytes are link type 1, ACL, and no encryption.
    // The length 0x0b covers all after it.
    record(0x04, true,
           {0x03, 0x0b, 0x00, uint8_t(handle), uint8_t(handle >> 8), a[0], a[1], a[2], a[3], a[4],
            a[5], 0x01, 0x00});
}

void CaptureWriter::disconnection_complete(uint16_t handle) {
    // Status 0, the handle, reason 0x08: connection timeout.
    record(0x04, true, {0x05, 0x04, 0x00, uint8_t(handle), uint8_t(handle >> 8), 0x08});
}

void CaptureWriter::delete_index() {
    write(uint32_t(index_) << 16 | 1, {}); // opcode 1, no body
    // write() leaves the clock alone, so it is moved on here as record() would.
    time_us_ += 50;
}

// Only the first fragment holds the length and CID; a reader finds the frame's end by that length.
// A 660-byte payload makes a 664-byte frame, which fragments of 200 split into 200, 200, 200 and
// 64.
void CaptureWriter::l2cap(uint16_t handle, bool received, uint16_t cid,
                          const std::vector<uint8_t> &payload) {
    std::vector<uint8_t> frame;
    le16(frame, uint16_t(payload.size()));
    le16(frame, cid);
    frame.insert(frame.end(), payload.begin(), payload.end());
    for (size_t at = 0; at < frame.size(); at += acl_fragment_) {
        const size_t n = std::min(acl_fragment_, frame.size() - at);
        const uint16_t boundary = at == 0 ? 0x2000 : 0x1000; // first flushable, or continuing
        std::vector<uint8_t> acl;
        // The boundary flag sits above the 12-bit handle: 0x0043 becomes 0x2043 in the first
        // fragment and 0x1043 in the rest.
        le16(acl, uint16_t(handle | boundary));
        le16(acl, uint16_t(n));
        acl.insert(acl.end(), frame.begin() + long(at), frame.begin() + long(at + n));
        record(0x02, received, acl);
    }
}

void CaptureWriter::l2cap_connect(uint16_t handle, bool request_received, uint16_t psm,
                                  uint16_t requester_cid, uint16_t responder_cid) {
    // Request and response carry the same identifier, which is what pairs them; the response
    // travels the other way.
    const uint8_t ident = signal_ident_++;
    l2cap(handle, request_received, 0x0001,
          {0x02, ident, 0x04, 0x00, uint8_t(psm), uint8_t(psm >> 8), uint8_t(requester_cid),
           uint8_t(requester_cid >> 8)});
    // The four closing zero bytes are result and status: the connection succeeded.
    l2cap(handle, !request_received, 0x0001,
          {0x03, ident, 0x08, 0x00, uint8_t(responder_cid), uint8_t(responder_cid >> 8),
           uint8_t(requester_cid), uint8_t(requester_cid >> 8), 0x00, 0x00, 0x00, 0x00});
}

// Writes the request alone, with no response to it. `dcid` is the channel at the end that receives
// the request.
void CaptureWriter::l2cap_configure(uint16_t handle, bool received, uint16_t dcid, uint8_t mode,
                                    bool fcs) {
    std::vector<uint8_t> options = {0x04, 0x09, mode, 0x08, 0x03, // RFC: mode, window, max transmit
                                    0xd0, 0x07, 0xe0, 0x2e,      // retransmission, monitor timeouts
                                    0xf0, 0x03};                 // MPS 1008
    if (!fcs) options.insert(options.end(), {0x05, 0x01, 0x00}); // FCS option: none
    std::vector<uint8_t> request = {0x04, signal_ident_++};
    // The length also counts the CID and flags: 11 bytes of options give 15, or 14 give 18 with
    // the FCS option.
    le16(request, uint16_t(4 + options.size()));
    le16(request, dcid);
    le16(request, 0x0000); // flags
    request.insert(request.end(), options.begin(), options.end());
    l2cap(handle, received, 0x0001, request);
}

// L2CAP's FCS, computed here bit by bit from its polynomial x^16 + x^15 + x^2 + 1 (0x8005),
// reflected, as in the worked example of Bluetooth Core's L2CAP volume.
static uint16_t fcs16(const std::vector<uint8_t> &bytes) {
    uint16_t crc = 0;
    for (uint8_t byte : bytes) {
        for (int bit = 0; bit < 8; ++bit) {
            // Bits enter lowest first, so the register shifts right and the polynomial is applied
            // reversed.
            const bool in = ((byte >> bit) & 1) != (crc & 1);
            crc = uint16_t(crc >> 1);
            if (in) crc ^= 0xA001; // 0x8005 with its bits reversed
        }
    }
    return crc;
}

// `tx_seq` is the caller's counter for the channel, moved on by one per frame and wrapping from 63
// to 0. `mps` limits the SDU bytes in a frame, not the control, length or FCS bytes around them.
void CaptureWriter::l2cap_sdu(uint16_t handle, bool received, uint16_t cid,
                              const std::vector<uint8_t> &sdu, uint8_t &tx_seq, size_t mps,
                              bool fcs) {
    const size_t part = mps == 0 ? sdu.size() : mps;
    // An empty SDU still gets one frame. With an `mps` of 300, 660 bytes go out as a start of 300,
    // a continuation of 300 and an end of 60.
    for (size_t at = 0; at < sdu.size() || (at == 0 && sdu.empty()); at += part) {
        const size_t n = std::min(part, sdu.size() - at);
        // SAR: 0 unsegmented, 1 start (with the SDU's length), 2 end, 3 continuation.
        const uint16_t sar = n == sdu.size() ? 0 : at == 0 ? 1 : at + n == sdu.size() ? 2 : 3;
        std::vector<uint8_t> body;
        // SAR takes the top two bits and TxSeq bits 1 to 6; bit 0 stays clear for an I-frame. A
        // continuation with TxSeq 5 is 0xC00A.
        le16(body, uint16_t(sar << 14 | (tx_seq & 0x3f) << 1)); // I-frame, ReqSeq 0
        tx_seq = uint8_t((tx_seq + 1) & 0x3f);
        if (sar == 1) le16(body, uint16_t(sdu.size()));
        body.insert(body.end(), sdu.begin() + long(at), sdu.begin() + long(at + n));
        std::vector<uint8_t> frame;
        // The FCS covers the length and CID as well, so the length must count the two FCS bytes
        // before the sum is taken.
        le16(frame, uint16_t(body.size() + (fcs ? 2 : 0)));
        le16(frame, cid);
        frame.insert(frame.end(), body.begin(), body.end());
        if (fcs) le16(frame, fcs16(frame));
        // The frame as it is, through l2cap()'s fragmenting: its length field is the body's.
        l2cap(handle, received, cid, std::vector<uint8_t>(frame.begin() + 4, frame.end()));
        // With an empty SDU and `mps` 0 the step is 0, and the loop would never end without this.
        if (sdu.empty()) break;
    }
}

void CaptureWriter::l2cap_disconnect(uint16_t handle, bool request_received, uint16_t requester_cid,
                                     uint16_t responder_cid) {
    const uint8_t ident = signal_ident_++;
    // The request names the responder's CID as destination, its own as source.
    l2cap(handle, request_received, 0x0001,
          {0x06, ident, 0x04, 0x00, uint8_t(responder_cid), uint8_t(responder_cid >> 8),
           uint8_t(requester_cid), uint8_t(requester_cid >> 8)});
    // The response repeats the CIDs in the request's order, not swapped for its own direction.
    l2cap(handle, !request_received, 0x0001,
          {0x07, ident, 0x04, 0x00, uint8_t(responder_cid), uint8_t(responder_cid >> 8),
           uint8_t(requester_cid), uint8_t(requester_cid >> 8)});
}

void CaptureWriter::avdtp(uint16_t handle, bool received, uint16_t cid, uint8_t label,
                          uint8_t message_type, uint8_t signal, const std::vector<uint8_t> &payload,
                          size_t mtu) {
    // A single packet has two bytes of header, so the payload must leave room for them within
    // `mtu`.
    if (payload.size() + 2 <= mtu) {
        std::vector<uint8_t> packet = {uint8_t(label << 4 | message_type), signal};
        packet.insert(packet.end(), payload.begin(), payload.end());
        l2cap(handle, received, cid, packet);
        return;
    }
    // Start: header, number of packets, signal; then continue and end packets.
    const size_t first = mtu - 3, rest = mtu - 1;
    // The division rounds up. An `mtu` of 10 and a payload of 20 give first 7 and rest 9, so 1 +
    // (13 + 8) / 9 = 3 packets, of 7, 9 and 4 payload bytes. Splitting needs an `mtu` of at least
    // 3.
    const size_t packets = 1 + (payload.size() - first + rest - 1) / rest;
    // The label is the high nibble, the packet type bits 2 and 3, the message type the low two
    // bits. The packet count has one byte, so it must not pass 255.
    std::vector<uint8_t> start = {uint8_t(label << 4 | 1 << 2 | message_type), uint8_t(packets),
                                  signal};
    start.insert(start.end(), payload.begin(), payload.begin() + long(first));
    l2cap(handle, received, cid, start);
    for (size_t at = first; at < payload.size(); at += rest) {
        const bool last = at + rest >= payload.size();
        // Later packets carry no signal: a reader takes it from the start packet and joins them by
        // label.
        std::vector<uint8_t> packet = {uint8_t(label << 4 | (last ? 3 : 2) << 2 | message_type)};
        packet.insert(packet.end(), payload.begin() + long(at),
                      payload.begin() + long(std::min(payload.size(), at + rest)));
        l2cap(handle, received, cid, packet);
    }
}

// Bypasses l2cap(), so the caller supplies the handle, boundary flag and length bytes itself, and
// may make them inconsistent.
void CaptureWriter::raw_acl(bool received, const std::vector<uint8_t> &acl_packet) {
    record(0x02, received, acl_packet);
}

std::vector<uint8_t> CaptureWriter::pcap(bool without_directions) const {
    // Directions can be left out for H4 alone; for the monitor datalink the argument changes
    // nothing.
    const bool bare = without_directions && datalink_ == kH4;
    const uint32_t header = bare ? 0 : 4;
    std::vector<uint8_t> out;
    le32(out, 0xa1b2c3d4); // microsecond timestamps, written little-endian
    le16(out, 2);
    le16(out, 4);
    le32(out, 0);      // time zone
    le32(out, 0);      // timestamp accuracy
    le32(out, 262144); // snap length, as Wireshark writes it
    le32(out, bare ? 187 : datalink_ == kH4 ? 201 : 254);
    // Each stored record is a 24-byte header and its kept bytes; the walk ends when no whole
    // header remains.
    for (size_t at = kFileHeader; at + 24 <= out_.size();) {
        const uint32_t original = be32_at(out_, at), kept = be32_at(out_, at + 4);
        const uint32_t flags = be32_at(out_, at + 8);
        const uint64_t ts =
            (uint64_t(be32_at(out_, at + 16)) << 32 | be32_at(out_, at + 20)) - kEpochOffsetUs;
        le32(out, uint32_t(ts / 1000000));
        le32(out, uint32_t(ts % 1000000));
        // Both lengths grow by the four bytes put before the packet, so a cut record still shows
        // how much it lost.
        le32(out, kept + header);
        le32(out, original + header);
        if (bare) {
            // nothing before the H4 packet
        } else if (datalink_ == kH4) {
            // These four bytes are big-endian although the file's own headers are little-endian.
            be32(out, flags & 1); // direction: 0 sent, 1 received
        } else {
            be32(out, flags); // adapter 0, then the opcode, both big-endian
        }
        out.insert(out.end(), out_.begin() + long(at + 24), out_.begin() + long(at + 24 + kept));
        // The step uses the kept length, since a cut record stores no more than that.
        at += 24 + kept;
    }
    return out;
}

} // namespace testing_aptx
