#include "runner/decode_capture.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capability.h"
#include "capture/capture_analyzer.h"
#include "capture/media_frames.h"
#include "decode/progress.h"
#include "decode/stream_decoder.h"
#include "decode/stream_rate.h"
#include "input/capture_origin.h"
#include "input/input_kind.h"
#include "input/input_source.h"
#include "messages.h"
#include "paths.h"
#include "plot/capture_plot.h"
#include "report/capture_report.h"
#include "report/capture_request.h"
#include "report/capture_table.h"
#include "report/events_output.h"
#include "report/report_json.h"
#include "report/undecoded_streams.h"
#include "runner/capture_events.h"
#include "runner/capture_passes.h"
#include "runner/capture_records.h"
#include "runner/capture_timing.h"
#include "runner/stream_gaps.h"
#include "runner/timing_plots.h"
#include "text/shown_text.h"
#include "variant.h"

namespace aptx_host {
namespace {

// A capture's bytes take longer than a raw stream's: each is read twice, through every layer.
constexpr uint64_t kCaptureWorthABar = 1u << 20;

struct StreamOutput {
    std::unique_ptr<StreamDecoder> unit;
    CapturePlot *plot = nullptr; // the unit's picture, with --plot
    StreamGaps gaps;
    bool failed = false, finished = false;
    // How its decode started: the rate it opened at (0 before the plug-in opened it) and how
    // that was found, whether the plug-in accepted it, the output; what the decode said where
    // it did not decode the stream ("" where it did).
    bool started = false, accepted = false;
    StreamRate rate;
    std::string path, problem;
    DecodeResult decoded;
    std::vector<ResyncMark> resyncs;
};

struct Job {
    const Options &options;
    const CaptureOrigin &input;
    // From the pass before the decode: each stream's gaps, and its rate where it was found by
    // content (from its timing, or given).
    const CaptureTiming &timing;
    bool plugin_failed = false, output_failed = false;
    std::deque<StreamOutput> outputs; // a deque: units hold on to their element
    Failure read_error;               // where the capture stops short
    Progress *progress = nullptr;     // over both passes: the decode's is the second half
    uint64_t pass_bytes = 0;
    // The streams this reading decodes: a group at a time, so that however many streams a
    // capture holds, no more than a group's outputs are open at once.
    int first_stream = 1, last_stream = INT_MAX;
};

// Streams decoded in one reading of the capture: each has an output file open until it ends,
// and a capture may hold thousands that never end before it does.
constexpr size_t kStreamsAtOnce = 64;

std::string output_path(const Job &job, const CaptureStream &s, int32_t rate) {
    return stream_output_path(job.input, s.number, aptx_file_part(s.hd), rate,
                              job.options.raw ? ".raw" : ".wav");
}

void output_failed(Job &job, StreamOutput &out, const std::string &message) {
    out.failed = true;
    out.problem = message;
    job.output_failed = true;
    complain(message);
}

void finish_stream(Job &job, StreamOutput &out) {
    if (out.unit == nullptr || out.finished) return;
    out.finished = true;
    out.decoded = out.unit->finish();
    if (out.decoded.failure.exit_code == kExitOutput) {
        output_failed(job, out, out.decoded.failure.message);
    } else if (out.decoded.failure.exit_code != kExitOk && !out.decoded.output_kept) {
        out.problem = "no audio decoded";
    }
}

// Why a stream could not start: said at once for the plug-in and the output, in the table for
// a configuration that the plug-in refuses.
void start_failed(Job &job, StreamOutput &out, const Failure &failure) {
    out.failed = true;
    out.accepted = out.unit->status() == APTX_STATUS_ACCEPTED;
    out.rate.rate = out.unit->rate();
    out.path = out.unit->path();
    out.unit.reset();
    if (failure.exit_code == kExitPlugin) {
        complain(failure.message);
        job.plugin_failed = true;
        out.problem = "plug-in not loaded";
    } else if (failure.exit_code == kExitRefused) {
        out.problem = failure.message;
    } else {
        output_failed(job, out, failure.message);
    }
    if (!out.accepted) out.problem = "refused: " + out.problem;
}

void start_stream(Job &job, const CaptureStream &s, StreamOutput &out, const StreamRate &rate) {
    out.started = true;
    out.accepted = true; // until the plug-in says otherwise
    out.rate = {0, rate.from};
    if (job.plugin_failed) {
        out.failed = true;
        out.problem = "plug-in not loaded";
        return;
    }
    OutputSpec output;
    output.path = [&job, &s](int32_t rate) { return output_path(job, s, rate); };
    output.input = job.input.identity;
    output.raw = job.options.raw;
    if (job.options.plot) {
        const StreamTiming *timing = size_t(s.number) <= job.timing.streams.size()
                                         ? &job.timing.streams[size_t(s.number) - 1]
                                         : nullptr;
        output.picture = [&out, timing](int32_t rate) -> std::unique_ptr<StreamPicture> {
            auto plot = std::make_unique<CapturePlot>(rate);
            if (timing != nullptr) plot->expect(*timing);
            out.plot = plot.get();
            return plot;
        };
    }
    StreamSpec request;
    request.plugin = job.options.plugin;
    request.capability = s.capability; // none for a stream found by content
    request.name = job.input.name + ": stream " + std::to_string(s.number);
    request.format = {aptx::variant_of(s.hd), rate.rate, rate.from, s.has_rtp, s.scms_t};
    out.unit = std::make_unique<StreamDecoder>();
    Failure failure;
    if (!out.unit->open(request, output, failure)) return start_failed(job, out, failure);
    out.rate.rate = out.unit->rate();
    out.path = out.unit->path();
    if (size_t(s.number) <= job.timing.streams.size())
        out.gaps = StreamGaps(job.timing.streams[size_t(s.number) - 1], job.options.gaps);
}

void on_media(void *user, const MediaPacket &m) {
    Job &job = *static_cast<Job *>(user);
    const CaptureStream &s = m.stream;
    if (job.options.list || (job.options.stream != 0 && s.number != job.options.stream)) return;
    if (s.number < job.first_stream || s.number > job.last_stream) return;
    const size_t index = size_t(s.number) - 1;
    const StreamRate rate = index < job.timing.rates.size() ? job.timing.rates[index]
                                                            : stream_rate(s, job.options, nullptr);
    if (!decodes_at(s, job.options, rate)) return;
    if (job.outputs.size() <= index) job.outputs.resize(index + 1);
    StreamOutput &out = job.outputs[index];
    if (out.failed || out.finished) return;
    if (!out.started) start_stream(job, s, out, rate);
    if (out.failed) return;
    // Every packet in the picture, a duplicate too, so that it counts them as the timing does.
    if (out.plot != nullptr) out.plot->packet(timed_packet(m));
    const uint64_t ts = m.frame.timestamp_us;
    if (!out.gaps.before_packet(*out.unit, ts)) return;
    // A Start after a Suspend: the sender's encoder starts afresh, and so does the decoder.
    if (m.segment_start && !out.unit->restart()) return finish_stream(job, out);
    // A write error stops this stream at once: the rest would only be lost too.
    if (!out.unit->decode(m.payload, m.size, ts)) return finish_stream(job, out);
    if (out.unit->last_lost() > 0 && out.resyncs.size() < kMaxStreamEvents)
        out.resyncs.push_back({m.frame.record, ts, out.unit->last_lost()});
}

void on_end(void *user, CaptureStream &s) {
    Job &job = *static_cast<Job *>(user);
    if (size_t(s.number) <= job.outputs.size())
        finish_stream(job, job.outputs[size_t(s.number) - 1]);
}

// A started stream's own figures: its decode's, where the plug-in opened it. One whose plug-in
// was not loaded has no rate to time its audio by: its packets' audio, as with --list.
void take_decode(StreamReport &r, const StreamOutput &out, const CaptureTiming &timing, size_t i) {
    take_decode(r, out.decoded.stats, out.rate.rate);
    if (out.rate.rate <= 0) r.audio_seconds = packets_audio_seconds(timing, i);
    if (!out.path.empty() && r.result == kDecoded) r.output = out.path;
}

// Every stream's report, filled from what the capture, its timing and its decode each know.
std::vector<StreamReport> stream_reports(const Job &job, const CaptureAnalyzer &analyzer) {
    const Options &o = job.options;
    const Skipped skipped = o.list ? Skipped::list : o.stream > 0 ? Skipped::stream : Skipped::none;
    std::vector<StreamReport> reports;
    for (size_t i = 0; i < analyzer.streams().size(); ++i) {
        const CaptureStream &s = analyzer.streams()[i];
        const StreamOutput *out =
            i < job.outputs.size() && job.outputs[i].started ? &job.outputs[i] : nullptr;
        const StreamRate rate = out != nullptr                ? out->rate
                                : i < job.timing.rates.size() ? job.timing.rates[i]
                                                              : StreamRate{};
        StreamReport r = capture_stream_report(s, rate);
        if (i < job.timing.streams.size())
            take_timing(r, job.timing.streams[i], was_timed(job.timing, i));
        r.timing = timing_report(job.timing, i);
        if (r.timing) r.timing->duplicates += s.duplicates;
        r.events = capture_stream_events(job.timing, i, s, analyzer.anomaly_events(),
                                         i < job.outputs.size() ? job.outputs[i].resyncs
                                                                : std::vector<ResyncMark>{});
        take_result(r, s, skipped, o.stream, out != nullptr ? &out->problem : nullptr);
        if (s.aptx && out != nullptr && out->accepted && skipped != Skipped::list)
            take_decode(r, *out, job.timing, i);
        reports.push_back(std::move(r));
    }
    return reports;
}

// One SVG beside each stream's audio, once the whole capture is read.
void write_plots(Job &job, const CaptureAnalyzer &a, const std::vector<StreamReport> &reports) {
    for (size_t i = 0; i < job.outputs.size(); ++i) {
        StreamOutput &out = job.outputs[i];
        if (out.plot == nullptr || out.decoded.stats.samples == 0) continue;
        const CaptureStream &s = a.streams()[i];
        out.plot->damaged(a.anomaly_events());
        // The figures as the table and the JSON give them.
        const auto report =
            std::find_if(reports.begin(), reports.end(),
                         [&](const StreamReport &r) { return r.index == s.number; });
        if (i < job.timing.streams.size() && report != reports.end())
            out.plot->report(job.timing.streams[i], reported_figures(*report));
        const PlotTitle title{job.input.title, s.number, variant_name(s.hd), out.rate.rate,
                              stream_devices(s)};
        Failure failure;
        if (!out.unit->write_picture(replace_extension(out.path, ".svg"), title, failure)) {
            complain(failure.message);
            job.output_failed = true;
        }
    }
}

// Each decoded stream's time, its warnings, then why any of them failed; the first such
// failure's exit code.
int report_streams(const Job &job, const std::vector<StreamReport> &reports) {
    int code = kExitOk;
    for (size_t i = 0; i < job.outputs.size(); ++i) {
        const StreamOutput &out = job.outputs[i];
        if (!job.options.quiet && out.decoded.stats.samples > 0)
            complain(job.input.name + ": stream " + std::to_string(i + 1) + ": " +
                     describe_time(reports[i], out.decoded.silence_seconds()));
        if (!out.decoded.warning.empty())
            complain("warning: " + job.input.name + ": stream " + std::to_string(i + 1) + ": " +
                     out.decoded.warning);
        // Said even with -q: the output is not the capture's time there.
        for (const StreamEvent &e : reports[i].events) {
            if (e.kind == EventKind::spliced && out.started && job.options.gaps == Gaps::silence)
                complain("warning: " + job.input.name + ": stream " + std::to_string(i + 1) + ": " +
                         e.detail);
        }
        const Failure &f = out.decoded.failure;
        if (f.exit_code == kExitOk || f.exit_code == kExitOutput) continue;
        complain(f.message);
        if (code == kExitOk) code = f.exit_code;
    }
    return code;
}

// One reading of the whole capture that decodes the job's group of streams; the first says
// where the capture stops short, the others read the same records.
std::unique_ptr<CaptureAnalyzer> read_capture(Job &job, HciRecordSource &reader, bool first) {
    auto analyzer = std::make_unique<CaptureAnalyzer>(on_media, on_end, &job);
    HciRecord record;
    CaptureError error;
    while (reader.next(record, error)) {
        analyzer->feed(record);
        if (job.progress != nullptr && first)
            job.progress->update(job.pass_bytes + record.offset, record.offset);
    }
    if (job.progress != nullptr && first) job.progress->finish();
    if (error.failed && first) {
        complain(job.input.name + ": " + error.message + "; using the records before it");
        job.read_error = input_failure(error);
    }
    analyzer->finish();
    for (StreamOutput &out : job.outputs)
        finish_stream(job, out);
    return analyzer;
}

// The decode's readings, a group of streams each; the last reading's records and analyzer.
std::unique_ptr<CaptureAnalyzer> read_in_groups(Job &job, CapturePasses &passes, Container format,
                                                std::unique_ptr<Records> &records) {
    const Options &o = job.options;
    const size_t streams = job.timing.streams.size();
    const bool grouped = !o.list && o.stream == 0 && streams > kStreamsAtOnce;
    std::unique_ptr<CaptureAnalyzer> analyzer;
    for (size_t first = 1;; first += kStreamsAtOnce) {
        const bool last = !grouped || first + kStreamsAtOnce > streams;
        records = std::make_unique<Records>();
        CaptureError ignored; // these bytes opened once already, the same way
        records->open(passes.from_start(), format, ignored);
        job.first_stream = grouped ? int(first) : 1;
        job.last_stream = last ? INT_MAX : int(first + kStreamsAtOnce - 1);
        analyzer = read_capture(job, records->source(), first == 1);
        if (last) return analyzer;
    }
}

int analyse(const Options &o, const CaptureOrigin &in, CapturePasses &passes, Container format,
            const CaptureTiming &timing, std::optional<InputReport> &report, Progress &progress) {
    const bool is_pcap = format == Container::pcap || format == Container::pcapng;
    const uint64_t pass_bytes = passes.size();
    Job job{o, in, timing, false, false, {}, Failure{}, &progress, pass_bytes};
    std::unique_ptr<Records> records;
    std::unique_ptr<CaptureAnalyzer> analyzer = read_in_groups(job, passes, format, records);
    HciRecordSource &reader = records->source();
    report = capture_report(in, *analyzer, reader, stream_reports(job, *analyzer), job.read_error);
    write_plots(job, *analyzer, report->streams);
    if (!write_timing_plots(o, in, *analyzer, timing, report->streams)) job.output_failed = true;
    // With -q --list, an archive's tables are told apart by this line too.
    if ((!o.quiet || (o.list && in.member)) && !o.json && o.events != "-") {
        printf("%s: %s, %llu records\n", shown_line(in.name).c_str(), reader.description().c_str(),
               (unsigned long long)reader.records());
    }
    if ((!o.quiet || o.list) && !o.json && o.events != "-") print_capture_table(*report);
    say_passed_over(in.name, reader);
    say_damaged(in.name, reader, *report);
    say_anomalies(in.name, *analyzer, is_pcap, *report);
    const int streams_failed = report_streams(job, report->streams);
    const int found = check_streams(o, in.name, *analyzer);
    if (found != kExitOk) return found;
    const int undone = report_undecoded(in.name, *analyzer, o, timing.payloads, timing.rates);
    if (undone == kExitUsage) return undone;
    if (job.plugin_failed) return kExitPlugin;
    if (job.output_failed) return kExitOutput;
    return streams_failed != kExitOk ? streams_failed : undone;
}

} // namespace

int decode_capture_passes(const Options &o, const CaptureOrigin &origin, CapturePasses &passes,
                          Container format, std::optional<InputReport> &json) {
    // Twice from the start: the streams' timing first, since a gap's silence goes before the
    // packet after it and a stream found by content has its rate from it, then the decode.
    CaptureError error;
    CaptureTiming timing;
    // Both passes read the bytes from the start: the bar runs over the two of them.
    Progress progress(2 * passes.size(), progress_wanted(o), kCaptureWorthABar);
    {
        Records first;
        const bool opened = first.open(passes.from_start(), format, error);
        if (opened) timing = measure_capture_timing(first.source(), o, &progress);
        passes.first_pass_done();
        if (!opened) return report({kExitInput, origin.name + ": " + error.message});
    }
    if (passes.failed() || !passes.can_start_again()) return report(passes.failure());
    const int code = analyse(o, origin, passes, format, timing, json, progress);
    // A file that cannot be read again from its start (the disk failed under it) decoded less.
    if (passes.failed()) return std::max(code, report(passes.failure()));
    return code;
}

int decode_capture(const Options &o, InputSource &in, Container format) {
    Failure failure;
    if (!check_output_folder(o, failure)) return report(failure);
    // What cannot be read twice is held while the decode reads the capture more than once.
    HeldPasses held;
    FilePasses file(in);
    CapturePasses *passes = &file;
    if (!in.can_rewind()) {
        InputByteSource source(in);
        if (!held.hold(source)) return report(in.failure());
        passes = &held;
    }
    std::optional<InputReport> json;
    const int code = decode_capture_passes(o, origin_of_input(o, in), *passes, format, json);
    if (!json) return code;
    if (o.json) fputs(reports_json({*json}).c_str(), stdout);
    const int events = write_events(o, in.identity(), {*json});
    return code != kExitOk ? code : events;
}

} // namespace aptx_host
