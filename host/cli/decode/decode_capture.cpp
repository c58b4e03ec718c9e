#include "decode_capture.h"

#include <stdio.h>
#include <string.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capability.h"
#include "capture_analyzer.h"
#include "capture_passes.h"
#include "capture_plot.h"
#include "capture_request.h"
#include "capture_table.h"
#include "input_kind.h"
#include "input_source.h"
#include "messages.h"
#include "paths.h"
#include "pcap_reader.h"
#include "stream_decoder.h"
#include "undecoded_streams.h"
#include "variant.h"

namespace aptx_host {
namespace {

using OpenReader = std::function<std::unique_ptr<HciRecordSource>()>;

struct StreamOutput {
    std::unique_ptr<StreamDecoder> unit;
    CapturePlot *plot = nullptr; // the unit's picture, with --plot
    bool failed = false, finished = false;
    StreamResult result;
    DecodeResult decoded;
};

struct Job {
    const Options &options;
    const InputSource &input;
    std::string dir, stem;
    bool plugin_failed = false, output_failed = false;
    std::deque<StreamOutput> outputs; // a deque: units hold on to their element
    const CaptureAnalyzer *analyzer = nullptr;
    // The first pass decodes each stream whose rate is known before its packets are: from its
    // configuration or the command line. A stream found by content has its rate from its
    // timing, known once every packet is read: a second pass decodes those.
    int pass = 1;
    std::map<int, StreamRate> rates; // after the first pass, by stream number
};

std::string output_path(const Job &job, const CaptureStream &s, int32_t rate) {
    return job.dir + job.stem + "-" + std::to_string(s.number) + (s.hd ? "-aptxhd-" : "-aptx-") +
           std::to_string(rate) + (job.options.raw ? ".raw" : ".wav");
}

void output_failed(Job &job, StreamOutput &out, const std::string &message) {
    out.failed = true;
    out.result.problem = message;
    job.output_failed = true;
    complain(message);
}

void finish_stream(Job &job, StreamOutput &out) {
    if (out.unit == nullptr || out.finished) return;
    out.finished = true;
    out.decoded = out.unit->finish();
    out.result.stats = out.decoded.stats;
    if (out.decoded.failure.exit_code == kExitOutput) {
        output_failed(job, out, out.decoded.failure.message);
    } else if (out.decoded.failure.exit_code != kExitOk && !out.decoded.output_kept) {
        out.result.problem = "no audio decoded";
    }
}

// Why a stream could not start: said at once for the plug-in and the output, in the table for
// a configuration that the plug-in refuses.
void start_failed(Job &job, StreamOutput &out, const Failure &failure) {
    out.failed = true;
    out.result.status = out.unit->status();
    out.result.rate = out.unit->rate();
    out.result.path = out.unit->path();
    out.unit.reset();
    if (failure.exit_code == kExitPlugin) {
        complain(failure.message);
        job.plugin_failed = true;
        out.result.problem = "plug-in not loaded";
    } else if (failure.exit_code == kExitRefused) {
        out.result.problem = failure.message;
    } else {
        output_failed(job, out, failure.message);
    }
}

void start_stream(Job &job, CaptureStream &s, StreamOutput &out, const StreamRate &rate) {
    out.result.started = true;
    out.result.rate_from = rate.from;
    if (job.plugin_failed) {
        out.failed = true;
        out.result.problem = "plug-in not loaded";
        return;
    }
    OutputSpec output;
    output.path = [&job, &s](int32_t rate) { return output_path(job, s, rate); };
    output.input = job.input.identity();
    output.raw = job.options.raw;
    if (job.options.plot) {
        output.picture = [&out](int32_t rate) -> std::unique_ptr<StreamPicture> {
            auto plot = std::make_unique<CapturePlot>(rate);
            out.plot = plot.get();
            return plot;
        };
    }
    const StreamSpec spec{job.options.plugin,
                          s.found_by_content ? capability_for(s.hd, rate.rate) : s.capability,
                          job.input.name() + ": stream " + std::to_string(s.number), ""};
    out.unit = std::make_unique<StreamDecoder>();
    Failure failure;
    if (!out.unit->open(spec, output, failure)) return start_failed(job, out, failure);
    out.result.rate = out.unit->rate();
    out.result.path = out.unit->path();
}

void on_media(void *user, CaptureStream &s, const uint8_t *payload, size_t size, uint64_t ts) {
    Job &job = *static_cast<Job *>(user);
    if (job.options.list || (job.options.stream != 0 && s.number != job.options.stream)) return;
    const std::optional<StreamRate> rate = rate_in_pass(s, job.options, job.pass, job.rates);
    if (!rate) return;
    if (job.outputs.size() < size_t(s.number)) job.outputs.resize(size_t(s.number));
    StreamOutput &out = job.outputs[size_t(s.number) - 1];
    if (out.failed || out.finished) return;
    if (!out.result.started) start_stream(job, s, out, *rate);
    if (out.failed) return;
    if (out.plot != nullptr) {
        const HciRecord *record = job.analyzer->current_record();
        out.plot->packet(s, ts, record != nullptr ? record->number : 0,
                         size / aptx::group_bytes(aptx::variant_of(s.hd)));
    }
    // A write error stops this stream at once: the rest would only be lost too.
    if (!out.unit->decode(payload, size, ts)) finish_stream(job, out);
}

void on_end(void *user, CaptureStream &s) {
    Job &job = *static_cast<Job *>(user);
    if (size_t(s.number) <= job.outputs.size())
        finish_stream(job, job.outputs[size_t(s.number) - 1]);
}

// One SVG beside each stream's audio, once the whole capture is read.
void write_plots(Job &job, const CaptureAnalyzer &a, const std::string &source) {
    for (size_t i = 0; i < job.outputs.size(); ++i) {
        StreamOutput &out = job.outputs[i];
        if (out.plot == nullptr || out.result.stats.samples == 0) continue;
        const CaptureStream &s = a.streams()[i];
        out.plot->damaged(a.anomaly_events());
        const PlotTitle title{source, s.number, variant_name(s.hd), out.result.rate,
                              stream_devices(s)};
        Failure failure;
        if (!out.unit->write_picture(replace_extension(out.result.path, ".svg"), title, failure)) {
            complain(failure.message);
            job.output_failed = true;
        }
    }
}

// For a capture, -o names a folder that must be there.
bool check_output_folder(const Options &o, Failure &failure) {
    if (!o.output_given) return true;
    const PathKind kind = kind_of(o.output);
    if (kind == PathKind::directory) return true;
    failure = {kExitOutput,
               o.output + (kind == PathKind::missing ? ": no such folder" : ": not a folder") +
                   "; for a capture, -o names the folder for its files"};
    return false;
}

// Where each stream's file goes: beside the capture, or in the folder -o names.
void name_outputs(const Options &o, const InputSource &in, Job &job) {
    const std::string &path = in.path();
    const std::string base = path == "-" ? "stdin" : base_name(path);
    job.stem = replace_extension(base, "");
    if (o.output_given) {
        job.dir = o.output + (o.output.back() == '/' ? "" : "/");
    } else if (path != "-") {
        job.dir = path.substr(0, path.size() - base.size());
    }
}

// The streams' warnings, then why any of them failed; the first such failure's exit code.
int report_streams(const Job &job) {
    int code = kExitOk;
    for (size_t i = 0; i < job.outputs.size(); ++i) {
        const StreamOutput &out = job.outputs[i];
        if (!out.decoded.warning.empty())
            complain("warning: stream " + std::to_string(i + 1) + ": " + out.decoded.warning);
        const Failure &f = out.decoded.failure;
        if (f.exit_code == kExitOk || f.exit_code == kExitOutput) continue;
        complain(f.message);
        if (code == kExitOk) code = f.exit_code;
    }
    return code;
}

void report_anomalies(const InputSource &in, const CaptureAnalyzer &analyzer, bool is_pcap) {
    for (const auto &[kind, a] : analyzer.anomalies()) {
        // libpcap does not tell where in the file a record stands.
        const std::string where = is_pcap ? "" : " at offset " + std::to_string(a.first_offset);
        complain(in.name() + ": " + counted(kind, a) + " (first: record " +
                 std::to_string(a.first_record) + where + (a.detail.empty() ? "" : ", ") +
                 a.detail + ")");
    }
}

void print_table(const Options &o, const Job &job, const CaptureAnalyzer &analyzer) {
    if (o.quiet && !o.list) return;
    std::vector<StreamResult> results;
    for (const StreamOutput &out : job.outputs)
        results.push_back(out.result);
    print_capture_table(analyzer, results,
                        o.list         ? Skipped::list
                        : o.stream > 0 ? Skipped::stream
                                       : Skipped::none,
                        o.stream);
}

// One reading of the whole capture, decoding what this pass decodes.
std::unique_ptr<CaptureAnalyzer> read_capture(Job &job, HciRecordSource &reader) {
    auto analyzer = std::make_unique<CaptureAnalyzer>(on_media, on_end, &job);
    job.analyzer = analyzer.get();
    HciRecord record;
    Failure error;
    while (reader.next(record, error))
        analyzer->feed(record);
    if (error.exit_code != kExitOk && job.pass == 1)
        complain(job.input.name() + ": " + error.message + "; using the records before it");
    analyzer->finish();
    for (StreamOutput &out : job.outputs)
        finish_stream(job, out);
    return analyzer;
}

// Once every packet is read: each stream's rate and how it was found, also for the table of
// streams that do not decode; true where a stream found by content is to decode at its timing's.
bool settle_rates(Job &job, const CaptureAnalyzer &a) {
    const Options &o = job.options;
    if (job.outputs.size() < a.streams().size()) job.outputs.resize(a.streams().size());
    bool again = false;
    for (const CaptureStream &s : a.streams()) {
        const StreamRate rate = stream_rate(s, o, true);
        job.rates[s.number] = rate;
        StreamResult &result = job.outputs[size_t(s.number) - 1].result;
        if (result.started) continue;
        result.rate_from = rate.from;
        if (s.found_by_content) result.rate = rate.rate;
        again |= s.found_by_content && rate.from == RateFrom::timing && !o.list &&
                 (o.stream == 0 || o.stream == s.number);
    }
    return again;
}

int analyse(const Options &o, const InputSource &in, const OpenReader &open, bool is_pcap) {
    Job job{o, in, "", "", false, false, {}, nullptr, 1, {}};
    name_outputs(o, in, job);
    std::unique_ptr<HciRecordSource> reader = open();
    std::unique_ptr<CaptureAnalyzer> analyzer = read_capture(job, *reader);
    if (settle_rates(job, *analyzer)) {
        job.pass = 2;
        reader = open();
        analyzer = read_capture(job, *reader);
    }
    write_plots(job, *analyzer, in.path() == "-" ? "stdin" : base_name(in.path()));
    if (!o.quiet) {
        printf("%s: %s, %llu records\n", in.name().c_str(), reader->description().c_str(),
               (unsigned long long)reader->records());
    }
    print_table(o, job, *analyzer);
    report_anomalies(in, *analyzer, is_pcap);
    const int streams_failed = report_streams(job);
    const int found = check_streams(o, in, *analyzer);
    if (found != kExitOk) return found;
    const int undone = report_undecoded(in.name(), *analyzer, o, job.rates);
    if (undone == kExitUsage) return undone;
    if (job.plugin_failed) return kExitPlugin;
    if (job.output_failed) return kExitOutput;
    return streams_failed != kExitOk ? streams_failed : undone;
}

} // namespace

int decode_capture(const Options &o, InputSource &in, Container format) {
    Failure failure;
    if (!check_output_folder(o, failure)) return report(failure);
    std::vector<uint8_t> bytes;
    if (!in.read_rest(bytes)) {
        return report(in.failure());
    }
    const bool is_pcap = format == Container::pcap || format == Container::pcapng;
    // The capture is in memory: a second pass reads it again from the start.
    Failure error;
    const OpenReader open = [&] { return open_capture(bytes, is_pcap, error); };
    if (open() == nullptr) return report({error.exit_code, in.name() + ": " + error.message});
    return analyse(o, in, open, is_pcap);
}

} // namespace aptx_host
