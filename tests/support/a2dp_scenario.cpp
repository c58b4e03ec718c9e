#include "a2dp_scenario.h"

#include "aptx_stream.h"

namespace testing_aptx {

const uint8_t kPhone[6] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};   // 00:11:22:33:44:55
const uint8_t kHeadset[6] = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01}; // 01:02:03:04:05:06
const uint8_t kSpeaker[6] = {0x0c, 0x0b, 0x0a, 0x09, 0x08, 0x07}; // 07:08:09:0A:0B:0C

A2dpCapture two_links(uint32_t datalink) {
    A2dpCapture c(datalink);
    const Link aptx{0x0041, kHeadset, false, 44100, false, 660, {10, 31, 32}, 0, 12};
    const Link hd{0x0042, kSpeaker, true, 48000, true, 648, {20}, 44100};
    c.setup(aptx);
    c.setup(hd);
    const std::vector<uint8_t> a = encode(make_signal(Signal::music, 44100, 44100, 4), false);
    const std::vector<uint8_t> h1 = encode(make_signal(Signal::chord, 24000, 48000, 5), true);
    const std::vector<uint8_t> h2 = encode(make_signal(Signal::sweep, 22050, 44100, 6), true);
    const size_t na = a.size() / 660, nh1 = h1.size() / 648, nh2 = h2.size() / 648;
    for (size_t i = 0; i < std::max(na, nh1 + nh2); ++i) {
        if (i < na)
            c.media(
                aptx, i,
                std::vector<uint8_t>(a.begin() + long(i * 660), a.begin() + long((i + 1) * 660)));
        if (i == nh1) c.reconfigure(hd, 44100);
        if (i < nh1) {
            c.media(
                hd, i,
                std::vector<uint8_t>(h1.begin() + long(i * 648), h1.begin() + long((i + 1) * 648)));
        } else if (i < nh1 + nh2) {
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
    const size_t payload = hd ? 120 : 80;
    const Link link{0x0043, kHeadset, hd, 48000, hd, payload, {packets / 2}, 0, 20};
    c.setup(link);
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

} // namespace testing_aptx
