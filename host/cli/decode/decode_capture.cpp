#include "decode_capture.h"

#include <stdio.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "capability.h"
#include "capture_analyzer.h"
#include "capture_origin.h"
#include "capture_plot.h"
#include "capture_request.h"
#include "capture_table.h"
#include "input_kind.h"
#include "input_source.h"
#include "messages.h"
#include "paths.h"
#include "pcap_reader.h"
#include "report_json.h"
#include "stream_decoder.h"
#include "stream_report.h"
#include "variant.h"

namespace aptx_host {
namespace {

struct StreamOutput {
    std::unique_ptr<StreamDecoder> unit;
    CapturePlot *plot = nullptr; // the unit's picture, with --plot
    bool failed = false, finished = false;
    StreamResult result;
    DecodeResult decoded;
};

struct Job {
    const Options &options;
    const CaptureOrigin &input;
    bool plugin_failed = false, output_failed = false;
    std::deque<StreamOutput> outputs; // a deque: units hold on to their element
    const CaptureAnalyzer *analyzer = nullptr;
};

std::string output_path(const Job &job, const CaptureStream &s, int32_t rate) {
    return job.input.dir + job.input.stem + "-" + std::to_string(s.number) +
           (s.hd ? "-aptxhd-" : "-aptx-") + std::to_string(rate) +
           (job.options.raw ? ".raw" : ".wav");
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

void start_stream(Job &job, CaptureStream &s, StreamOutput &out) {
    out.result.started = true;
    if (job.plugin_failed) {
        out.failed = true;
        out.result.problem = "plug-in not loaded";
        return;
    }
    OutputSpec output;
    output.path = [&job, &s](int32_t rate) { return output_path(job, s, rate); };
    output.input = job.input.identity;
    output.raw = job.options.raw;
    if (job.options.plot) {
        output.picture = [&out](int32_t rate) -> std::unique_ptr<StreamPicture> {
            auto plot = std::make_unique<CapturePlot>(rate);
            out.plot = plot.get();
            return plot;
        };
    }
    const StreamSpec spec{job.options.plugin, s.capability,
                          job.input.name + ": stream " + std::to_string(s.number), ""};
    out.unit = std::make_unique<StreamDecoder>();
    Failure failure;
    if (!out.unit->open(spec, output, failure)) return start_failed(job, out, failure);
    out.result.rate = out.unit->rate();
    out.result.path = out.unit->path();
}

void on_media(void *user, CaptureStream &s, const uint8_t *payload, size_t size, uint64_t ts) {
    Job &job = *static_cast<Job *>(user);
    if (job.options.list || (job.options.stream != 0 && s.number != job.options.stream)) return;
    if (job.outputs.size() < size_t(s.number)) job.outputs.resize(size_t(s.number));
    StreamOutput &out = job.outputs[size_t(s.number) - 1];
    if (out.failed || out.finished) return;
    if (!out.result.started) start_stream(job, s, out);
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
void write_plots(Job &job, const CaptureAnalyzer &a) {
    for (size_t i = 0; i < job.outputs.size(); ++i) {
        StreamOutput &out = job.outputs[i];
        if (out.plot == nullptr || out.result.stats.samples == 0) continue;
        const CaptureStream &s = a.streams()[i];
        out.plot->damaged(a.anomaly_events());
        const PlotTitle title{job.input.title, s.number, variant_name(s.hd), out.result.rate,
                              stream_devices(s)};
        Failure failure;
        if (!out.unit->write_picture(replace_extension(out.result.path, ".svg"), title, failure)) {
            complain(failure.message);
            job.output_failed = true;
        }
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

// What could not be used, as notes for the report, each said on standard error too.
void note_anomalies(const CaptureOrigin &in, const CaptureAnalyzer &analyzer, bool is_pcap,
                    InputReport &report) {
    for (const auto &[kind, a] : analyzer.anomalies()) {
        NoteReport note{counted(kind, a), a.count, a.first_record, std::nullopt};
        // libpcap does not tell where in the file a record stands.
        if (!is_pcap) note.offset = a.first_offset;
        if (!a.detail.empty()) note.text += " (" + a.detail + ")";
        const std::string where = is_pcap ? "" : " at offset " + std::to_string(a.first_offset);
        complain(in.name + ": " + counted(kind, a) + " (first: record " +
                 std::to_string(a.first_record) + where + (a.detail.empty() ? "" : ", ") +
                 a.detail + ")");
        report.notes.push_back(note);
    }
}

InputReport report_of(const Options &o, const Job &job, const CaptureAnalyzer &analyzer,
                      const HciRecordSource &reader) {
    std::vector<StreamResult> results;
    for (const StreamOutput &out : job.outputs)
        results.push_back(out.result);
    InputReport report{job.input.file,
                       job.input.member,
                       reader.description(),
                       reader.records(),
                       {},
                       offered_reports(analyzer),
                       {}};
    report.streams = capture_stream_reports(analyzer, results,
                                            o.list         ? Skipped::list
                                            : o.stream > 0 ? Skipped::stream
                                                           : Skipped::none,
                                            o.stream);
    return report;
}

int analyse(const Options &o, const CaptureOrigin &in, HciRecordSource &reader, bool is_pcap,
            std::optional<InputReport> &report) {
    Job job{o, in, false, false, {}, nullptr};
    CaptureAnalyzer analyzer(on_media, on_end, &job);
    job.analyzer = &analyzer;
    HciRecord record;
    Failure error;
    while (reader.next(record, error))
        analyzer.feed(record);
    if (error.exit_code != kExitOk)
        complain(in.name + ": " + error.message + "; using the records before it");
    analyzer.finish();
    for (StreamOutput &out : job.outputs)
        finish_stream(job, out);
    write_plots(job, analyzer);
    report = report_of(o, job, analyzer, reader);
    if (error.exit_code != kExitOk)
        report->notes.push_back({error.message, std::nullopt, std::nullopt, std::nullopt});
    if (!o.quiet && !o.json) {
        printf("%s: %s, %llu records\n", in.name.c_str(), reader.description().c_str(),
               (unsigned long long)reader.records());
    }
    if ((!o.quiet || o.list) && !o.json) print_capture_table(*report);
    note_anomalies(in, analyzer, is_pcap, *report);
    const int streams_failed = report_streams(job);
    const int found = check_streams(o, in.name, analyzer);
    if (found != kExitOk) return found;
    if (job.plugin_failed) return kExitPlugin;
    if (job.output_failed) return kExitOutput;
    return streams_failed;
}

} // namespace

int decode_capture_bytes(const Options &o, const CaptureOrigin &origin,
                         const std::vector<uint8_t> &bytes, Container format,
                         std::optional<InputReport> &json) {
    BtsnoopReader btsnoop;
    PcapReader pcap;
    const bool is_pcap = format == Container::pcap || format == Container::pcapng;
    HciRecordSource &reader = is_pcap ? static_cast<HciRecordSource &>(pcap) : btsnoop;
    Failure error;
    if (!(is_pcap ? pcap.open(bytes.data(), bytes.size(), error)
                  : btsnoop.open(bytes.data(), bytes.size(), error))) {
        return report({error.exit_code, origin.name + ": " + error.message});
    }
    return analyse(o, origin, reader, is_pcap, json);
}

int decode_capture(const Options &o, InputSource &in, Container format) {
    Failure failure;
    if (!check_output_folder(o, failure)) return report(failure);
    std::vector<uint8_t> bytes;
    if (!in.read_rest(bytes)) return report(in.failure());
    std::optional<InputReport> json;
    const int code = decode_capture_bytes(o, origin_of_input(o, in), bytes, format, json);
    if (o.json && json) fputs(report_json(*json).c_str(), stdout);
    return code;
}

} // namespace aptx_host
