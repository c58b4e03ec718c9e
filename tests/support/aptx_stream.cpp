/*
 * Makes aptX test streams from synthetic music and decodes such streams with libfreeaptx's plain
 * decoder, as 16-bit samples to measure another result against. The three decode functions share a
 * pattern: a decoder context of their own, 24-bit output into a buffer, then append_reduced.
 * Decoder state therefore runs on from payload to payload within one call and starts afresh with
 * the next call. Encoded streams are kept in static storage, the one state that outlives a call.
 */
#include "aptx_stream.h"

#include "aptx_backend.h"

#include <math.h>

#include <map>
#include <tuple>

namespace testing_aptx {

const std::vector<uint8_t> &encoded_music(bool hd, size_t frames, uint32_t seed) {
    // A map's elements stay where they are as it grows, so each reference handed out holds.
    static std::map<std::tuple<bool, size_t, uint32_t>, std::vector<uint8_t>> made;
    // The sample rate is fixed at 44100 below, so it needs no place in the key.
    const auto key = std::make_tuple(hd, frames, seed);
    auto at = made.find(key);
    if (at == made.end())
        at = made.emplace(key, encode(make_signal(Signal::music, frames, 44100, seed), hd)).first;
    return at->second;
}

static void append_reduced(const uint8_t *pcm24, size_t bytes, std::vector<int16_t> &out) {
    // Bytes after the last whole 3-byte sample are ignored.
    for (size_t i = 0; i + 3 <= bytes; i += 3) {
        int32_t v = int32_t(pcm24[i] | pcm24[i + 1] << 8 | pcm24[i + 2] << 16);
        // Bit 23 is the sign: 0xFFFFFF becomes -1.
        if (v & 0x800000) v -= 0x1000000;
        // C++ division rounds towards zero, so a negative remainder takes one more off: -1 gives 0
        // - 1 = -1, while -256 has no remainder and stays -1.
        out.push_back(int16_t(v / 256 - (v % 256 < 0 ? 1 : 0))); // floor division by 256
    }
}

std::vector<int16_t> reference_decode(const std::vector<uint8_t> &groups, bool hd) {
    aptx_context *ctx = aptx_init(hd);
    // A group decodes to four stereo frames of 3-byte samples, 24 bytes; 660 bytes of aptX are 165
    // groups and get 3960 + 24 bytes of room.
    std::vector<uint8_t> pcm24(groups.size() / group_bytes(hd) * 24 + 24);
    size_t written = 0;
    aptx_decode(ctx, groups.data(), groups.size(), pcm24.data(), pcm24.size(), &written);
    aptx_finish(ctx);
    std::vector<int16_t> out;
    append_reduced(pcm24.data(), written, out);
    return out;
}

std::vector<std::vector<int16_t>> reference_decode_payloads(const std::vector<uint8_t> &groups,
                                                            bool hd, size_t payload_bytes,
                                                            size_t room_bytes) {
    aptx_context *ctx = aptx_init(hd);
    std::vector<uint8_t> pcm24(room_bytes);
    std::vector<std::vector<int16_t>> out;
    for (size_t at = 0; at < groups.size(); at += payload_bytes) {
        // The last payload may be short: 1000 bytes split by 660 give 660 and 340. `payload_bytes`
        // must not be 0, or `at` would stand still.
        const size_t len = groups.size() - at < payload_bytes ? groups.size() - at : payload_bytes;
        size_t written = 0;
        aptx_decode(ctx, groups.data() + at, len, pcm24.data(), pcm24.size(), &written);
        out.emplace_back();
        append_reduced(pcm24.data(), written, out.back());
    }
    aptx_finish(ctx);
    return out;
}

std::vector<std::vector<int16_t>>
reference_decode_each(const std::vector<std::vector<uint8_t>> &payloads, bool hd,
                      size_t room_bytes) {
    aptx_context *ctx = aptx_init(hd);
    std::vector<uint8_t> pcm24(room_bytes);
    std::vector<std::vector<int16_t>> out;
    for (const auto &p : payloads) {
        size_t written = 0;
        aptx_decode(ctx, p.data(), p.size(), pcm24.data(), pcm24.size(), &written);
        // An entry is added even where nothing was decoded, so that result i belongs to payload i.
        out.emplace_back();
        append_reduced(pcm24.data(), written, out.back());
    }
    aptx_finish(ctx);
    return out;
}

double snr_db(const int16_t *want, const int16_t *got, size_t samples) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double d = double(want[i]) - double(got[i]);
        signal += double(want[i]) * want[i];
        noise += d * d;
    }
    // Identical samples, or none at all, would divide by zero; 200 dB stands for a perfect match.
    if (noise == 0) return 200.0;
    return 10 * log10(signal / noise);
}

// Any rate not listed falls to 0x20 along with 44100, so byte 10 is 0x22 there and 0x12 at 48000.
std::vector<uint8_t> capability(bool hd, int rate) {
    // The frequency bits in the high nibble of byte 10, one per rate.
    const uint8_t frequency = uint8_t((rate == 48000   ? 0x10
                                       : rate == 32000 ? 0x40
                                       : rate == 16000 ? 0x80
                                                       : 0x20) |
                                      0x02);
    if (hd) {
        // The length byte counts what follows it: 13 of 15 bytes here, 9 of 11 for aptX.
        return {0x07,      0x0d, 0x00, 0xff, // media codec category, length, audio, vendor-specific
                0xd7,      0x00, 0x00, 0x00, // Qualcomm's vendor ID, little-endian
                0x24,      0x00,             // aptX HD's codec ID
                frequency, 0,    0,    0,    0}; // rate and stereo, then reserved bytes
    }
    return {0x07,     0x09, 0x00, 0xff, // media codec category, length, audio, vendor-specific
            0x4f,     0x00, 0x00, 0x00, // APT's vendor ID, little-endian
            0x01,     0x00,             // aptX's codec ID
            frequency};
}

} // namespace testing_aptx
