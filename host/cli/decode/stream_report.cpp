/*
 * Turns analysed streams, offered codecs and decode results into report records. For a capture,
 * seen() first fills in what the capture alone tells; capture_stream_reports() then picks the
 * result text, and only an accepted stream that started gets measured figures. A raw stream has no
 * capture behind it, so its record is built from its decode alone.
 */
#include "stream_report.h"

#include "capability.h"
#include "codec_names.h"
#include "stream_decoder.h"

namespace aptx_host {
namespace {

// What is known of a stream before its decode, from the capture alone.
StreamReport seen(const CaptureStream &s) {
    StreamReport r;
    r.index = s.number;
    if (s.direction_known) r.direction = s.media_received ? "received" : "sent";
    r.devices = stream_devices(s);
    r.codec = codec_name(s.capability);
    // The rate the configuration names; the plug-in's, once it opened the stream.
    if (const int32_t named = configured_rate(s.capability); named != 0) r.rate = named;
    r.rate_from = "capability";
    r.found_by = "signalling";
    r.packets = s.packets;
    // Left unset without RTP, so that losses that cannot be counted do not read as 0.
    if (s.has_rtp) r.lost_packets = s.rtp_lost;
    r.capability = hex_bytes(s.capability);
    return r;
}

// The figures of a decode that ran at `rate`.
void figures(const SessionStats &stats, int32_t rate, StreamReport &r) {
    r.rate = rate;
    // Samples count both channels, hence the 2: 960000 samples at 48000 Hz are 10 seconds. The
    // rate must not be 0.
    r.audio_seconds = double(stats.samples) / 2 / rate;
    r.resyncs = stats.payloads_with_loss;
    // What the plug-in left out to resynchronise; time lost between packets does not show here.
    const uint64_t missing =
        stats.expected_samples > stats.samples ? stats.expected_samples - stats.samples : 0;
    r.lost_seconds = double(missing) / 2 / rate;
}

void decoded(const StreamResult &out, StreamReport &r) {
    figures(out.stats, out.rate, r);
    if (!out.path.empty()) r.output = out.path;
    // A problem takes the place of the result, while the figures above stay in the record.
    r.result = out.problem.empty() ? kDecoded : out.problem;
}

} // namespace

std::vector<StreamReport> capture_stream_reports(const CaptureAnalyzer &a,
                                                 const std::vector<StreamResult> &results,
                                                 Skipped skipped, int only_stream) {
    std::vector<StreamReport> reports;
    for (const CaptureStream &s : a.streams()) {
        StreamReport r = seen(s);
        // Stream numbers start at 1 and results may be shorter than the list of streams: with two
        // results, stream 2 takes results[1] and stream 3 gets null.
        const StreamResult *out =
            size_t(s.number) <= results.size() ? &results[size_t(s.number) - 1] : nullptr;
        // The first test that matches names the result, so a stream that is not aptX says so even
        // under --list. The test on r.rate asks whether a rate is set.
        if (!s.aptx) {
            r.result = r.rate ? "not aptX: skipped" : "not aptX: skipped (rate not read)";
        } else if (skipped == Skipped::list) {
            r.result = "not decoded (--list)";
        } else if (skipped == Skipped::stream && s.number != only_stream) {
            r.result = "not decoded (--stream)";
        } else if (out == nullptr || !out->started) {
            r.result = "no media packets";
        } else if (out->status != APTX_STATUS_ACCEPTED) {
            r.result = "refused: " + out->problem;
        } else {
            decoded(*out, r);
        }
        reports.push_back(r);
    }
    return reports;
}

std::vector<OfferedReport> offered_reports(const CaptureAnalyzer &a) {
    std::vector<OfferedReport> reports;
    for (const OfferedCodec &c : a.offered()) {
        OfferedReport r;
        // Stays unset when the direction is not known, rather than naming a side by guess.
        if (c.direction_known) r.by = c.offered_by_received ? "remote" : "local";
        r.handle = c.handle;
        r.seid = c.seid;
        r.codec = codec_name(c.capability);
        r.capability = hex_bytes(c.capability);
        reports.push_back(r);
    }
    return reports;
}

StreamReport raw_stream_report(bool hd, bool config_given, const std::vector<uint8_t> &capability,
                               const DecodeResult &decoded) {
    StreamReport r;
    r.index = 1;
    r.codec = variant_name(hd);
    r.rate_from = config_given ? "capability" : "option";
    r.found_by = "content"; // the input kept the variant's parity cycle
    r.packets = decoded.stats.payloads;
    r.capability = hex_bytes(capability);
    // Guards the divisions in figures(); without a rate, the seconds stay unset.
    if (decoded.rate > 0) figures(decoded.stats, decoded.rate, r);
    if (decoded.output_kept) r.output = decoded.path;
    // A decode that failed for too small a share can have both an output and a failure message
    // here.
    r.result = decoded.failure.exit_code == kExitOk ? kDecoded : decoded.failure.message;
    return r;
}

} // namespace aptx_host
