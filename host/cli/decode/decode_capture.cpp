#include <stdio.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "capture_analyzer.h"
#include "capture_plot.h"
#include "capture_table.h"
#include "commands.h"
#include "decode_session.h"
#include "input_kind.h"
#include "input_source.h"
#include "pcap_reader.h"
#include "plugin_loader.h"
#include "signal_synth.h"
#include "variant.h"
#include "wav_writer.h"

namespace aptx_host {
namespace {

struct StreamOutput {
    std::unique_ptr<PcmWriter> writer;
    std::unique_ptr<DecodeSession> session;
    std::unique_ptr<CapturePlot> plot; // with --plot
    bool failed = false;
    StreamResult result;
};

struct Job {
    const Options &options;
    const InputSource &input;
    std::string dir, stem;
    Plugin plugin;
    bool plugin_tried = false, plugin_failed = false, output_failed = false;
    std::deque<StreamOutput> outputs; // a deque: sessions hold on to their element
    const CaptureAnalyzer *analyzer = nullptr;
};

void write_audio(void *user, const int16_t *samples, size_t count, uint64_t tag) {
    auto *out = static_cast<StreamOutput *>(user);
    out->writer->write(samples, count);
    if (out->plot != nullptr) out->plot->audio(samples, count, tag);
}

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
    if (!out.result.started || out.session == nullptr) return;
    out.result.stats = out.session->stats();
    out.session.reset();
    if (out.writer == nullptr) return;
    std::string error;
    if (out.failed) {
        out.writer->discard();
    } else if (out.result.stats.samples == 0) {
        out.writer->discard();
        out.result.problem = "no audio decoded";
    } else if (!out.writer->finish(error)) {
        output_failed(job, out, error);
    }
    out.writer.reset();
}

void start_stream(Job &job, CaptureStream &s, StreamOutput &out) {
    out.result.started = true;
    if (!job.plugin_tried) {
        job.plugin_tried = true;
        job.plugin_failed = !load_plugin_for(job.options, job.plugin);
    }
    if (job.plugin_failed) {
        out.failed = true;
        out.result.problem = "plug-in not loaded";
        return;
    }
    out.writer = std::make_unique<PcmWriter>();
    out.session = std::make_unique<DecodeSession>(job.plugin, write_audio, &out);
    out.result.status = out.session->open(s.capability);
    if (out.result.status != APTX_STATUS_ACCEPTED) {
        out.failed = true;
        out.result.problem = describe_status(out.result.status);
        out.session.reset();
        out.writer.reset();
        return;
    }
    out.result.rate = out.session->sample_rate();
    if (job.options.plot) out.plot = std::make_unique<CapturePlot>(out.result.rate);
    out.result.path = output_path(job, s, out.result.rate);
    OutputError failure;
    if (!out.writer->open(out.result.path, job.input.identity(), job.options.raw,
                          uint32_t(out.result.rate), out.session->channels(), failure)) {
        output_failed(job, out, failure.message);
        out.session.reset();
        out.writer.reset();
    }
}

void on_media(void *user, CaptureStream &s, const uint8_t *payload, size_t size, uint64_t ts) {
    Job &job = *static_cast<Job *>(user);
    if (job.options.list || (job.options.stream != 0 && s.number != job.options.stream)) return;
    if (job.outputs.size() < size_t(s.number)) job.outputs.resize(size_t(s.number));
    StreamOutput &out = job.outputs[size_t(s.number) - 1];
    if (out.failed) return;
    if (!out.result.started) start_stream(job, s, out);
    if (out.failed) return;
    if (out.plot != nullptr) {
        const HciRecord *record = job.analyzer->current_record();
        out.plot->packet(s, ts, record != nullptr ? record->number : 0,
                         size / aptx::group_bytes(aptx::variant_of(s.hd)));
    }
    out.session->decode(payload, size, ts);
    if (out.plot != nullptr) out.plot->decoded(out.session->last_lost());
    if (out.writer->failed()) {
        // Stop this stream at once: the rest would only be lost too.
        std::string error;
        out.writer->finish(error);
        output_failed(job, out, error);
        finish_stream(job, out);
    }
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
        std::string error;
        if (!out.plot->write(replace_extension(out.result.path, ".svg"), title,
                             job.input.identity(), error)) {
            complain(error);
            job.output_failed = true;
        }
    }
}

// "1 SBC stream", "2 SBC streams and 1 AAC stream".
std::string codecs_seen(const CaptureAnalyzer &a) {
    std::map<std::string, uint64_t> by_codec;
    for (const CaptureStream &s : a.streams())
        ++by_codec[codec_name(s.capability)];
    std::string text;
    size_t i = 0;
    for (const auto &[codec, n] : by_codec) {
        if (i > 0)
            text += ++i == by_codec.size() ? " and " : ", ";
        else
            ++i;
        text += count_of(n, (codec + " stream").c_str(), (codec + " streams").c_str());
    }
    return text;
}

