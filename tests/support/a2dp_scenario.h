// A2DP sessions written as btsnoop captures: links, signalling, stream endpoints and media,
// with lost packets and reconfigurations, and what each stream should decode from. Media can be
// paced as a real sender paces it (at the audio's rate, with jitter, a drifting clock, bursts),
// and a capture can start in the middle of a stream.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "capability.h"
#include "capture/avdtp_ids.h"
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

inline constexpr int64_t kStampedZero = INT64_MIN;

// How a sender's media packets reach the capture.
struct Pacing {
    int rate = 0;           // audio frames per second; 0: not paced (packets 3 ms apart)
    double jitter_ms = 0;   // each packet captured late by a uniform amount below this
    uint32_t seed = 1;      // of that jitter
    double drift_ppm = 0;   // the sender's clock against the capture's: positive runs slow
    size_t burst_every = 0; // every Nth packet (the Nth, 2Nth...) held back by burst_ms, and
    double burst_ms = 0;    // those behind it then come in a bunch, 0.5 ms apart
};

// The capture times of a paced stream's packets, asked for one after the other.
class PacedClock {
  public:
    explicit PacedClock(const Pacing &p) : p_(p), random_(p.seed) {}
    // Microseconds from the stream's first packet to the capture of packet `n`, whose audio
    // starts `frame` frames into the stream.
    uint64_t arrival_us(size_t n, uint64_t frame);

  private:
    Pacing p_;
    std::mt19937 random_; // its raw output is the same everywhere, unlike its distributions
    double last_ = -1;
};

// Packets n, 2n, 3n... below `packets`.
std::set<size_t> every_nth(size_t n, size_t packets);

// Packets `from` to `from + count - 1`.
std::set<size_t> run_of(size_t from, size_t count);

// One A2DP link from the phone: its signalling, one stream endpoint and its media channel. Filled
// by name (`Link{.hd = true, .rate = 48000}`): what a test does not name is a plain aptX stream
// to a headset.
struct Link {
    uint16_t handle = 0x0043;
    const uint8_t *remote = kHeadset;
    bool hd = false;
    int rate = 44100;
    bool scms_t = false;
    // A packet's worth as phones fill it: 165 aptX groups, or 108 aptX HD ones.
    size_t payload_bytes = hd ? 648 : 660;
    std::set<size_t> lost = {}; // packet numbers that never made it into the capture
    int reconfigure_to = 0;     // rate after a mid-stream Reconfigure, 0 for none
    size_t signalling_mtu = 672;
    std::vector<uint8_t> codec = {}; // another codec's capability in place of aptX's
    int rtp = -1; // media with an RTP header: -1 as A2DP has it (aptX HD only), 0 never, 1 always
    // Paced media: the capture keeps the order in which packets are written, so a packet due
    // before the record written ahead of it is captured just after that record.
    Pacing pacing = {};
    // The capture starts at this media packet: nothing before it is in the file, not even the
    // signalling; and the first `capture_inside` ACL fragments of that packet are missed too
    // (fewer than it has), so that the capture starts inside an L2CAP frame.
    std::optional<size_t> capture_from = std::nullopt;
    size_t capture_inside = 0;
    std::set<size_t> twice = {}; // packet numbers captured twice, the copy right behind
    // The L2CAP connection of the media channel is in the capture (false: it was missed, while
    // the AVDTP signalling around it was not).
    bool media_connect_captured = true;
    // The same for the signalling channel: the capture began after it opened.
    bool signalling_connect_captured = true;
    // False: the capture starts after the Open, just before the media channel's connection.
    bool opening_captured = true;
    // The media channel's L2CAP mode as its configuration sets it (3 enhanced retransmission, 4
    // streaming; 0 basic), and the most bytes of a packet in one of its frames (0: any).
    uint8_t l2cap_mode = 0;
    size_t mps = 0;
    // The headset's media CID is the phone's signalling CID (each side numbers its own CIDs).
    bool shared_cid = false;
    // The capture's clock stepped by this much (back where negative) at packet n, for it and
    // every packet after it.
    std::map<size_t, int64_t> clock_steps = {};
    // Packet n stamped this much off (a stray stamp), the clock on time again after it;
    // kStampedZero: stamped 0, the Unix epoch.
    std::map<size_t, int64_t> stray_stamps = {};
    uint16_t controller = 0; // btmon's index of the phone's controller that carries the link

    uint16_t sig_phone() const { return uint16_t(0x0040 + handle); }
    uint16_t sig_remote() const { return uint16_t(0x0060 + handle); }
    uint16_t media_phone() const { return uint16_t(0x0050 + handle); }
    uint16_t media_remote() const { return shared_cid ? sig_phone() : uint16_t(0x0070 + handle); }
};

