// Writes btsnoop captures of A2DP links the way a controller logs them, for the capture tests:
// HCI events, ACL fragments with their boundary flags, L2CAP channels, AVDTP signalling (split
// into start, continue and end packets when longer than the signalling MTU) and media packets.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace testing_aptx {

class CaptureWriter {
  public:
    static constexpr uint32_t kH4 = 1002, kMonitor = 2001;

    explicit CaptureWriter(uint32_t datalink, size_t acl_fragment = 200);

    void local_address(const uint8_t address[6]); // Read BD_ADDR complete
    void connection_complete(uint16_t handle, const uint8_t address[6]);
    // One L2CAP frame over ACL, cut into fragments of the controller's size.
    void l2cap(uint16_t handle, bool received, uint16_t cid, const std::vector<uint8_t> &payload);
    // Connection request from one side and its successful response.
    void l2cap_connect(uint16_t handle, bool request_received, uint16_t psm, uint16_t requester_cid,
                       uint16_t responder_cid);
    void l2cap_disconnect(uint16_t handle, bool request_received, uint16_t requester_cid,
                          uint16_t responder_cid);
    // One AVDTP signalling message (message type 0 command, 2 accept).
    void avdtp(uint16_t handle, bool received, uint16_t cid, uint8_t label, uint8_t message_type,
               uint8_t signal, const std::vector<uint8_t> &payload, size_t mtu = 672);
    // An ACL record as given, for damaged captures.
    void raw_acl(bool received, const std::vector<uint8_t> &acl_packet);

    void advance(uint64_t microseconds) { time_us_ += microseconds; }
    uint64_t time_us() const { return time_us_; } // since the Unix epoch
    const std::vector<uint8_t> &bytes() const { return out_; }

  private:
    void record(uint8_t h4_type, bool received, const std::vector<uint8_t> &packet);

    uint32_t datalink_;
    size_t acl_fragment_;
    uint64_t time_us_ = 1765000000000000ull;
    uint8_t signal_ident_ = 1;
    std::vector<uint8_t> out_;
};

} // namespace testing_aptx
