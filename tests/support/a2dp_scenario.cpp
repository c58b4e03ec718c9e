/*
 * Builds synthetic captures of A2DP streams for the tests, with chosen losses, pauses, pacing and
 * codec changes. A scenario encodes a test signal, sets up its link, hands the groups over one
 * payload at a time with a running packet number, and may close the link at the end. Packet times
 * come either from fixed steps of the writer's clock or from a paced clock kept for each link,
 * which must be asked in packet order because each arrival depends on the last.
 */
#include "a2dp_scenario.h"

#include "aptx_stream.h"

#include <math.h>

#include <algorithm>

namespace testing_aptx {

// Lowest byte first, the order in which HCI carries an address.
const uint8_t kPhone[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};   // 00:11:22:33:44:55
const uint8_t kHeadset[6] = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01}; // 01:02:03:04:05:06
const uint8_t kSpeaker[6] = {0x0c, 0x0b, 0x0a, 0x09, 0x08, 0x07}; // 07:08:09:0A:0B:0C

// Jitter only ever delays a packet, by a uniform share of jitter_ms, and a held packet is late by
// at least burst_ms. Arrivals stay at least 0.5 ms apart, so they never run backwards. With 15 ms
// packets and a 40 ms hold, counted from the held packet's due time, it arrives at 40, the next
// two at 40.5 and 41 instead of 15 and 30, and the one due at 45 is on time again.
uint64_t PacedClock::arrival_us(size_t n, uint64_t frame) {
    const double sent = double(frame) / p_.rate * (1 + p_.drift_ppm * 1e-6);
    double late = p_.jitter_ms * 1e-3 * (double(random_()) / 4294967296.0);
    if (p_.burst_every > 0 && n > 0 && n % p_.burst_every == 0)
        late = std::max(late, p_.burst_ms * 1e-3);
    // A held packet holds back those behind it: they follow in a bunch.
    last_ = std::max(sent + late, last_ < 0 ? 0 : last_ + 0.5e-3);
    return uint64_t(llround(last_ * 1e6));
}

// Starts at n, so packet 0 is never in the set: every_nth(50, 200) gives 50, 100 and 150. n must
// be above 0 or the loop does not end.
std::set<size_t> every_nth(size_t n, size_t packets) {
    std::set<size_t> out;
    for (size_t k = n; k < packets; k += n)
        out.insert(k);
    return out;
}

std::set<size_t> run_of(size_t from, size_t count) {
    std::set<size_t> out;
    for (size_t k = from; k < from + count; ++k)
        out.insert(k);
    return out;
}