// What the capture should decode to: the payloads handed to the plug-in, per stream.
struct ExpectedStream {
    std::vector<uint8_t> capability;
    std::vector<std::vector<uint8_t>> payloads;
    size_t packets = 0;
    size_t rtp_lost = 0;
    std::vector<uint64_t> times_us = {}; // each captured packet's capture time
    std::vector<uint64_t> records = {};  // the capture record that ends each captured packet
    uint64_t lost_frames = 0;            // audio frames per channel of the packets not captured
    // Those frames by the captured packet that follows them (its index in `payloads`), where a
    // packet before them was captured: where the audio is missing.
    std::map<size_t, uint64_t> lost_before = {};
    // Payloads (indices in `payloads`) at which the sender restarted its encoder, as it does at a
    // Start after a Suspend: a fresh decoder from each.
    std::set<size_t> fresh = {};
};

// `pcm` (interleaved stereo) encoded by an encoder that starts afresh at each of `restarts`
// (frame offsets), as a sender's does at each Start after a Suspend.
std::vector<uint8_t> encode_restarting(const std::vector<int32_t> &pcm, bool hd,
                                       const std::vector<size_t> &restarts);

class A2dpCapture {
  public:
    // `cut`: every record cut to that many bytes, as CaptureWriter::cut_records_to; 0 for none.
    explicit A2dpCapture(uint32_t datalink, size_t acl_fragment = 200, size_t cut = 0)
        : w_(datalink, acl_fragment) {
        w_.cut_records_to(cut);
        w_.local_address(kPhone);
    }

    // The link, its signalling channel and a stream configured on it.
    void setup(const Link &l) {
        w_.controller(l.controller);
        w_.connection_complete(l.handle, l.remote);
        if (l.signalling_connect_captured)
            w_.l2cap_connect(l.handle, false, 0x0019, l.sig_phone(), l.sig_remote());
        configure(l);
    }

    // A stream configured, opened and started on the link's signalling channel.
    void configure(const Link &l) {
        w_.controller(l.controller);
        sent_.erase(key(l)); // a new stream: its sender's clock and RTP start anew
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
        if (!l.opening_captured) w_.discard_records();
        if (l.media_connect_captured)
            w_.l2cap_connect(l.handle, false, 0x0019, l.media_phone(), l.media_remote());
        if (l.l2cap_mode != 0) { // each side asks for the mode, for what it sends
            w_.l2cap_configure(l.handle, false, l.media_remote(), l.l2cap_mode, true);
            w_.l2cap_configure(l.handle, true, l.media_phone(), l.l2cap_mode, true);
        }
        command(l, 5, kStart, {0x01 << 2});
        answer(l, 5, kStart, {});
        expected.push_back({cap, {}, 0, 0});
        current_[key(l)] = expected.size() - 1;
    }

    void reconfigure(const Link &l, int rate) {
        w_.controller(l.controller);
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
        current_[key(l)] = expected.size() - 1;
    }

    // Media packet number `n` of the link's stream, unless it is lost.
    void media(const Link &l, size_t n, const std::vector<uint8_t> &groups) {
        w_.controller(l.controller);
        ExpectedStream &e = expected[current_[key(l)]];
        Sent &sent = sent_[key(l)];
        if (l.capture_from == n) {
            w_.discard_records();
            w_.skip_records(l.capture_inside);
            e = {e.capability, {}, 0, 0, {}, {}, 0};
        }
        const bool rtp = l.rtp < 0 ? l.hd : l.rtp == 1;
        std::vector<uint8_t> packet;
        if (rtp) append(packet, rtp_header(uint16_t(n + 1000), uint32_t(sent.frames)));
        if (l.scms_t) packet.push_back(0x00); // content protection header
        append(packet, groups);
        const uint64_t frames = groups.size() / (l.hd ? 6 : 4) * 4;
        const std::optional<uint64_t> at = arrival(l, n, sent);
        sent.frames += frames;
        if (l.lost.count(n) || (l.capture_from && n < *l.capture_from)) {
            if (rtp && e.packets > 0) ++e.rtp_lost;
            if (e.packets > 0) {
                e.lost_frames += frames;
                e.lost_before[e.payloads.size()] += frames;
            }
            return;
        }
        const auto step = l.clock_steps.find(n);
        const bool stepped = step != l.clock_steps.end();
        if (stepped) sent.step_us += step->second;
        if (at) {
            // In capture order, but at a step of the clock, back too.
            const uint64_t due = *at + uint64_t(sent.step_us);
            w_.at(stepped ? due : std::max(w_.time_us(), due));
        } else if (stepped) {
            w_.at(w_.time_us() + uint64_t(step->second));
        }
        const uint64_t on_time = w_.time_us();
        const auto stray = l.stray_stamps.find(n);
        if (stray != l.stray_stamps.end())
            w_.at(stray->second == kStampedZero ? 0 : on_time + uint64_t(stray->second));
        const uint64_t captured = w_.time_us();
        uint8_t &tx = tx_seq_[key(l)];
        const uint8_t first_tx = tx;
        send(l, packet, tx);
        if (stray != l.stray_stamps.end()) w_.at(on_time + 50);
        if (l.capture_from == n && l.capture_inside > 0) return; // its start missed: no audio
        if (restart_.erase(key(l)) != 0) e.fresh.insert(e.payloads.size());
        e.times_us.push_back(captured);
        e.records.push_back(w_.records());
        ++e.packets;
        e.payloads.push_back(groups);
        if (l.twice.count(n)) {       // a second copy in the capture: counted, but not audio again
            uint8_t again = first_tx; // in ERTM a retransmission, its TxSeq the same
            send(l, packet, again);
            ++e.packets;
        }
    }

