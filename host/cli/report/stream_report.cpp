#include "report/stream_report.h"

#include "capability.h"
#include "capture/codec_names.h"
#include "decode/stream_decoder.h"
#include "report/undecoded_streams.h"

namespace aptx_host {
namespace {

// What is known of a stream before its decode, from the capture alone.
StreamReport seen(const CaptureStream &s, const StreamResult *out) {
    StreamReport r;
    r.index = s.number;
    if (s.direction_known) r.direction = s.media_received ? "received" : "sent";
    r.devices = stream_devices(s);
    r.codec = stream_codec_name(s);
    // The rate the configuration names, or the timing gives; the plug-in's, once it opened the
    // stream.
    const int32_t named =
        s.found_by_content ? (out != nullptr ? out->rate : 0) : configured_rate(s.capability);
    if (named != 0) r.rate = named;
    const RateFrom from = out != nullptr && out->rate_from != RateFrom::none
                              ? out->rate_from
                              : (s.found_by_content ? RateFrom::none : RateFrom::capability);
    if ((named != 0 || s.aptx) && from != RateFrom::none) r.rate_from = rate_from_name(from);
    r.found_by = s.found_by_content ? "content" : "signalling";
    r.packets = s.packets;
    if (out == nullptr) return r;
    r.lost_packets = out->lost_packets;
    // The timing's figures: from the packets against the capture's clock, also with --list,
    // for every codec whose packets tell their audio.
    if (out->timed) {
        r.lost_seconds = out->lost_seconds;
        r.jitter_ms = out->jitter_ms;
    }
    r.timing = out->timing;
    r.events = out->events;
    return r;
}

// What became of the stream: kDecoded, or why it was not.
std::string result_of(const CaptureStream &s, const StreamResult *out, Skipped skipped,
                      int only_stream) {
    if (!s.aptx) {
        if (aptx_cut_short(s.capability)) return "capability cut short: skipped";
        return configured_rate(s.capability) != 0 ? "not aptX: skipped"
                                                  : "not aptX: skipped (rate not read)";
    }
    if (skipped == Skipped::list) return "not decoded (--list)";
    if (skipped == Skipped::stream && s.number != only_stream) return "not decoded (--stream)";
    if (mostly_cut(s)) return "media cut short when captured";
    if (out == nullptr || !out->started) {
        if (s.found_by_content && (out == nullptr || out->rate == 0))
            return "rate not known (--stream N --rate HZ)";
        return "no media packets";
    }
    if (out->status != APTX_STATUS_ACCEPTED) return "refused: " + out->problem;
    return out->problem.empty() ? kDecoded : out->problem;
}

// The figures of a decode that ran at `rate`.
void figures(const SessionStats &stats, int32_t rate, StreamReport &r) {
    r.rate = rate;
    r.audio_seconds = double(stats.samples) / 2 / rate;
    r.resyncs = stats.payloads_with_loss;
}

} // namespace

std::vector<StreamReport> capture_stream_reports(const CaptureAnalyzer &a,
                                                 const std::vector<StreamResult> &results,
                                                 Skipped skipped, int only_stream) {
    std::vector<StreamReport> reports;
    for (const CaptureStream &s : a.streams()) {
        const StreamResult *out =
            size_t(s.number) <= results.size() ? &results[size_t(s.number) - 1] : nullptr;
        StreamReport r = seen(s, out);
        if (!s.capability.empty()) r.capability = hex_bytes(s.capability);
        r.result = result_of(s, out, skipped, only_stream);
        if (s.aptx && out != nullptr && out->started && out->status == APTX_STATUS_ACCEPTED &&
            skipped != Skipped::list) {
            figures(out->stats, out->rate, r);
            r.audio_seconds = out->audio_seconds;
            if (!out->path.empty() && r.result == kDecoded) r.output = out->path;
        }
        reports.push_back(r);
    }
    return reports;
}

std::vector<OfferedReport> offered_reports(const CaptureAnalyzer &a) {
    std::vector<OfferedReport> reports;
    for (const OfferedCodec &c : a.offered()) {
        OfferedReport r;
        if (c.direction_known) r.by = c.offered_by_received ? "remote" : "local";
        r.handle = c.handle;
        r.seid = c.seid;
        r.codec = codec_name(c.capability);
        r.capability = hex_bytes(c.capability);
        reports.push_back(r);
    }
    return reports;
}

StreamReport raw_stream_report(const StreamFormat &format, const std::vector<uint8_t> &capability,
                               const DecodeResult &decoded) {
    StreamReport r;
    r.index = 1;
    r.codec = variant_name(format.hd());
    r.rate_from = rate_from_name(format.rate_from);
    r.found_by = "content"; // the input kept the variant's parity cycle
    r.packets = decoded.stats.payloads;
    r.capability = hex_bytes(capability);
    if (decoded.rate > 0) {
        figures(decoded.stats, decoded.rate, r);
        // A raw stream has no clock to measure time lost by: only what the plug-in left out to
        // resynchronise shows.
        const SessionStats &stats = decoded.stats;
        const uint64_t missing =
            stats.expected_samples > stats.samples ? stats.expected_samples - stats.samples : 0;
        r.lost_seconds = double(missing) / 2 / decoded.rate;
    }
    if (decoded.output_kept) r.output = decoded.path;
    r.result = decoded.failure.exit_code == kExitOk ? kDecoded : decoded.failure.message;
    return r;
}

} // namespace aptx_host
