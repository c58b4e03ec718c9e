#include "aptx_stream.h"

#include "aptx_backend.h"

#include <math.h>

namespace testing_aptx {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Small deterministic generator so that every run sees the same noise.
struct Lcg {
    uint32_t state;
    double next() { // in [-1, 1)
        state = state * 1664525u + 1013904223u;
        return double(int32_t(state)) / 2147483648.0;
    }
};

int32_t to24(double v) {
    const double scaled = v * 8388607.0;
    if (scaled > 8388607.0) return 8388607;
    if (scaled < -8388608.0) return -8388608;
    return int32_t(lrint(scaled));
}

} // namespace

std::vector<int32_t> make_signal(Signal kind, size_t frames, int rate, uint32_t seed) {
    std::vector<int32_t> pcm(2 * frames);
    Lcg noise{seed};
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double left = 0, right = 0;
        switch (kind) {
        case Signal::chord:
            left = 0.3 * sin(2 * kPi * 261.63 * t) + 0.2 * sin(2 * kPi * 329.63 * t);
            right = 0.3 * sin(2 * kPi * 392.0 * t) + 0.2 * sin(2 * kPi * 523.25 * t);
            break;
        case Signal::sweep: { // 50 Hz to 15 kHz, exponential, over the whole signal
            const double span = double(frames) / rate;
            const double k = log(15000.0 / 50.0) / span;
            const double phase = 2 * kPi * 50.0 * (exp(k * t) - 1) / k;
            left = 0.5 * sin(phase);
            right = 0.5 * cos(phase);
            break;
        }
        case Signal::noise:
            left = 0.4 * noise.next();
            right = 0.4 * noise.next();
            break;
        case Signal::music: {
            const double beat = fmod(t, 0.5) / 0.5;
            const double env = exp(-4 * beat);
            left = env * (0.25 * sin(2 * kPi * 220 * t) + 0.15 * sin(2 * kPi * 277.18 * t)) +
                   0.05 * noise.next();
            right = env * (0.25 * sin(2 * kPi * 329.63 * t) + 0.15 * sin(2 * kPi * 440 * t)) +
                    0.05 * noise.next();
            break;
        }
        }
        pcm[2 * i] = to24(left);
        pcm[2 * i + 1] = to24(right);
    }
    return pcm;
}

std::vector<uint8_t> encode(const std::vector<int32_t> &pcm, bool hd) {
    std::vector<uint8_t> packed(3 * pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        const uint32_t v = uint32_t(pcm[i]);
        packed[3 * i] = uint8_t(v);
        packed[3 * i + 1] = uint8_t(v >> 8);
        packed[3 * i + 2] = uint8_t(v >> 16);
    }
    aptx_context *ctx = aptx_init(hd);
    const size_t groups = pcm.size() / 8 + 32;
    std::vector<uint8_t> out(groups * group_bytes(hd));
    size_t written = 0;
    aptx_encode(ctx, packed.data(), packed.size(), out.data(), out.size(), &written);
    size_t tail = 0;
    aptx_encode_finish(ctx, out.data() + written, out.size() - written, &tail);
    aptx_finish(ctx);
    out.resize(written + tail);
    return out;
}

static void append_reduced(const uint8_t *pcm24, size_t bytes, std::vector<int16_t> &out) {
    for (size_t i = 0; i + 3 <= bytes; i += 3) {
        int32_t v = int32_t(pcm24[i] | pcm24[i + 1] << 8 | pcm24[i + 2] << 16);
        if (v & 0x800000) v -= 0x1000000;
        out.push_back(int16_t(v / 256 - (v % 256 < 0 ? 1 : 0))); // floor division by 256
    }
}

std::vector<int16_t> reference_decode(const std::vector<uint8_t> &groups, bool hd) {
    aptx_context *ctx = aptx_init(hd);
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
        const size_t len = groups.size() - at < payload_bytes ? groups.size() - at : payload_bytes;
        size_t written = 0;
        aptx_decode(ctx, groups.data() + at, len, pcm24.data(), pcm24.size(), &written);
        out.emplace_back();
        append_reduced(pcm24.data(), written, out.back());
    }
    aptx_finish(ctx);
    return out;
}

std::vector<uint8_t> capability(bool hd, uint8_t frequency_byte) {
    if (hd) return {0x07, 0x0d, 0x00, 0xff, 0xd7, 0x00, 0x00, 0x00, 0x24, 0x00, frequency_byte,
                    0x00, 0x00, 0x00, 0x00};
    return {0x07, 0x09, 0x00, 0xff, 0x4f, 0x00, 0x00, 0x00, 0x01, 0x00, frequency_byte};
}

double snr_db(const int16_t *want, const int16_t *got, size_t samples) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double d = double(want[i]) - double(got[i]);
        signal += double(want[i]) * want[i];
        noise += d * d;
    }
    if (noise == 0) return 200.0;
    return 10 * log10(signal / noise);
}

} // namespace testing_aptx