std::vector<uint8_t> A2dpCapture::rtp_header(uint16_t seq, uint32_t ts) {
    // Version 2, payload type 96, sequence, timestamp (in audio frames), SSRC.
    return {0x80,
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

// A rate of 0 means no pacing: the writer's clock moves on 3 ms and no time is returned. Otherwise
// the link's first packet fixes the origin, 3 ms after the writer's present time, and later times
// are counted from it by audio frames.
std::optional<uint64_t> A2dpCapture::arrival(const Link &l, size_t n, Sent &sent) {
    if (l.pacing.rate == 0) {
        w_.advance(3000);
        return std::nullopt;
    }
    if (!sent.clock) {
        sent.clock.emplace(l.pacing);
        sent.first_us = w_.time_us() + 3000;
    }
    return sent.first_us + sent.clock->arrival_us(n, sent.frames);
}

void A2dpCapture::pause(const Link &l, double seconds) {
    w_.controller(l.controller);
    command(l, 10, kSuspend, {0x01 << 2});
    answer(l, 10, kSuspend, {});
    const uint64_t us = uint64_t(llround(seconds * 1e6));
    w_.advance(us);
    Sent &sent = sent_[key(l)];
    // The paced clock counts audio only and knows nothing of the pause, so its origin moves
    // instead. Before the first packet there is no origin yet, and arrival() will take it from the
    // writer's advanced time.
    if (sent.clock) sent.first_us += us;
    command(l, 11, kStart, {0x01 << 2});
    answer(l, 11, kStart, {});
    restart_.insert(key(l));
}

// Restarts are frame positions in ascending order, and each part is encoded by a call of its own.
// A part of 1000 frames before a restart is cut to 250 groups, 1500 bytes in aptX HD; the last
// part keeps its flush.
std::vector<uint8_t> encode_restarting(const std::vector<int32_t> &pcm, bool hd,
                                       const std::vector<size_t> &restarts) {
    std::vector<uint8_t> out;
    size_t from = 0;
    std::vector<size_t> ends = restarts;
    ends.push_back(pcm.size() / 2);
    for (size_t i = 0; i < ends.size(); ++i) {
        std::vector<uint8_t> part = encode(
            std::vector<int32_t>(pcm.begin() + long(2 * from), pcm.begin() + long(2 * ends[i])),
            hd);
        // A sender that stops sends no flush: a group for each 4 frames it had, up to the pause.
        if (i + 1 < ends.size()) part.resize((ends[i] - from) / 4 * (hd ? 6 : 4));
        append(out, part);
        from = ends[i];
    }
    return out;
}

A2dpCapture two_links(uint32_t datalink) {
    A2dpCapture c(datalink);
    const Link aptx{.handle = 0x0041, .lost = {10, 31, 32}, .signalling_mtu = 12};
    const Link hd{.handle = 0x0042,
                  .remote = kSpeaker,
                  .hd = true,
                  .rate = 48000,
                  .scms_t = true,
                  .lost = {20},
                  .reconfigure_to = 44100};
    c.setup(aptx);
    c.setup(hd);
    const std::vector<uint8_t> a = encode(make_signal(Signal::music, 44100, 44100, 4), false);
    const std::vector<uint8_t> h1 = encode(make_signal(Signal::chord, 24000, 48000, 5), true);
    const std::vector<uint8_t> h2 = encode(make_signal(Signal::sweep, 22050, 44100, 6), true);
    // Whole packets only: the division drops a shorter rest at the end of each signal.
    const size_t na = a.size() / 660, nh1 = h1.size() / 648, nh2 = h2.size() / 648;
    for (size_t i = 0; i < std::max(na, nh1 + nh2); ++i) {
        if (i < na)
            c.media(
                aptx, i,
                std::vector<uint8_t>(a.begin() + long(i * 660), a.begin() + long((i + 1) * 660)));
        // Must come before the first packet of h2, which is encoded from a 44100 Hz signal.
        if (i == nh1) c.reconfigure(hd, 44100);
        if (i < nh1) {
            c.media(
                hd, i,
                std::vector<uint8_t>(h1.begin() + long(i * 648), h1.begin() + long((i + 1) * 648)));
        } else if (i < nh1 + nh2) {
            // The packet number i runs on across the reconfiguration, while k starts again at the
            // head of h2.
            const size_t k = i - nh1;
            c.media(
                hd, i,
                std::vector<uint8_t>(h2.begin() + long(k * 648), h2.begin() + long((k + 1) * 648)));
        }
    }
    c.close(aptx);
    c.close(hd);
    return c;
}

A2dpCapture one_link(uint32_t datalink, bool hd, size_t packets) {
    A2dpCapture c(datalink, 100);
    // 20 groups, so 80 frames, in either codec. The aptX HD payload is longer than the 100-byte
    // fragment size given above, the aptX payload is not.
    const size_t payload = hd ? 120 : 80;
    const Link link{.hd = hd,
                    .rate = 48000,
                    .scms_t = hd,
                    .payload_bytes = payload,
                    .lost = {packets / 2},
                    .signalling_mtu = 20};
    c.setup(link);
    // A frame takes 1 byte in aptX and 1.5 in aptX HD, so as many frames as payload bytes are
    // enough for all the packets.
    const std::vector<uint8_t> groups =
        encode(make_signal(Signal::chord, packets * payload, 48000, 8), hd);
    for (size_t i = 0; i < packets && (i + 1) * payload <= groups.size(); ++i) {
        c.media(link, i,
                std::vector<uint8_t>(groups.begin() + long(i * payload),
                                     groups.begin() + long((i + 1) * payload)));
    }
    c.close(link);
    return c;
}

A2dpCapture capture_of(bool hd, const std::vector<std::vector<uint8_t>> &payloads, bool closed) {
    A2dpCapture c(CaptureWriter::kH4);
    const Link link{.handle = 0x0041, .hd = hd};
    c.setup(link);
    for (size_t i = 0; i < payloads.size(); ++i)
        c.media(link, i, payloads[i]);
    // Without the close, the capture ends with the stream still open.
    if (closed) c.close(link);
    return c;
}

A2dpCapture one_stream(uint32_t datalink, const Link &link, double seconds, size_t acl_fragment,
                       bool closed, size_t cut) {
    A2dpCapture c(datalink, acl_fragment, cut);
    c.setup(link);
    const std::vector<uint8_t> groups =
        encode(make_signal(Signal::music, size_t(seconds * link.rate), link.rate, 12), link.hd);
    const size_t n = link.payload_bytes;
    // Stops at the last full payload; groups left over are not sent.
    for (size_t i = 0; (i + 1) * n <= groups.size(); ++i)
        c.media(
            link, i,
            std::vector<uint8_t>(groups.begin() + long(i * n), groups.begin() + long((i + 1) * n)));
    if (closed) c.close(link);
    return c;
}

} // namespace testing_aptx
