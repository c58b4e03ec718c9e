// The capture reader's layers driven one at a time: records made from bytes, and a layer above
// HCI that keeps what it is handed.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "capture/btsnoop.h"
#include "capture/capture_frame.h"
#include "capture/hci_acl.h"

namespace testing_aptx {

// The L2CAP frames that HCI hands up, each as it came and its bytes kept (the frame's own point
// at HCI's buffer, which it reuses).
struct Frames : aptx_host::L2capFrames {
    std::vector<std::vector<uint8_t>> got;
    std::vector<aptx_host::CaptureFrame> at;
    void frame(const aptx_host::CaptureFrame &f) override {
        got.emplace_back(f.data, f.data + f.size);
        at.push_back(f);
    }
};

// An ACL record of `bytes`, number `number` and captured `number` milliseconds into the epoch;
// `original`: what it held before the capture cut it, where that is more.
inline aptx_host::HciRecord acl_record(const std::vector<uint8_t> &bytes, bool received = true,
                                       uint64_t number = 0, size_t original = 0) {
    aptx_host::HciRecord r;
    r.number = number;
    r.timestamp_us = 1000 * number;
    r.type = aptx_host::HciType::acl;
    r.received = received;
    r.data = bytes.data();
    r.size = bytes.size();
    r.original_size = original;
    return r;
}

} // namespace testing_aptx
