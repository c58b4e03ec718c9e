/*
 * Decodes the aptX streams of a btsnoop capture to one WAV file each and prints a table of what it
 * found. decode_capture() reads the whole file and feeds its records to the analyzer, which calls
 * back on_media() and on_end(); both reach the shared Job through the user pointer. The first
 * payload wanted from a stream opens its session and writer, and finish_stream() closes them. The
 * table and the exit code come last, from what the Job and the analyzer have gathered.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "capture_analyzer.h"
#include "commands.h"
#include "decode_session.h"
#include "plugin_loader.h"
#include "wav_writer.h"

namespace aptx_host {
namespace {

// What one stream's decode holds and how it went. The session has a plain pointer to the writer;
// declared after it, the session is destroyed first.
struct StreamOutput {
    std::unique_ptr<PcmWriter> writer;
    std::unique_ptr<DecodeSession> session;
    // started is set at the first payload wanted, whatever follows; failed makes on_media() drop
    // the later ones.
    bool started = false, failed = false;
    int32_t status = 0;
    std::string path, problem;
    SessionStats stats;
    int32_t rate = 0;
};

// The state shared by the callbacks of one run. It refers to the options without owning them, so
// they must outlive it.
struct Job {
    const Options &options;
    std::string dir, stem;
    Plugin plugin;
    // plugin_tried keeps a load that failed from being repeated for each stream; plugin_failed and
    // output_failed end up in the exit code.
    bool plugin_tried = false, plugin_failed = false, output_failed = false;
    // Indexed by stream number less one. It grows on demand, so it can be shorter than the
    // analyzer's list.
    std::vector<StreamOutput> outputs;
};

// The user pointer here is the stream's writer, not the Job.
void write_audio(void *user, const int16_t *samples, size_t count, uint64_t) {
    static_cast<PcmWriter *>(user)->write(samples, count);
}

// Stream 2 of call.cap, HD at 48000 Hz, with the folder out/, becomes out/call-2-aptxhd-48000.wav.
std::string output_name(const Job &job, const CaptureStream &s, int32_t rate) {
    return job.dir + job.stem + "-" + std::to_string(s.number) + (s.hd ? "-aptxhd-" : "-aptx-") +
           std::to_string(rate) + ".wav";
}

void finish_stream(Job &job, StreamOutput &out) {
    // Makes a second call harmless: the session is gone after the first, so on_end() and the last
    // sweep in decode_capture() can both come here.
    if (!out.started || out.session == nullptr) return;
    // Copied before the session goes, as the table is printed later.
    out.stats = out.session->stats();
    out.session.reset();
    if (out.writer == nullptr) return;
    std::string error;
    // No samples means no file worth keeping; this is noted as the stream's problem but does not
    // set output_failed.
    if (out.stats.samples == 0) {
        out.writer->discard();
        out.problem = "no audio decoded";
    } else if (!out.writer->finish(error)) {
        out.problem = error;
        job.output_failed = true;
    }
    out.writer.reset();
}

void on_media(void *user, CaptureStream &s, const uint8_t *payload, size_t size, uint64_t ts) {
    Job &job = *static_cast<Job *>(user);
    if (job.options.list || (job.options.stream != 0 && s.number != job.options.stream)) return;
    // If stream 3 is the first with media, this makes three entries, the first two not started.
    // Growing may move the entries, but each writer lives on the heap, so the pointer its session
    // holds stays good.
    if (job.outputs.size() < size_t(s.number)) job.outputs.resize(size_t(s.number));
    StreamOutput &out = job.outputs[size_t(s.number) - 1];
    if (out.failed) return;
    if (!out.started) {
        // Set before anything can fail, so that a stream whose setup fails is not listed as having
        // no media packets.
        out.started = true;
        // Loaded only when a payload needs decoding, so --list and captures without such payloads
        // never ask for the plug-in.
        if (!job.plugin_tried) {
            job.plugin_tried = true;
            job.plugin_failed = !load_plugin_for(job.options, job.plugin);
        }
        if (job.plugin_failed) {
            out.failed = true;
            out.problem = "plug-in not loaded";
            return;
        }
        out.writer = std::make_unique<PcmWriter>();
        out.session = std::make_unique<DecodeSession>(job.plugin, write_audio, out.writer.get());
        out.status = out.session->open(s.capability);
        if (out.status != 0) {
            out.failed = true;
            out.problem = describe_status(out.status);
            // The session goes before the writer it points to.
            out.session.reset();
            out.writer.reset();
            return;
        }
        // Known only after the session has opened, and needed for the file's name and its header.
        out.rate = out.session->sample_rate();
        out.path = output_name(job, s, out.rate);
        std::string error;
        if (!out.writer->open(out.path, false, uint32_t(out.rate), out.session->channels(),
                              error)) {
            out.failed = true;
            out.problem = error;
            // Remembered for the whole run: the other streams still decode, but the run ends with
            // kExitOutput unless an earlier check decides.
            job.output_failed = true;
            out.session.reset();
            out.writer.reset();
            return;
        }
    }
    out.session->decode(payload, size, ts);
}

void on_end(void *user, CaptureStream &s) {
    Job &job = *static_cast<Job *>(user);
    // A stream that had no wanted payload may have no entry, hence the test.
    if (size_t(s.number) <= job.outputs.size())
        finish_stream(job, job.outputs[size_t(s.number) - 1]);
}

std::string devices(const CaptureStream &s) {
    const std::string local = s.local_address.empty() ? "this device" : s.local_address;
    // Without a remote address, the connection handle stands in for the other device.
    const std::string remote = s.remote_address.empty() ? handle_name(s.handle) : s.remote_address;
    // The dash shows a pair whose direction is not known; otherwise the arrow points from sender
    // to receiver.
    if (!s.direction_known) return local + " - " + remote;
    return s.media_received ? remote + " > " + local : local + " > " + remote;
}

void print_table(const Job &job, const CaptureAnalyzer &a) {
    printf("%-3s %-9s %-39s %-8s %6s %8s %9s %8s %7s  %s\n", "#", "direction", "devices", "codec",
           "rate", "packets", "audio", "rtp-lost", "resync", "capability / result");
    for (const CaptureStream &s : a.streams) {
        const StreamOutput *out =
            size_t(s.number) <= job.outputs.size() ? &job.outputs[size_t(s.number) - 1] : nullptr;
        // The dashes stay for a stream that was not decoded.
        std::string rate = "-", audio = "-", resync = "-", result;
        if (!s.aptx) {
            result = "not aptX: skipped";
        } else if (job.options.list) {
            result = "not decoded (--list)";
        } else if (job.options.stream != 0 && s.number != job.options.stream) {
            result = "not decoded (--stream)";
        } else if (out == nullptr || !out->started) {
            result = "no media packets";
        } else if (out->status != 0) {
            result = "refused: " + out->problem;
        } else {
            rate = std::to_string(out->rate);
            char text[32];
            // Samples count both channels, so 960000 of them at 48000 Hz print as 10.00 s.
            snprintf(text, sizeof text, "%.2f s", double(out->stats.samples) / 2 / out->rate);
            audio = text;
            resync = std::to_string(out->stats.payloads_with_loss);
            result = out->problem.empty() ? "-> " + out->path : out->problem;
        }
        // The strings made inside the call live until printf returns, so their c_str() pointers
        // hold that long.
        printf("%-3d %-9s %-39s %-8s %6s %8llu %9s %8s %7s  %s\n", s.number,
               !s.direction_known ? "-"
               : s.media_received ? "received"
                                  : "sent",
               devices(s).c_str(), codec_name(s.capability).c_str(), rate.c_str(),
               (unsigned long long)s.packets, audio.c_str(),
               s.has_rtp ? std::to_string(s.rtp_lost).c_str() : "-", resync.c_str(),
               (hex_bytes(s.capability) + "  " + result).c_str());
    }
    for (const OfferedCodec &c : a.offered) {
        printf("offered by the %s device (handle 0x%03x, SEID %u): %s: %s\n",
               c.offered_by_received ? "remote" : "local", c.handle, c.seid,
               codec_name(c.capability).c_str(), hex_bytes(c.capability).c_str());
    }
}

} // namespace

bool is_capture_file(const std::string &path) {
    // By name too, so that a damaged capture gets a capture's error, not a raw stream's.
    const size_t dot = path.find_last_of('.'), slash = path.find_last_of("/\\");
    // A dot in a folder's name is no extension: for logs.cap/raw the last slash comes after the
    // dot.
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string extension = has_extension ? path.substr(dot) : "";
    // The comparison minds case, so call.CAP is settled by its first bytes instead.
    if (extension == ".btsnoop" || extension == ".cap" || extension == ".snoop" ||
        extension == ".log")
        return true;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t head[7] = {};
    const size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    // The count is tested first, as a file shorter than seven bytes cannot hold the whole mark.
    return n == 7 && memcmp(head, "btsnoop", 7) == 0;
}

int decode_capture(const Options &o) {
    std::vector<uint8_t> bytes;
    {
        FILE *f = fopen(o.input.c_str(), "rb");
        if (f == nullptr) {
            fprintf(stderr, "aptx-decode: %s: cannot read: %s\n", o.input.c_str(), strerror(errno));
            return kExitInput;
        }
        uint8_t buffer[1 << 16];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + n);
        // Asked before fclose(), after which the handle must not be used. fread() returns 0 both
        // at the end and on an error, and this tells them apart.
        const bool failed = ferror(f);
        fclose(f);
        if (failed) {
            fprintf(stderr, "aptx-decode: %s: read error\n", o.input.c_str());
            return kExitInput;
        }
    }
    BtsnoopReader reader;
    std::string error;
    if (!reader.open(bytes.data(), bytes.size(), error)) {
        fprintf(stderr, "aptx-decode: %s: %s\n", o.input.c_str(), error.c_str());
        return kExitInput;
    }

    // Filled by position, so the values must follow the order of Job's fields.
    Job job{o, "", "", {}, false, false, false, {}};
    const size_t slash = o.input.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? o.input : o.input.substr(slash + 1);
    job.stem = replace_extension(base, "");
    if (o.output_given) {
        // The output option names a folder here: out becomes out/, and an empty one stays empty,
        // which leaves the files in the current folder.
        job.dir = o.output + (o.output.empty() || o.output.back() == '/' ? "" : "/");
    } else {
        // Keeps the slash, so caps/call.cap gives caps/ and the WAV files land beside the capture.
        job.dir = slash == std::string::npos ? "" : o.input.substr(0, slash + 1);
    }

    CaptureAnalyzer analyzer(on_media, on_end, &job);
    HciRecord record;
    // Ends at the last record or at one that cannot be read; a message in error marks the second
    // case, and the streams read so far are still finished and listed.
    while (reader.next(record, error))
        analyzer.feed(record);
    if (!error.empty())
        fprintf(stderr, "aptx-decode: %s: %s; using the records before it\n", o.input.c_str(),
                error.c_str());
    // Closes the streams that were still open when the records ran out; for those that on_end()
    // closed, it does nothing.
    for (StreamOutput &out : job.outputs)
        finish_stream(job, out);

    if (!o.quiet) {
        printf("%s: btsnoop datalink %u, %llu records\n", o.input.c_str(), reader.datalink(),
               (unsigned long long)reader.records());
    }
    // Printed after the sweep above, since finish_stream() fills in the counts and problems it
    // shows.
    print_table(job, analyzer);
    for (const auto &[kind, a] : analyzer.anomalies) {
        fprintf(stderr, "aptx-decode: %s: %llu %s (first: record %llu at offset %llu%s%s)\n",
                o.input.c_str(), (unsigned long long)a.count, kind.c_str(),
                (unsigned long long)a.first_record, (unsigned long long)a.first_offset,
                a.detail.empty() ? "" : ", ", a.detail.c_str());
    }
    // Only now are all the sessions gone, and they decode through the plug-in. The handle is null
    // when no stream needed it.
    if (job.plugin.handle != nullptr) unload_plugin(job.plugin);
    // From here the first match sets the exit code: a stream number that does not exist, then no
    // streams at all, then the plug-in, then the output.
    if (o.stream != 0 && size_t(o.stream) > analyzer.streams.size()) {
        fprintf(stderr, "aptx-decode: %s: there is no stream %d\n", o.input.c_str(), o.stream);
        return kExitUsage;
    }
    if (analyzer.streams.empty()) {
        fprintf(stderr, "aptx-decode: %s: %s\n", o.input.c_str(),
                !analyzer.saw_avdtp_signalling
                    ? "no AVDTP signalling in this capture, so no stream to decode"
                    : "the AVDTP signalling never configures a stream");
        return kExitInput;
    }
    if (job.plugin_failed) return kExitPlugin;
    if (job.output_failed) return kExitOutput;
    return kExitOk;
}

} // namespace aptx_host
