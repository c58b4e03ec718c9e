#include "runner/decode_capture.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capability.h"
#include "capture/capture_analyzer.h"
#include "capture/media_frames.h"
#include "decode/progress.h"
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
#include "runner/capture_decode.h"
#include "runner/capture_events.h"
#include "runner/capture_reading.h"
#include "runner/capture_records.h"
#include "runner/capture_timing.h"
#include "runner/timing_plots.h"
#include "text/shown_text.h"
#include "variant.h"

namespace aptx_host {
namespace {

// A capture's bytes take longer than a raw stream's: each goes through every layer, and its
// audio is decoded on top.
constexpr uint64_t kCaptureWorthABar = 1u << 19;

struct Job {
    Job(const Options &o, const CaptureOrigin &in)
        : options(o), input(in), timer(o), decode(o, in, timer) {}
    const Options &options;
    const CaptureOrigin &input;
    CaptureTimer timer; // every stream's, as the pass reads it
    CaptureDecode decode;
    CaptureTiming timing; // every stream's, once the pass is over
    Failure read_error;   // where the capture stops short
};

void on_media(void *user, const MediaPacket &m) {
    Job &job = *static_cast<Job *>(user);
    const TimedPacket timed = timed_packet(m);
    job.timer.packet(m.stream, timed);
    job.decode.packet(m, timed);
}

void on_end(void *user, CaptureStream &s) {
    Job &job = *static_cast<Job *>(user);
    job.timer.finish(s);
    job.decode.ended(s);
    job.timer.close(size_t(s.number) - 1);
}

// Every stream's report, filled from what the capture, its timing and its decode each know.
std::vector<StreamReport> stream_reports(const Job &job, const CaptureAnalyzer &analyzer) {
    const Options &o = job.options;
    const Skipped skipped = o.list ? Skipped::list : o.stream > 0 ? Skipped::stream : Skipped::none;
    std::vector<StreamReport> reports;
    for (size_t i = 0; i < analyzer.streams().size(); ++i) {
        const CaptureStream &s = analyzer.streams()[i];
        const StreamOutput *out = i < job.decode.outputs().size() && job.decode.outputs()[i].started
                                      ? &job.decode.outputs()[i]
                                      : nullptr;
        // A started stream's record holds its decode's facts; its rate is its decode's, the
        // others' the one their timing tells.
        StreamReport r = out != nullptr ? out->report : StreamReport{};
        take_capture(r, s,
                     out == nullptr && i < job.timing.rates.size() ? job.timing.rates[i]
                                                                   : StreamRate{});
        // One whose plug-in was not loaded has no rate to time its audio by: its packets'
        // audio, as with --list.
        if (out != nullptr && r.rate == 0) r.audio_seconds = packets_audio_seconds(job.timing, i);
        if (i < job.timing.streams.size())
            take_timing(r, job.timing.streams[i], was_timed(job.timing, i));
        r.timing = timing_report(job.timing, i);
        if (r.timing) r.timing->duplicates += s.duplicates;
        r.events =
            capture_stream_events(job.timing, i, s, analyzer.anomaly_events(),
                                  i < job.decode.outputs().size() ? job.decode.outputs()[i].resyncs
                                                                  : std::vector<ResyncMark>{});
        take_result(r, s, skipped, o.stream, out != nullptr);
        reports.push_back(std::move(r));
    }
    return reports;
}

// One SVG beside each stream's audio, once the whole capture is read.
void write_plots(Job &job, const CaptureAnalyzer &a, const std::vector<StreamReport> &reports) {
    for (size_t i = 0; i < job.decode.outputs().size(); ++i) {
        StreamOutput &out = job.decode.outputs()[i];
        if (out.plot == nullptr || out.decoded.stats.samples == 0) continue;
        const CaptureStream &s = a.streams()[i];
        out.plot->damaged(a.anomaly_events());
        // The figures as the table and the JSON give them.
        const auto report =
            std::find_if(reports.begin(), reports.end(),
                         [&](const StreamReport &r) { return r.index == s.number; });
        if (i < job.timing.streams.size() && report != reports.end())
            out.plot->report(job.timing.streams[i], reported_figures(*report));
        const PlotTitle title{job.input.title, s.number, variant_name(s.hd), out.decoded.rate,
                              stream_devices(s)};
        Failure failure;
        if (!out.unit->write_picture(replace_extension(out.decoded.path, ".svg"), title, failure)) {
            complain(failure.message);
            job.decode.set_output_failed();
        }
    }
}

// Each decoded stream's time, its warnings, then why any of them failed; the first such
// failure's exit code.
int report_streams(const Job &job, const std::vector<StreamReport> &reports) {
    int code = kExitOk;
    for (size_t i = 0; i < job.decode.outputs().size(); ++i) {
        const StreamOutput &out = job.decode.outputs()[i];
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

// The one reading of the whole capture: each stream's packets timed and decoded as they come,
// and where the capture stops short said.
void read_capture(Job &job, CaptureAnalyzer &analyzer, HciRecordSource &reader,
                  CaptureReading &reading, Progress &progress) {
    HciRecord record;
    CaptureError error;
    while (reader.next(record, error)) {
        analyzer.feed(record);
        progress.update(record.offset, record.offset);
    }
    progress.finish();
    // What only reading the bytes to their end tells, before what the records' reading says.
    reading.done();
    if (error.failed) {
        complain(job.input.name + ": " + error.message + "; using the records before it");
        job.read_error = input_failure(error);
    }
    analyzer.finish();
    // The streams still running at the capture's end end with it.
    for (const CaptureStream &s : analyzer.streams()) {
        job.timer.finish(s);
        job.decode.ended(s);
        job.timer.close(size_t(s.number) - 1);
    }
    job.timing = job.timer.take(analyzer.streams());
}

int analyse(const Options &o, const CaptureOrigin &in, HciRecordSource &reader,
            CaptureReading &reading, bool is_pcap, std::optional<InputReport> &report,
            Progress &progress) {
    Job job(o, in);
    const std::unique_ptr<CaptureAnalyzer> analyzer =
        std::make_unique<CaptureAnalyzer>(on_media, on_end, &job);
    job.timer.watch(&analyzer->anomaly_events());
    // Every codec's payloads, for the timing of them all; the decode takes aptX's.
    analyzer->hand_on_every_codec();
    read_capture(job, *analyzer, reader, reading, progress);
    const CaptureTiming &timing = job.timing;
    report = capture_report(in, *analyzer, reader, stream_reports(job, *analyzer), job.read_error);
    write_plots(job, *analyzer, report->streams);
    if (!write_timing_plots(o, in, *analyzer, timing, report->streams))
        job.decode.set_output_failed();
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
    if (job.decode.plugin_failed()) return kExitPlugin;
    if (job.decode.output_failed()) return kExitOutput;
    return streams_failed != kExitOk ? streams_failed : undone;
}

} // namespace

int decode_capture_reading(const Options &o, const CaptureOrigin &origin, CaptureReading &reading,
                           Container format, std::optional<InputReport> &json) {
    const bool is_pcap = format == Container::pcap || format == Container::pcapng;
    // Once from the start: each stream's packets are timed as they come, and each decodes as
    // its timer decides its packets.
    CaptureError error;
    Progress progress(reading.size(), progress_wanted(o), kCaptureWorthABar);
    Records records;
    if (!records.open(reading.bytes(), format, error)) {
        reading.done();
        return report({kExitInput, origin.name + ": " + error.message});
    }
    const int code = analyse(o, origin, records.source(), reading, is_pcap, json, progress);
    // An input whose reading failed under it decoded less.
    if (reading.failed()) return std::max(code, report(reading.failure()));
    return code;
}

int decode_capture(const Options &o, InputSource &in, Container format) {
    Failure failure;
    if (!check_output_folder(o, failure)) return report(failure);
    InputReading reading(in);
    std::optional<InputReport> json;
    const int code = decode_capture_reading(o, origin_of_input(o, in), reading, format, json);
    if (!json) return code;
    if (o.json) fputs(reports_json({*json}).c_str(), stdout);
    const int events = write_events(o, in.identity(), {*json});
    return code != kExitOk ? code : events;
}

} // namespace aptx_host
