/*
 * Strips the framing from one L2CAP frame at a time and rebuilds segmented SDUs from what is left.
 * The expected TxSeq and the partial SDU carry over between calls, so each direction of a channel
 * needs its own receiver, fed in capture order. Where there is an FCS, it is checked before the
 * control field is read, so a damaged frame leaves that state as it was.
 */
#include "capture/l2cap_modes.h"

#include "capture/le_bytes.h"

namespace aptx_host {
namespace {

constexpr size_t kBasicHeader = 4, kControl = 2, kSduLength = 2, kFcs = 2;
constexpr int kTxSeqs = 64;
// A TxSeq this close behind the expected one is a retransmission: the window holds at most 63.
constexpr int kBehind = 32;

enum Sar : uint8_t { kUnsegmented = 0, kStart = 1, kEnd = 2, kContinuation = 3 };

} // namespace

const char *l2cap_mode_name(uint8_t mode) {
    switch (mode) {
    case 0:
        return "basic mode";
    case 1:
        return "retransmission mode";
    case 2:
        return "flow control mode";
    case 3:
        return "enhanced retransmission mode";
    case 4:
        return "streaming mode";
    default:
        return "an unknown mode";
    }
}

// 0xA001 is the polynomial 0x8005 with its bits reversed, which suits the shift to the right.
uint16_t l2cap_fcs(const uint8_t *p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? uint16_t(crc >> 1 ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

ModeReceiver::Result ModeReceiver::take(const uint8_t *frame, size_t n, bool fcs,
                                        std::vector<uint8_t> &sdu) {
    if (n < kBasicHeader + kControl + (fcs ? kFcs : 0)) return Result::malformed;
    if (fcs) {
        if (l2cap_fcs(frame, n - kFcs) != le16(frame + n - kFcs)) return Result::bad_fcs;
        n -= kFcs;
    }
    const uint16_t control = le16(frame + kBasicHeader);
    if (control & 1) return Result::nothing; // an S-frame: acknowledgements, no data
    const int tx = control >> 1 & 0x3f;
    if (next_tx_ >= 0 && tx != next_tx_) {
        // Counts how far behind, modulo 64: expecting 2, TxSeq 63 gives 3, a retransmission, while
        // TxSeq 5 gives 61, so frames 2 to 4 were lost.
        if ((next_tx_ - tx + kTxSeqs) % kTxSeqs <= kBehind) return Result::retransmitted;
        in_sdu_ = false; // frames lost: the SDU they were part of is gone
    }
    next_tx_ = (tx + 1) % kTxSeqs;
    const uint8_t sar = uint8_t(control >> 14);
    size_t at = kBasicHeader + kControl;
    if (sar == kStart) {
        if (n < at + kSduLength) return Result::malformed;
        sdu_length_ = le16(frame + at);
        at += kSduLength;
        sdu_.assign(frame + at, frame + n);
        in_sdu_ = true;
        return Result::nothing;
    }
    if (sar == kUnsegmented) {
        in_sdu_ = false;
        sdu.assign(frame + at, frame + n);
        return Result::sdu;
    }
    if (!in_sdu_) return Result::nothing; // the start was lost or not captured
    sdu_.insert(sdu_.end(), frame + at, frame + n);
    // A continuation that just reaches the SDU length is refused as well, since the end fragment
    // is still to come.
    if (sar == kContinuation && sdu_.size() < sdu_length_) return Result::nothing;
    in_sdu_ = false;
    if (sar == kContinuation) return Result::malformed; // longer than its SDU length
    if (sdu_.size() != sdu_length_) return Result::malformed;
    // Swapping avoids a copy; the caller's old bytes left in sdu_ are overwritten by the next
    // start fragment.
    sdu.swap(sdu_);
    return Result::sdu;
}

} // namespace aptx_host