    // An AVDTP Suspend, `seconds` with no media, and a Start: the sender's clock goes on where it
    // stopped, so its packets come that much later, and its encoder starts afresh (the media
    // given after it must be so encoded, as encode_restarting does).
    void pause(const Link &l, double seconds);

    // The link drops: Disconnection Complete alone, no AVDTP or L2CAP goodbye.
    void drop(const Link &l) {
        w_.controller(l.controller);
        w_.disconnection_complete(l.handle);
    }

    // The stream closed and its media channel with it; the signalling stays for the next.
    void close_stream(const Link &l) {
        w_.controller(l.controller);
        command(l, 9, kClose, {0x01 << 2});
        answer(l, 9, kClose, {});
        w_.l2cap_disconnect(l.handle, false, l.media_phone(), l.media_remote());
    }

    void close(const Link &l) {
        close_stream(l);
        w_.l2cap_disconnect(l.handle, false, l.sig_phone(), l.sig_remote());
    }

    CaptureWriter &writer() { return w_; }
    const CaptureWriter &writer() const { return w_; }
    std::vector<ExpectedStream> expected;

  private:
    void command(const Link &l, uint8_t label, uint8_t signal, const std::vector<uint8_t> &p,
                 size_t mtu = 672) {
        w_.controller(l.controller);
        w_.avdtp(l.handle, false, l.sig_remote(), label, kCommand, signal, p, mtu);
    }
    void answer(const Link &l, uint8_t label, uint8_t signal, const std::vector<uint8_t> &p,
                size_t mtu = 672) {
        w_.controller(l.controller);
        w_.avdtp(l.handle, true, l.sig_phone(), label, kAccept, signal, p, mtu);
    }

    // What a link has sent so far, for its RTP timestamps and its pacing.
    struct Sent {
        uint64_t frames = 0;
        uint64_t first_us = 0;
        std::optional<PacedClock> clock;
        int64_t step_us = 0; // the capture clock's steps so far
    };
    static std::vector<uint8_t> rtp_header(uint16_t seq, uint32_t timestamp);
    // When packet `n` is captured if it is: paced, or 3 ms after the record before (then none).
    std::optional<uint64_t> arrival(const Link &l, size_t n, Sent &sent);

    CaptureWriter w_;
    static uint32_t key(const Link &l) { return uint32_t(l.controller) << 16 | l.handle; }
    void send(const Link &l, const std::vector<uint8_t> &packet, uint8_t &tx) {
        if (l.l2cap_mode == 0) return w_.l2cap(l.handle, false, l.media_remote(), packet);
        w_.l2cap_sdu(l.handle, false, l.media_remote(), packet, tx, l.mps, true);
    }
    std::map<uint32_t, uint8_t> tx_seq_; // the media channel's next TxSeq, in ERTM
    std::map<uint32_t, size_t> current_; // by key()
    std::map<uint32_t, Sent> sent_;
    std::set<uint32_t> restart_; // links whose next media packet comes from a fresh encoder
};

// Two links at once: aptX to a headset with lost packets and fragmented signalling, aptX HD to a
// speaker with RTP, SCMS-T and a Reconfigure from 48 kHz to 44.1 kHz halfway through.
A2dpCapture two_links(uint32_t datalink);

// One short link: the whole signalling and `packets` media packets of aptX or aptX HD.
A2dpCapture one_link(uint32_t datalink, bool hd, size_t packets);

// One aptX or aptX HD stream at 44.1 kHz whose media packets carry `payloads`, and nothing else;
// closed at the end where `closed`.
A2dpCapture capture_of(bool hd, const std::vector<std::vector<uint8_t>> &payloads,
                       bool closed = true);

// `seconds` of music over `link` as it describes it (pacing, losses, where the capture starts),
// in ACL fragments of `acl_fragment` bytes, the stream closed at the end where `closed`. Records
// from the first are cut to `cut` bytes where that is not 0.
A2dpCapture one_stream(uint32_t datalink, const Link &link, double seconds,
                       size_t acl_fragment = 1021, bool closed = true, size_t cut = 0);

} // namespace testing_aptx
