/*
 * Builds four seconds of synthetic music, encodes it as aptX HD, decodes it with one payload left
 * out and reports how the plug-in recovered. run_demo feeds the payloads to a StreamDecoder with
 * their index as tag, and the output's tap files the returned samples under that tag.
 * tell_recovery then compares them with the source, which works because a payload's place in the
 * source follows from its index.
 */
#include "decode/demo.h"

#include <math.h>
#include <stdio.h>

#include <vector>

#include "capability.h"
#include "decode/stream_decoder.h"
#include "messages.h"
#include "paths.h"
#include "signal_synth.h"
#include "variant.h"

namespace aptx_host {
namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 4.0;
constexpr size_t kPayloadBytes = 648; // what a common phone sends for aptX HD
// Interleaved stereo samples that a payload of the sample decodes to.
constexpr size_t kSamplesPerPayload =
    kPayloadBytes / aptx::group_bytes(aptx::Variant::aptx_hd) * aptx::kFramesPerGroup * 2;

struct Sample {
    std::vector<int32_t> source;
    std::vector<uint8_t> groups;
    size_t payloads = 0, lost = 0;
};

Sample make_sample() {
    Sample s;
    s.source = make_signal(Signal::music, size_t(kSeconds * kRate), kRate, 2024);
    s.groups = encode_aptx(s.source, true);
    // Rounded up, so that a partial last payload counts: 649 bytes make 2 payloads.
    s.payloads = (s.groups.size() + kPayloadBytes - 1) / kPayloadBytes;
    s.lost = s.payloads / 2;
    return s;
}

// Signal-to-noise ratio against the source's upper 16 bits over payloads [from, to). The
// decoder's output is aligned with its input frame for frame, less the 90 frames it withholds at
// the start, so payload i of a clean stream delivers the source's samples from
// i * samples_per_payload - 180 on.
double snr_over(const Sample &s, const std::vector<std::vector<int16_t>> &got, size_t from,
                size_t to) {
    const size_t per_payload = kSamplesPerPayload;
    double signal = 0, noise = 0;
    for (size_t i = from; i < to; ++i) {
        // Payload 0 delivers 180 samples less than a full one. With 864 samples to a payload it
        // covers source samples 0 to 683, and payload 1 starts at 864 - 180 = 684.
        const size_t start = i == 0 ? 0 : i * per_payload - 180;
        // A payload of another length cannot be matched to the source by position, so it stays out
        // of both sums. The lost payload and those cut short by resynchronisation drop out here.
        if (i > 0 && got[i].size() != per_payload) continue;
        for (size_t k = 0; k < got[i].size() && start + k < s.source.size(); ++k) {
            const double want = double(s.source[start + k] >> 8);
            signal += want * want;
            noise += (want - got[i][k]) * (want - got[i][k]);
        }
    }
    // Infinity is also the result when no payload was compared, as both sums are then zero.
    return noise > 0 ? 10 * log10(signal / noise) : INFINITY;
}

void tell_recovery(FILE *out, const Sample &s, const std::vector<std::vector<int16_t>> &got,
                   const SessionStats &stats) {
    const size_t per_payload = kSamplesPerPayload;
    // A tenth of a second is 9,600 samples, or 11.1 payloads of 864. Cut to 11 and rounded up by
    // the last 1, it puts the start 12 payloads after the first one that follows the gap.
    const size_t settled = s.lost + 1 + size_t(0.1 * kRate * 2 / double(per_payload)) + 1;
    size_t resumed = s.lost + 1;
    // A payload that brought no audio has an empty entry. If nothing came after the gap, resumed
    // ends at s.payloads.
    while (resumed < s.payloads && got[resumed].empty())
        ++resumed;
    fprintf(out,
            "The plug-in delivered %llu of the %llu samples a clean stream of the %llu payloads "
            "sent gives (%.2f%%); the audio went on in payload %zu, %s.\n",
            (unsigned long long)stats.samples, (unsigned long long)stats.expected_samples,
            (unsigned long long)stats.payloads,
            100.0 * double(stats.samples) / double(stats.expected_samples), resumed,
            resumed == s.lost + 1 ? "the first after the gap" : "some way after the gap");
    // The last payload is left out of the second ratio, since it may be partial.
    fprintf(out,
            "Signal-to-noise ratio against the source: %.1f dB before the loss, %.1f dB from "
            "0.1 s after it.\n",
            snr_over(s, got, 0, s.lost), snr_over(s, got, settled, s.payloads - 1));
}

} // namespace

int run_demo(const Options &o) {
    const Sample s = make_sample();
    // The report must not mix with audio on standard output.
    FILE *out = o.output == "-" ? stderr : stdout;
    if (!o.quiet) {
        fprintf(out,
                "Encoded %.1f s of synthetic music (chords, a sweep, noise) as aptX HD at %d Hz "
                "with libfreeaptx: %zu bytes in %zu payloads of %zu bytes.\n",
                kSeconds, kRate, s.groups.size(), s.payloads, kPayloadBytes);
        fprintf(out, "Payload %zu is lost on the way, as on a noisy radio link.\n", s.lost);
    }
    std::vector<std::vector<int16_t>> got(s.payloads); // by tag: the payload's index
    OutputSpec output;
    output.path = [&o](int32_t) { return o.output; };
    output.raw = o.raw;
    output.tap = [&got](const int16_t *samples, size_t count, uint64_t tag) {
        // The bound keeps a tag outside the range of payloads from writing past the vector.
        if (tag < got.size()) got[tag].assign(samples, samples + count);
    };
    StreamDecoder unit;
    Failure failure;
    StreamSpec demo;
    demo.plugin = o.plugin;
    demo.name = "demo";
    demo.format = {aptx::Variant::aptx_hd, kRate, RateFrom::option};
    if (!unit.open(demo, output, failure)) {
        if (failure.exit_code == kExitRefused) failure.message = "demo: " + failure.message;
        return report(failure);
    }
    for (size_t i = 0; i < s.payloads; ++i) {
        // The payload is never sent, yet the index moves on, so later tags still match their place
        // in the source.
        if (i == s.lost) continue;
        const size_t at = i * kPayloadBytes;
        // The last payload takes just the bytes that are left.
        unit.decode(s.groups.data() + at, std::min(kPayloadBytes, s.groups.size() - at), i);
    }
    const DecodeResult r = unit.finish();
    if (r.failure.exit_code != kExitOk) return report(r.failure);
    if (o.quiet) return kExitOk;
    tell_recovery(out, s, got, r.stats);
    fprintf(out, "Wrote %s: %.2f s of %d Hz 16-bit stereo%s.\n", output_name(o.output).c_str(),
            double(r.stats.samples) / 2 / r.rate, r.rate, o.raw ? ", headerless" : "");
    return kExitOk;
}

} // namespace aptx_host
