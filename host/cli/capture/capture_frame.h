// The one record that the capture layers hand up to each other, in the manner of btmon's
// l2cap_frame: where the bytes came from in the capture, and the bytes of this layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "capture/btsnoop.h"

namespace aptx_host {

// A link, as one key: its controller and its connection handle. Handles are numbered per
// controller, and a handle is given again once its link has ended.
using LinkKey = uint64_t;
inline LinkKey link_key(uint32_t controller, uint16_t handle) {
    return uint64_t(controller) << 16 | handle;
}
// Every handle of a controller: the handle part of a key that stands for all of them.
inline constexpr int kEveryHandle = -1;
// Whether `link` is among those that `controller` and `handle` (or kEveryHandle) name.
inline bool link_among(LinkKey link, uint32_t controller, int handle) {
    return link >> 16 == controller && (handle == kEveryHandle || int(link & 0xffff) == handle);
}

struct CaptureFrame {
    uint64_t record = 0;         // 1-based number of the capture record that completed it
    uint64_t offset = 0;         // that record's file offset, 0 where the format gives none
    uint64_t timestamp_us = 0;   // when it was captured, microseconds since the Unix epoch
    bool direction_known = true; // false where the capture does not record directions
    bool received = false;   // controller to host; all read as sent where directions are unknown
    uint16_t handle = 0;     // ACL connection handle, once HCI has read it
    uint32_t controller = 0; // which controller: the pcapng interface ID << 16 | the btmon index
    uint16_t cid = 0;        // L2CAP channel ID, once L2CAP has read it
    int channel = -1;        // AVDTP channel, once L2CAP has routed it
    const uint8_t *data = nullptr;
    size_t size = 0;
    bool cut = false;          // the capture kept only the start of it: the rest is not in the file
    bool cut_unmarked = false; // so cut, though its record does not say so: its ACL length does

    LinkKey link() const { return link_key(controller, handle); }
    // The same frame with this layer's bytes in place of the one below's.
    CaptureFrame with(const uint8_t *bytes, size_t n) const {
        CaptureFrame f = *this;
        f.data = bytes;
        f.size = n;
        return f;
    }
    // The direction of a packet from the other side of the link than one that went `sent_received`:
    // the opposite, or the same where the capture does not record directions.
    bool other_side(bool sent_received) const {
        return direction_known ? !sent_received : sent_received;
    }
};

inline CaptureFrame frame_of(const HciRecord &r) {
    CaptureFrame f;
    f.record = r.number;
    f.offset = r.offset;
    f.timestamp_us = r.timestamp_us;
    f.direction_known = r.direction_known;
    f.received = r.received;
    f.controller = r.interface_id << 16 | r.adapter;
    f.data = r.data;
    f.size = r.size;
    f.cut = r.original_size > r.size;
    return f;
}

} // namespace aptx_host