// The exit code for what the analysis found, with its message; kExitOk when there is work.
int check_streams(const Options &o, const InputSource &in, const CaptureAnalyzer &a) {
    if (a.streams().empty()) {
        complain(in.name() + ": " +
                 (!a.saw_avdtp_signalling()
                      ? "no AVDTP signalling in this capture, so no stream to decode"
                      : "the AVDTP signalling never configures a stream"));
        return kExitInput;
    }
    if (o.stream != 0) {
        if (size_t(o.stream) > a.streams().size()) {
            complain(in.name() + ": there is no stream " + std::to_string(o.stream) +
                     " (the capture has " + count_of(a.streams().size(), "stream", "streams") +
                     ")");
            return kExitInput;
        }
        const CaptureStream &s = a.streams()[size_t(o.stream) - 1];
        if (!s.aptx) {
            complain(in.name() + ": stream " + std::to_string(o.stream) + " is " +
                     codec_name(s.capability) + ", not aptX");
            return kExitInput;
        }
        return kExitOk;
    }
    for (const CaptureStream &s : a.streams()) {
        if (s.aptx) return kExitOk;
    }
    if (!o.list) {
        complain("no aptX stream in " + in.name() + " (" + codecs_seen(a) + ")");
        return kExitInput;
    }
    return kExitOk;
}

} // namespace

int decode_capture(const Options &o, InputSource &in) {
    if (o.output_given && (o.output == "-" || kind_of(o.output) != PathKind::directory)) {
        complain(o.output == "-" ? std::string("a capture's streams go to files: -o names their "
                                               "folder (try --help)")
                                 : o.output + ": not a folder; for a capture, -o names the folder "
                                              "for its files");
        return o.output == "-" ? kExitUsage : kExitOutput;
    }
    std::vector<uint8_t> bytes;
    if (!in.read_rest(bytes)) {
        complain(in.name() + ": read error");
        return kExitInput;
    }
    // The format is known by its magic, never by its name.
    const Container format = sniff_container(bytes.data(), bytes.size());
    BtsnoopReader btsnoop;
    PcapReader pcap;
    const bool is_pcap = format == Container::pcap || format == Container::pcapng;
    HciRecordSource &reader = is_pcap ? static_cast<HciRecordSource &>(pcap) : btsnoop;
    Failure error;
    if (!(is_pcap ? pcap.open(bytes.data(), bytes.size(), error)
                  : btsnoop.open(bytes.data(), bytes.size(), error))) {
        complain(in.name() + ": " + error.message);
        return error.exit_code;
    }

    Job job{o, in, "", "", {}, false, false, false, {}, nullptr};
    const std::string &path = in.path();
    const size_t slash = path.find_last_of("/\\");
    const std::string base = path == "-"                  ? "stdin"
                             : slash == std::string::npos ? path
                                                          : path.substr(slash + 1);
    job.stem = replace_extension(base, "");
    if (o.output_given) {
        job.dir = o.output + (o.output.back() == '/' ? "" : "/");
    } else if (path != "-") {
        job.dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    }

    CaptureAnalyzer analyzer(on_media, on_end, &job);
    job.analyzer = &analyzer;
    HciRecord record;
    while (reader.next(record, error))
        analyzer.feed(record);
    if (error.exit_code != kExitOk)
        complain(in.name() + ": " + error.message + "; using the records before it");
    analyzer.finish();
    for (StreamOutput &out : job.outputs)
        finish_stream(job, out);
    write_plots(job, analyzer, base);

    if (!o.quiet) {
        printf("%s: %s, %llu records\n", in.name().c_str(), reader.description().c_str(),
               (unsigned long long)reader.records());
    }
    std::vector<StreamResult> results;
    for (const StreamOutput &out : job.outputs)
        results.push_back(out.result);
    print_capture_table(analyzer, results,
                        o.list         ? Skipped::list
                        : o.stream > 0 ? Skipped::stream
                                       : Skipped::none,
                        o.stream);
    for (const auto &[kind, a] : analyzer.anomalies()) {
        // libpcap does not tell where in the file a record stands.
        const std::string where = is_pcap ? "" : " at offset " + std::to_string(a.first_offset);
        fprintf(stderr, "aptx-decode: %s: %s (first: record %llu%s%s%s)\n", in.name().c_str(),
                counted(kind, a).c_str(), (unsigned long long)a.first_record, where.c_str(),
                a.detail.empty() ? "" : ", ", a.detail.c_str());
    }
    for (size_t i = 0; i < results.size(); ++i) {
        const std::string lost = results[i].started && results[i].status == APTX_STATUS_ACCEPTED
                                     ? describe_losses(results[i].stats, results[i].rate)
                                     : std::string();
        if (!lost.empty()) complain("warning: stream " + std::to_string(i + 1) + ": " + lost);
    }
    if (job.plugin.handle != nullptr) unload_plugin(job.plugin);
    const int found = check_streams(o, in, analyzer);
    if (found != kExitOk) return found;
    if (job.plugin_failed) return kExitPlugin;
    if (job.output_failed) return kExitOutput;
    return kExitOk;
}

} // namespace aptx_host
