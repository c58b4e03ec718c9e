#include <math.h>
#include <stdio.h>

#include <vector>

#include "commands.h"
#include "decode_session.h"
#include "plugin_loader.h"
#include "signal_synth.h"
#include "variant.h"
#include "wav_writer.h"

namespace aptx_host {
namespace {

constexpr int kRate = 48000;
constexpr double kSeconds = 4.0;
constexpr size_t kPayloadBytes = 648; // what a common phone sends for aptX HD

struct Collected {
    PcmWriter *writer;
    std::vector<std::vector<int16_t>> per_payload; // by tag: the payload's index
};

void collect(void *user, const int16_t *samples, size_t count, uint64_t tag) {
    auto *c = static_cast<Collected *>(user);
    c->writer->write(samples, count);
    if (tag < c->per_payload.size()) c->per_payload[tag].assign(samples, samples + count);
}

} // namespace

int run_demo(const Options &o) {
    const size_t frames = size_t(kSeconds * kRate);
    const std::vector<int32_t> source = make_signal(Signal::music, frames, kRate, 2024);
    const std::vector<uint8_t> groups = encode_aptx(source, true);
    const size_t payloads = (groups.size() + kPayloadBytes - 1) / kPayloadBytes;
    const size_t lost = payloads / 2;
    // The report must not mix with audio on standard output.
    FILE *report = o.output == "-" ? stderr : stdout;
    if (!o.quiet) {
        fprintf(report,
                "Encoded %.1f s of synthetic music (chords, a sweep, noise) as aptX HD at %d Hz "
                "with libfreeaptx: %zu bytes in %zu payloads of %zu bytes.\n",
                kSeconds, kRate, groups.size(), payloads, kPayloadBytes);
        fprintf(report, "Payload %zu is lost on the way, as on a noisy radio link.\n", lost);
    }

    Plugin plugin;
    if (!load_plugin_for(o, plugin)) return kExitPlugin;
    PcmWriter writer;
    Collected collected{&writer, std::vector<std::vector<int16_t>>(payloads)};
    std::string error;
    int code = kExitOk;
    SessionStats stats;
    int32_t rate = 0;
    {
        DecodeSession session(plugin, collect, &collected);
        const std::vector<uint8_t> capability = capability_for(true, kRate);
        const int32_t status = session.open(capability);
        if (status != APTX_STATUS_ACCEPTED) {
            fprintf(stderr, "aptx-decode: demo: %s\n", describe_status(status).c_str());
            unload_plugin(plugin);
            return kExitRefused;
        }
        rate = session.sample_rate();
        OutputError failure;
        if (!writer.open(o.output, std::nullopt, o.raw, uint32_t(rate), session.channels(),
                         failure)) {
            complain(failure.message);
            session.close();
            unload_plugin(plugin);
            return failure.exit_code;
        }
        for (size_t i = 0; i < payloads; ++i) {
            if (i == lost) continue;
            const size_t at = i * kPayloadBytes;
            session.decode(groups.data() + at, std::min(kPayloadBytes, groups.size() - at), i);
        }
        stats = session.stats();
        session.close();
    }
    unload_plugin(plugin);
    if (!writer.finish(error)) {
        complain(error);
        return kExitOutput;
    }

    // Signal-to-noise ratio against the source's upper 16 bits. The decoder's output is aligned
    // with its input frame for frame, less the 90 frames it withholds at the start, so payload i
    // of a clean stream delivers the source's samples from i * samples_per_payload - 180 on.
    const size_t per_payload = kPayloadBytes / aptx::group_bytes(aptx::Variant::aptx_hd) * 8;
    auto snr_over = [&](size_t from, size_t to) {
        double signal = 0, noise = 0;
        for (size_t i = from; i < to; ++i) {
            const std::vector<int16_t> &got = collected.per_payload[i];
            const size_t start = i == 0 ? 0 : i * per_payload - 180;
            if (i > 0 && got.size() != per_payload) continue;
            for (size_t k = 0; k < got.size() && start + k < source.size(); ++k) {
                const double want = double(source[start + k] >> 8);
                signal += want * want;
                noise += (want - got[k]) * (want - got[k]);
            }
        }
        return noise > 0 ? 10 * log10(signal / noise) : INFINITY;
    };
    const size_t settled = lost + 1 + size_t(0.1 * kRate * 2 / double(per_payload)) + 1;
    const double snr_before = snr_over(0, lost);
    const double snr_after = snr_over(settled, payloads - 1);
    size_t resumed = lost + 1;
    while (resumed < payloads && collected.per_payload[resumed].empty())
        ++resumed;
    if (!o.quiet) {
        fprintf(
            report,
            "The plug-in delivered %llu of the %llu samples a clean stream of the %llu payloads "
            "sent gives (%.2f%%); the audio went on in payload %zu, %s.\n",
            (unsigned long long)stats.samples, (unsigned long long)stats.expected_samples,
            (unsigned long long)stats.payloads,
            100.0 * double(stats.samples) / double(stats.expected_samples), resumed,
            resumed == lost + 1 ? "the first after the gap" : "some way after the gap");
        fprintf(report,
                "Signal-to-noise ratio against the source: %.1f dB before the loss, %.1f dB from "
                "0.1 s after it.\n",
                snr_before, snr_after);
        fprintf(report, "Wrote %s: %.2f s of %d Hz 16-bit stereo%s.\n",
                output_name(o.output).c_str(), double(writer.data_bytes()) / 4 / rate, rate,
                o.raw ? ", headerless" : "");
    }
    return code;
}

} // namespace aptx_host
