/*
 * Decodes one aptX or aptX HD input through the plug-in to a file or standard output, with an
 * optional plot, and turns the outcome into an exit code. The input's head is tested against the
 * parity cycle and the output choices are checked before the plug-in is loaded. Input then goes
 * payload by payload to a DecodeSession, whose samples come back through write_audio into the
 * writer and plot held by Sinks. Afterwards the session's counts decide whether the audio is kept
 * and which losses are reported.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "commands.h"
#include "decode_session.h"
#include "input_kind.h"
#include "input_source.h"
#include "plugin_loader.h"
#include "progress.h"
#include "signal_synth.h"
#include "stream_plot.h"
#include "variant.h"
#include "wav_writer.h"

namespace aptx_host {
namespace {

// A run that delivers less than this share of what its input implies fails: the input is then
// mostly not the stream it was taken for, or damaged beyond use.
constexpr double kMinDeliveredShare = 0.5;

// write_audio reaches this through its void pointer, so it must outlive the session. rate is set
// once the session is open and before the first decode, because write_audio divides by it when
// there is a plot.
struct Sinks {
    PcmWriter writer;
    std::unique_ptr<StreamPlot> plot; // with --plot
    double audio_seconds = 0;         // of what was delivered so far
    int32_t rate = 0;
};

void write_audio(void *user, const int16_t *samples, size_t count, uint64_t) {
    auto *sinks = static_cast<Sinks *>(user);
    sinks->writer.write(samples, count);
    if (sinks->plot == nullptr) return;
    sinks->plot->audio(samples, count, sinks->audio_seconds);
    // count covers both channels: 960 samples are 480 frames, or 0.01 s at 48,000 Hz. The sum
    // moves on after the plot took the block, so a block is placed at its own start.
    sinks->audio_seconds += double(count / 2) / sinks->rate;
}

// Beside the audio, or beside the input when the audio goes to standard output.
std::string plot_path(const Options &o) {
    // Both cannot be "-" here: decode_file refuses a plot in that case before it gets this far.
    return replace_extension(o.output != "-" ? o.output : o.input, ".svg");
}

std::string other_variant_hint(const Options &o) {
    if (o.config_given) return std::string("try a --config for ") + variant_name(!o.hd);
    return o.hd ? "try without --hd" : "try --hd";
}

// The input's first groups must keep to the parity cycle of the variant they are taken for.
bool keeps_the_cycle(const Options &o, const InputSource &in) {
    const std::vector<uint8_t> &head = in.head();
    // Too few groups prove nothing either way, so a short head passes and is judged later by how
    // much it decodes to.
    if (head.size() / aptx::group_bytes(aptx::variant_of(o.hd)) < kMinGroupsToJudge) return true;
    const double share = cycle_share(head.data(), head.size(), o.hd);
    if (share >= kMinCycleShare) return true;
    // The other variant is measured only to word the message; the input is refused whichever way
    // this comes out.
    const bool other = cycle_share(head.data(), head.size(), !o.hd) >= kMinCycleShare;
    char text[64];
    snprintf(text, sizeof text, "%.0f%%", 100 * share);
    complain(in.name() + ": not an " + variant_name(o.hd) + " stream: " + text +
             " of its codeword groups keep to the 8-group parity cycle, where a stream keeps "
             "nearly all" +
             (other ? std::string("; it does keep the cycle of ") + variant_name(!o.hd) + ": " +
                          other_variant_hint(o)
                    : std::string()));
    return false;
}

} // namespace

bool load_plugin_for(const Options &options, Plugin &plugin) {
    std::string error;
    const std::string path = options.plugin.empty() ? default_plugin_path() : options.plugin;
    if (load_plugin(path, plugin, error)) return true;
    complain(error);
    return false;
}

int decode_file(const Options &o, InputSource &in) {
    if (!keeps_the_cycle(o, in)) return kExitInput;
    if (o.plot && o.output == "-" && o.input == "-") {
        complain("--plot writes its picture beside the audio or the input: give -o FILE");
        return kExitUsage;
    }
    if (o.output == "-" && !o.output_given && is_terminal(stdout)) {
        complain("not writing audio to a terminal: give -o FILE, or -o - to write it anyway");
        return kExitUsage;
    }
    Plugin plugin;
    if (!load_plugin_for(o, plugin)) return kExitPlugin;
    Sinks sinks;
    PcmWriter &writer = sinks.writer;
    int code = kExitOk;
    SessionStats stats;
    int32_t rate = 0;
    {
        DecodeSession session(plugin, write_audio, &sinks);
        const int32_t status = session.open(o.capability);
        if (status != APTX_STATUS_ACCEPTED) {
            complain(in.name() + ": " + describe_status(status));
            // Closed by hand, because closing calls into the plug-in and the destructor would run
            // only on return, after unload_plugin. A closed session has no stream, so the
            // destructor then does nothing.
            session.close();
            unload_plugin(plugin);
            return kExitRefused;
        }
        rate = session.sample_rate();
        sinks.rate = rate;
        const double payload_seconds =
            double(o.payload / aptx::group_bytes(aptx::variant_of(o.hd))) * 4 / rate;
        if (o.plot) {
            sinks.plot = std::make_unique<StreamPlot>(rate);
            sinks.plot->set_payload_seconds(payload_seconds);
        }
        OutputError failure;
        if (!writer.open(o.output, in.identity(), o.raw, uint32_t(rate), session.channels(),
                         failure)) {
            complain(failure.message);
            session.close();
            unload_plugin(plugin);
            return failure.exit_code;
        }
        Progress progress(in.size(), o.quiet);
        std::vector<uint8_t> payload(o.payload);
        uint64_t offset = 0;
        for (;;) {
            const size_t n = in.read(payload.data(), payload.size());
            if (n == 0) break;
            session.decode(payload.data(), n, offset);
            if (sinks.plot != nullptr && session.last_lost() > 0) {
                // Taken before offset moves on, so it names the payload just decoded. With
                // payloads of 648 bytes, offset 1,296 gives index 2, placed two payload lengths
                // into the stream and passed on as 3, counted from one.
                const uint64_t index = offset / o.payload;
                sinks.plot->event({PlotEvent::resync, double(index) * payload_seconds, index + 1, 0,
                                   session.last_lost(), ""});
            }
            offset += n;
            progress.update(offset);
            // A short read ends the loop too; whether it was the end of the input or an error is
            // settled below by in.failed().
            if (writer.failed() || n < payload.size()) break; // a write error stops the run
        }
        progress.finish();
        stats = session.stats();
        session.close();
    }
    unload_plugin(plugin);

    std::string error;
    // A read error comes first, since it can also leave the counts at zero. A failed writer is
    // kept out of the no-audio case, so that a run it cut short is not blamed on the input.
    if (in.failed()) {
        complain(in.name() + ": read error: " + strerror(in.error_number()));
        code = kExitInput;
    } else if (stats.input_bytes == 0) {
        complain(in.name() + ": the input is empty");
        code = kExitInput;
    } else if (stats.samples == 0 && !writer.failed()) {
        if (stats.expected_samples == 0) {
            complain(in.name() + ": too short to decode (" +
                     count_of(stats.input_bytes, "byte", "bytes") +
                     "; the decoder withholds its first 90 frames)");
        } else {
            complain(in.name() + ": decodes to no audio as " + variant_name(o.hd) + "; is it " +
                     variant_name(!o.hd) + "? (" + other_variant_hint(o) + ")");
        }
        code = kExitInput;
    }
    if (code != kExitOk) {
        writer.discard();
        return code;
    }
    if (!writer.finish(error)) {
        complain(error);
        return kExitOutput;
    }
    if (sinks.plot != nullptr) {
        const PlotTitle title{in.name(), 0, variant_name(o.hd), rate, ""};
        if (!write_whole_file(plot_path(o), render_svg(*sinks.plot, title), in.identity(), error)) {
            complain(error);
            return kExitOutput;
        }
    }
    // A file's partial group can only be its very end: say it so.
    const uint64_t partial = stats.partial_bytes;
    // describe_losses would word these bytes as lying at payload ends, so the count is set aside
    // and cleared before the call, then worded separately.
    stats.partial_bytes = 0;
    std::string lost = describe_losses(stats, rate);
    if (partial > 0) {
        lost += std::string(lost.empty() ? "" : "; ") + "the last " +
                count_of(partial, "byte", "bytes") + " are not a whole codeword group: ignored";
    }
    if (!o.quiet) {
        fprintf(stderr, "%s: %s, %d Hz, %s in %s, %s of audio written to %s%s\n", in.name().c_str(),
                variant_name(o.hd), rate, count_of(stats.input_bytes, "byte", "bytes").c_str(),
                count_of(stats.payloads, "payload", "payloads").c_str(),
                seconds_of(stats.samples, rate).c_str(), output_name(o.output).c_str(),
                lost.empty() ? "; nothing lost" : "");
    }
    if (!lost.empty()) complain("warning: " + in.name() + ": " + lost);
    // The output is finished by now and stays in place even when the run fails here. An expected
    // count of zero cannot pass this test, so the division below has a divisor. With 40 samples
    // delivered of 100 expected, the share is 0.4, under the half, and the message says 40%.
    if (double(stats.samples) < kMinDeliveredShare * double(stats.expected_samples)) {
        char share[32];
        snprintf(share, sizeof share, "%.0f%%",
                 100.0 * double(stats.samples) / double(stats.expected_samples));
        complain(in.name() + ": only " + share + " of the audio in it decoded as " +
                 variant_name(o.hd) + "; " + output_name(o.output) + " holds what did");
        return kExitInput;
    }
    return kExitOk;
}

} // namespace aptx_host
