/*
 * Makes deterministic stereo test signals and encodes them to aptX or aptX HD. make_signal
 * computes each frame in floating point from its time, then to24 turns it into 24-bit integers,
 * left before right. encode_aptx takes that layout, packs it to three bytes a sample and runs it
 * through an encoder context that lives only for the call. The noise state is local as well, so
 * equal arguments repeat the same signal.
 */
#include "signal_synth.h"

#include <math.h>

// The encoder of whichever decoder library the build found; neither header declares C linkage.
#if defined(APTX_USE_OPENAPTX)
extern "C" {
#include <openaptx.h>
}
#else
extern "C" {
#include <freeaptx.h>
}
#endif

#include "variant.h"

namespace aptx_host {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The state wraps modulo 2^32; reading it as signed and dividing by 2^31 gives the range. Seed 1
// yields about 0.473 first.
struct Lcg { // deterministic noise in [-1, 1)
    uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return double(int32_t(state)) / 2147483648.0;
    }
};

// Clamps before rounding, so that lrint only sees values that fit: 2.0 becomes 8388607.
int32_t to24(double v) {
    const double scaled = v * 8388607.0;
    if (scaled > 8388607.0) return 8388607;
    if (scaled < -8388608.0) return -8388608;
    return int32_t(lrint(scaled));
}

// The three amplitudes add up to 0.45, which leaves headroom for what the music signal mixes in.
double chord(double t, const double (&hz)[3]) {
    return 0.2 * sin(2 * kPi * hz[0] * t) + 0.15 * sin(2 * kPi * hz[1] * t) +
           0.1 * sin(2 * kPi * hz[2] * t);
}

} // namespace

std::vector<int32_t> make_signal(Signal kind, size_t frames, int rate, uint32_t seed) {
    std::vector<int32_t> pcm(2 * frames);
    Lcg noise{seed};
    const double span = double(frames) / rate;
    // C major, A minor, F major, G major: one chord every half second.
    static const double kChords[4][3] = {{261.63, 329.63, 392.00},
                                         {220.00, 261.63, 329.63},
                                         {174.61, 220.00, 261.63},
                                         {196.00, 246.94, 293.66}};
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double left = 0, right = 0;
        switch (kind) {
        case Signal::chord:
            left = chord(t, kChords[0]);
            right = chord(t, kChords[3]);
            break;
        case Signal::sweep: { // 50 Hz to 15 kHz, exponential, over the whole signal
            // The frequency is 50 * exp(k * t), so k = ln(300) / span makes it reach 15 kHz at the
            // end. The phase is the integral of that frequency; multiplying the current frequency
            // by t instead would overshoot the range.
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
        case Signal::music: { // chords with a decaying envelope, a sweep and a little noise
            const double beat = fmod(t, 0.5) / 0.5;
            const double env = exp(-3 * beat);
            // At t = 1.3 s the index is 2 (F major), beat is 0.6 and the envelope has fallen to
            // about 0.17.
            const auto &c = kChords[size_t(t / 0.5) % 4];
            const double k = log(8000.0 / 100.0) / (span > 0 ? span : 1);
            const double sweep = 0.08 * sin(2 * kPi * 100.0 * (exp(k * t) - 1) / k);
            left = env * chord(t, c) + sweep + 0.03 * noise.next();
            // The right channel is tuned 0.2% higher and carries the sweep inverted, so the two
            // channels differ.
            right = env * chord(t * 1.002, c) - sweep + 0.03 * noise.next();
            break;
        }
        }
        pcm[2 * i] = to24(left);
        pcm[2 * i + 1] = to24(right);
    }
    return pcm;
}

std::vector<uint8_t> encode_aptx(const std::vector<int32_t> &pcm, bool hd) {
    std::vector<uint8_t> packed(3 * pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        // The unsigned conversion keeps the two's complement bits, so -2 is packed low byte first
        // as FE FF FF.
        const uint32_t v = uint32_t(pcm[i]);
        packed[3 * i] = uint8_t(v);
        packed[3 * i + 1] = uint8_t(v >> 8);
        packed[3 * i + 2] = uint8_t(v >> 16);
    }
    aptx_context *ctx = aptx_init(hd);
    if (ctx == nullptr) return {};
    // One codeword group covers four stereo frames, that is 8 values; the 32 extra groups leave
    // room for what the final flush adds.
    std::vector<uint8_t> out((pcm.size() / 8 + 32) * aptx::group_bytes(aptx::variant_of(hd)));
    size_t written = 0;
    aptx_encode(ctx, packed.data(), packed.size(), out.data(), out.size(), &written);
    size_t tail = 0;
    // The flush writes straight after the encoded groups, and the buffer is then cut to the sum of
    // both lengths.
    aptx_encode_finish(ctx, out.data() + written, out.size() - written, &tail);
    aptx_finish(ctx);
    out.resize(written + tail);
    return out;
}

} // namespace aptx_host
