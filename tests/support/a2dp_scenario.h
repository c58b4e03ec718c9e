// A2DP sessions written as btsnoop captures: links, signalling, stream endpoints and media,
// with lost packets and reconfigurations, and what each stream should decode from.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <set>
#include <vector>

#include "avdtp_ids.h"
#include "capability.h"
#include "capture_writer.h"

namespace testing_aptx {

extern const uint8_t kPhone[6], kHeadset[6], kSpeaker[6];

using namespace aptx_host::avdtp;

// Byte by byte: GCC 12 mistakes vector::insert into a short vector for an overflow.
inline void append(std::vector<uint8_t> &to, const std::vector<uint8_t> &from) {
    to.reserve(to.size() + from.size());
    for (uint8_t b : from)
        to.push_back(b);
}

// One A2DP link from the phone: its signalling, one stream endpoint and its media channel.
struct Link {
    uint16_t handle;
    const uint8_t *remote;
    bool hd;
    int rate;
    bool scms_t;
    size_t payload_bytes;
    std::set<size_t> lost;  // packet numbers that never made it into the capture
    int reconfigure_to = 0; // rate after a mid-stream Reconfigure, 0 for none
    size_t signalling_mtu = 672;
    std::vector<uint8_t> codec = {}; // another codec's capability in place of aptX's
    int rtp = -1; // media with an RTP header: -1 as A2DP has it (aptX HD only), 0 never, 1 always

    uint16_t sig_phone() const { return uint16_t(0x0040 + handle); }
    uint16_t sig_remote() const { return uint16_t(0x0060 + handle); }
    uint16_t media_phone() const { return uint16_t(0x0050 + handle); }
    uint16_t media_remote() const { return uint16_t(0x0070 + handle); }
};

// What the capture should decode to: the payloads handed to the plug-in, per stream.
struct ExpectedStream {
    std::vector<uint8_t> capability;
    std::vector<std::vector<uint8_t>> payloads;
    size_t packets = 0;
    size_t rtp_lost = 0;
};

class A2dpCapture {
  public:
    explicit A2dpCapture(uint32_t datalink, size_t acl_fragment = 200)
        : w_(datalink, acl_fragment) {
        w_.local_address(kPhone);
    }

    void setup(const Link &l) {
        w_.connection_complete(l.handle, l.remote);
        w_.l2cap_connect(l.handle, false, 0x0019, l.sig_phone(), l.sig_remote());
        command(l, 1, kDiscover, {});
        answer(l, 1, kDiscover, {0x01 << 2, 0x08}); // SEID 1, audio sink
        const std::vector<uint8_t> cap =
            l.codec.empty() ? aptx_host::capability_for(l.hd, l.rate) : l.codec;
        command(l, 2, kGetCapabilities, {0x01 << 2});
        std::vector<uint8_t> caps = {0x01, 0x00};             // media transport
        if (l.scms_t) append(caps, {0x04, 0x02, 0x02, 0x00}); // content protection: SCMS-T
        append(caps, cap);
        answer(l, 2, kGetCapabilities, caps, l.signalling_mtu);
        std::vector<uint8_t> set = {0x01 << 2, 0x02 << 2};
        append(set, caps);
        command(l, 3, kSetConfiguration, set);
        answer(l, 3, kSetConfiguration, {});
        command(l, 4, kOpen, {0x01 << 2});
        answer(l, 4, kOpen, {});
        w_.l2cap_connect(l.handle, false, 0x0019, l.media_phone(), l.media_remote());
        command(l, 5, kStart, {0x01 << 2});
        answer(l, 5, kStart, {});
        expected.push_back({cap, {}, 0, 0});
        current_[l.handle] = expected.size() - 1;
    }

    void reconfigure(const Link &l, int rate) {
        command(l, 6, kSuspend, {0x01 << 2});
        answer(l, 6, kSuspend, {});
        const std::vector<uint8_t> cap = aptx_host::capability_for(l.hd, rate);
        std::vector<uint8_t> re = {0x01 << 2}; // ACP SEID, then the new codec capability
        append(re, cap);
        command(l, 7, kReconfigure, re);
        answer(l, 7, kReconfigure, {});
        command(l, 8, kStart, {0x01 << 2});
        answer(l, 8, kStart, {});
        expected.push_back({cap, {}, 0, 0});
        current_[l.handle] = expected.size() - 1;
    }

    // Media packet number `n` of the link's stream, unless it is lost.
    void media(const Link &l, size_t n, const std::vector<uint8_t> &groups) {
        ExpectedStream &e = expected[current_[l.handle]];
        std::vector<uint8_t> packet;
        const bool rtp = l.rtp < 0 ? l.hd : l.rtp == 1;
        if (rtp) { // RTP: version 2, payload type 96, sequence, timestamp, SSRC
            const uint16_t seq = uint16_t(n + 1000);
            const uint32_t ts = uint32_t(n * 256);
            packet = {0x80,
                      0x60,
                      uint8_t(seq >> 8),
                      uint8_t(seq),
                      uint8_t(ts >> 24),
                      uint8_t(ts >> 16),
                      uint8_t(ts >> 8),
                      uint8_t(ts),
                      0x12,
                      0x34,
                      0x56,
                      0x78};
        }
        if (l.scms_t) packet.push_back(0x00); // content protection header
        append(packet, groups);
        w_.advance(3000);
        if (l.lost.count(n)) {
            if (rtp && e.packets > 0) ++e.rtp_lost;
            return;
        }
        w_.l2cap(l.handle, false, l.media_remote(), packet);
        ++e.packets;
        e.payloads.push_back(groups);
    }

    void close(const Link &l) {
        command(l, 9, kClose, {0x01 << 2});
        answer(l, 9, kClose, {});
        w_.l2cap_disconnect(l.handle, false, l.media_phone(), l.media_remote());
        w_.l2cap_disconnect(l.handle, false, l.sig_phone(), l.sig_remote());
    }

    CaptureWriter &writer() { return w_; }
    std::vector<ExpectedStream> expected;

  private:
    void command(const Link &l, uint8_t label, uint8_t signal, const std::vector<uint8_t> &p,
                 size_t mtu = 672) {
        w_.avdtp(l.handle, false, l.sig_remote(), label, kCommand, signal, p, mtu);
    }
    void answer(const Link &l, uint8_t label, uint8_t signal, const std::vector<uint8_t> &p,
                size_t mtu = 672) {
        w_.avdtp(l.handle, true, l.sig_phone(), label, kAccept, signal, p, mtu);
    }

    CaptureWriter w_;
    std::map<uint16_t, size_t> current_;
};

// Two links at once: aptX to a headset with lost packets and fragmented signalling, aptX HD to a
// speaker with RTP, SCMS-T and a Reconfigure from 48 kHz to 44.1 kHz halfway through.
A2dpCapture two_links(uint32_t datalink);

// One short link: the whole signalling and `packets` media packets of aptX or aptX HD.
A2dpCapture one_link(uint32_t datalink, bool hd, size_t packets);

} // namespace testing_aptx
