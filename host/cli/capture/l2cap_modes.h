// L2CAP's enhanced retransmission and streaming modes, as a channel's configuration sets them:
// each I-frame's control field, SDU length and FCS taken off, a retransmitted frame (its TxSeq
// seen already) dropped, and segmented SDUs put together, so that the layer above reads the
// SDUs as it reads a basic-mode channel's frames.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace aptx_host {

enum class L2capMode : uint8_t {
    basic = 0,
    retransmission = 1,
    flow_control = 2,
    enhanced_retransmission = 3,
    streaming = 4,
};

// "enhanced retransmission mode", ...; for messages.
const char *l2cap_mode_name(uint8_t mode);

// L2CAP's FCS: CRC-16 (x^16 + x^15 + x^2 + 1), least significant bit first, from 0.
uint16_t l2cap_fcs(const uint8_t *p, size_t n);

// One direction of one channel in either mode.
class ModeReceiver {
  public:
    enum class Result { sdu, nothing, bad_fcs, retransmitted, malformed };
    // One frame, its basic header included; Result::sdu with the whole SDU in `sdu`.
    Result take(const uint8_t *frame, size_t n, bool fcs, std::vector<uint8_t> &sdu);

  private:
    std::vector<uint8_t> sdu_;
    size_t sdu_length_ = 0;
    bool in_sdu_ = false;
    int next_tx_ = -1; // the TxSeq expected next, -1 before the first
};

} // namespace aptx_host
