/*
 * Decodes one raw stream from its first bytes to the exit code. decode_file judges the input's
 * head, opens the decoder, feeds it payload by payload and finishes it; the JSON, the picture, the
 * summary and the warning draw on the result that finishing gives, so they come after it. A helper
 * that returns false leaves a Failure for report(), whose value is the exit code.
 */
#include "runner/decode_file.h"

#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "capability.h"
#include "decode/progress.h"
#include "decode/stream_decoder.h"
#include "input/input_kind.h"
#include "input/input_source.h"
#include "messages.h"
#include "paths.h"
#include "plot/raw_plot.h"
#include "report/report_json.h"
#include "report/stream_report.h"
#include "variant.h"

namespace aptx_host {
namespace {

// Beside the audio, or beside the input when the audio goes to standard output.
std::string plot_path(const Options &o) {
    return replace_extension(o.output != "-" ? o.output : o.input, ".svg");
}

std::string other_variant_hint(const Options &o) {
    if (o.config_given) return std::string("try a --config for ") + variant_name(!o.format.hd());
    return o.format.hd() ? "try without --hd" : "try --hd";
}

// The input's first groups must keep to the parity cycle of the variant they are taken for.
bool keeps_the_cycle(const Options &o, const InputSource &in, Failure &failure) {
    const std::vector<uint8_t> &head = in.head();
    // Integer division counts whole groups. A head with fewer than kMinGroupsToJudge passes
    // unjudged: a share of so few would prove little.
    if (head.size() / aptx::group_bytes(o.format.variant) < kMinGroupsToJudge) return true;
    const double share = cycle_share(head.data(), head.size(), o.format.hd());
    if (share >= kMinCycleShare) return true;
    // The stream is turned away whatever this second measure says; it only decides whether the
    // message ends with a hint at the other variant.
    const bool other = cycle_share(head.data(), head.size(), !o.format.hd()) >= kMinCycleShare;
    char text[64];
    snprintf(text, sizeof text, "%.0f%%", 100 * share);
    failure = {kExitInput,
               in.name() + ": not an " + variant_name(o.format.hd()) + " stream: " + text +
                   " of its codeword groups keep to the 8-group parity cycle, where a stream "
                   "keeps nearly all" +
                   (other ? std::string("; it does keep the cycle of ") +
                                variant_name(!o.format.hd()) + ": " + other_variant_hint(o)
                          : std::string())};
    return false;
}

bool open_stream(const Options &o, const InputSource &in, StreamDecoder &unit, Failure &failure) {
    OutputSpec output;
    // Both callbacks hold the options by reference, so the options have to outlive the decoder's
    // use of them. The path is the same at any rate.
    output.path = [&o](int32_t) { return o.output; };
    output.input = in.identity();
    output.raw = o.raw;
    if (o.plot) {
        output.picture = [&o](int32_t rate) -> std::unique_ptr<StreamPicture> {
            // The last argument is the seconds of audio in one payload, from whole groups only: if
            // a group is 4 bytes and 4 frames, 668 bytes at 48000 Hz give 167 groups, 668 frames,
            // about 0.0139 s.
            return std::make_unique<RawPlot>(
                rate, o.payload,
                double(o.payload / aptx::group_bytes(o.format.variant)) * aptx::kFramesPerGroup /
                    rate);
        };
    }
    const StreamSpec stream{o.plugin, o.capability, in.name(), other_variant_hint(o), o.format};
    if (unit.open(stream, output, failure)) return true;
    if (failure.exit_code == kExitRefused) failure.message = in.name() + ": " + failure.message;
    return false;
}

// Every payload of the input in turn; false when the input failed.
bool feed(const Options &o, InputSource &in, StreamDecoder &unit, Failure &failure) {
    Progress progress(in.size(), progress_wanted(o));
    std::vector<uint8_t> payload(o.payload);
    uint64_t offset = 0;
    for (;;) {
        const size_t n = in.read(payload.data(), payload.size());
        if (n == 0) break;
        const bool writing = unit.decode(payload.data(), n, offset);
        offset += n;
        progress.update(offset);
        // A short read is taken as the end of the input, without another read. A write error does
        // not make feed return false: decode_file learns of it from finish().
        if (!writing || n < payload.size()) break; // a write error stops the run
    }
    progress.finish();
    if (!in.failed()) return true;
    failure = in.failure();
    return false;
}

// A file's partial group can only be its very end: say it so.
std::string losses_of_a_file(SessionStats stats, int32_t rate) {
    const uint64_t partial = stats.partial_bytes;
    // stats is a copy: zeroing the count keeps describe_losses from telling of these bytes as
    // well, and the caller's result stays as it was.
    stats.partial_bytes = 0;
    std::string lost = describe_losses(stats, rate);
    if (partial > 0) {
        lost += std::string(lost.empty() ? "" : "; ") + "the last " +
                count_of(partial, "byte is", "bytes are") + " not a whole codeword group: ignored";
    }
    return lost;
}

void summarise(const Options &o, const InputSource &in, const DecodeResult &r,
               const std::string &lost) {
    if (o.quiet) return;
    const SessionStats &s = r.stats;
    fprintf(stderr, "%s: %s, %d Hz, %s in %s, %s of audio written to %s%s\n", in.name().c_str(),
            variant_name(o.format.hd()), r.rate, count_of(s.input_bytes, "byte", "bytes").c_str(),
            count_of(s.payloads, "payload", "payloads").c_str(),
            seconds_of(s.samples, r.rate).c_str(), output_name(o.output).c_str(),
            lost.empty() ? "; nothing lost" : "");
}

// The same object as a capture's, with the one stream.
void print_json(const Options &o, const InputSource &in, const StreamDecoder &unit,
                const DecodeResult &r) {
    InputReport report;
    report.file = in.path();
    report.format = std::string("raw ") + variant_name(o.format.hd());
    report.streams.push_back(raw_stream_report(o.format, unit.capability(), r));
    fputs(reports_json({report}).c_str(), stdout);
}

} // namespace

int decode_file(const Options &o, InputSource &in) {
    Failure failure;
    if (!keeps_the_cycle(o, in, failure)) return report(failure);
    // Standard output is turned down only where it was not asked for and is a terminal, and before
    // the decoder is opened.
    if (o.output == "-" && !o.output_given && is_terminal(stdout)) {
        return report(
            {kExitUsage,
             "not writing audio to a terminal: give -o FILE, or -o - to write it anyway"});
    }
    StreamDecoder unit;
    if (!open_stream(o, in, unit, failure)) return report(failure);
    Failure input_failure;
    const bool read_whole = feed(o, in, unit, input_failure);
    // finish() runs after a failed read too, and is handed that failure, so that the result can
    // take it into account.
    const DecodeResult r = unit.finish(read_whole ? nullptr : &input_failure);
    // Printed before output_kept is looked at, so the JSON comes out even where the audio was not
    // kept.
    if (o.json) print_json(o, in, unit, r);
    if (!r.output_kept) return report(r.failure);
    if (!unit.write_picture(plot_path(o), {in.name(), 0, variant_name(o.format.hd()), r.rate, ""},
                            failure))
        return report(failure);
    const std::string lost = losses_of_a_file(r.stats, r.rate);
    summarise(o, in, r, lost);
    if (!lost.empty()) complain("warning: " + in.name() + ": " + lost);
    // An output that was kept can still come with a failure: the picture and the summary are done
    // by now, and the run ends with that failure's exit code.
    return r.failure.exit_code == kExitOk ? kExitOk : report(r.failure);
}

} // namespace aptx_host
