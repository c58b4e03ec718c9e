// Writes btsnoop captures of A2DP links the way a controller logs them, for the capture tests:
// HCI events, ACL fragments with their boundary flags, L2CAP channels, AVDTP signalling (split
// into start, continue and end packets when longer than the signalling MTU) and media packets.
// Also as captures are really made: started late (even inside an L2CAP frame), with records cut
// short as a snap length or a filtered log cuts them, and as pcap, which Wireshark writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace testing_aptx {

class CaptureWriter {
  public:
    static constexpr uint32_t kH4 = 1002, kMonitor = 2001;

    explicit CaptureWriter(uint32_t datalink, size_t acl_fragment = 200);

    // Read BD_ADDR complete; for datalink 2001 the monitor's New Index of the controller.
    void local_address(const uint8_t address[6]);
    void connection_complete(uint16_t handle, const uint8_t address[6]);
    // The link dropped: HCI Disconnection Complete, with nothing from L2CAP before it.
    void disconnection_complete(uint16_t handle);
    // Datalink 2001: the records from now on are of controller `index` (as btmon numbers them);
    // the monitor's Delete Index removes the one chosen.
    void controller(uint16_t index) { index_ = index; }
    void delete_index();
    // One L2CAP frame over ACL, cut into fragments of the controller's size.
    void l2cap(uint16_t handle, bool received, uint16_t cid, const std::vector<uint8_t> &payload);
    // Connection request from one side and its successful response.
    void l2cap_connect(uint16_t handle, bool request_received, uint16_t psm, uint16_t requester_cid,
                       uint16_t responder_cid);
    void l2cap_disconnect(uint16_t handle, bool request_received, uint16_t requester_cid,
                          uint16_t responder_cid);
    // A configuration request from one side for the channel it sends to (`dcid`), in L2CAP mode
    // `mode` (3 enhanced retransmission, 4 streaming), with no FCS where `fcs` is false.
    void l2cap_configure(uint16_t handle, bool received, uint16_t dcid, uint8_t mode, bool fcs);
    // One SDU on a channel in either mode: I-frames of at most `mps` bytes of it each (0: one
    // frame), from TxSeq `tx_seq` on (moved on past them), each with its FCS where `fcs`.
    void l2cap_sdu(uint16_t handle, bool received, uint16_t cid, const std::vector<uint8_t> &sdu,
                   uint8_t &tx_seq, size_t mps, bool fcs);
    // One AVDTP signalling message (message type 0 command, 2 accept).
    void avdtp(uint16_t handle, bool received, uint16_t cid, uint8_t label, uint8_t message_type,
               uint8_t signal, const std::vector<uint8_t> &payload, size_t mtu = 672);
    // An ACL record as given, for damaged captures.
    void raw_acl(bool received, const std::vector<uint8_t> &acl_packet);

    void advance(uint64_t microseconds) { time_us_ += microseconds; }
    // The next record's time; each record then moves it on by 50 microseconds.
    void at(uint64_t time_us) { time_us_ = time_us; }
    uint64_t time_us() const { return time_us_; } // since the Unix epoch

    // Records from now on keep only their first `bytes` (0: all of them) of the packet as
    // btsnoop stores it (with the H4 indicator for datalink 1002), their original length kept.
    void cut_records_to(size_t bytes) { cut_ = bytes; }
    // The capture starts here: the records so far are forgotten, the file header stays.
    void discard_records() {
        out_.resize(kFileHeader);
        records_ = 0;
    }
    // The next `count` records are not captured (a capture that starts inside a frame).
    void skip_records(size_t count) { skip_ = count; }

    const std::vector<uint8_t> &bytes() const { return out_; }
    // Records in the file so far: the number of the last one, as Wireshark counts from 1.
    uint64_t records() const { return records_; }
    // The same records as a pcap file: link type 201 (H4 with a direction word) for datalink
    // 1002, 254 (Linux monitor) for 2001; each keeps the bytes its btsnoop record kept, after
    // its 4-byte pseudo-header, and the original length counts that header too.
    // `without_directions` (datalink 1002): link type 187, bare H4 with no direction recorded.
    std::vector<uint8_t> pcap(bool without_directions = false) const;

  private:
    static constexpr size_t kFileHeader = 16;
    void record(uint8_t h4_type, bool received, const std::vector<uint8_t> &packet);
    void write(uint32_t flags, const std::vector<uint8_t> &body);

    uint32_t datalink_;
    size_t acl_fragment_;
    uint64_t time_us_ = 1765000000000000ull;
    uint8_t signal_ident_ = 1;
    size_t cut_ = 0, skip_ = 0;
    uint64_t records_ = 0;
    uint16_t index_ = 0;
    std::vector<uint8_t> out_;
};

} // namespace testing_aptx
