/*
 * Fills a stream's record in steps that share one StreamReport, and turns it into the summary's
 * line. The steps lean on what earlier ones left: take_capture keeps a rate that take_decode
 * stored, and take_result reads the rate, the result and the output, so it has to come after both.
 * A raw file has no capture behind it and gets its whole record in one call, which reuses
 * take_decode.
 */
#include "report/stream_report.h"

#include <stdio.h>

#include "capability.h"
#include "capture/codec_names.h"
#include "decode/stream_decoder.h"
#include "messages.h"
#include "report/undecoded_streams.h"

namespace aptx_host {
void take_capture(StreamReport &r, const CaptureStream &s, const StreamRate &rate) {
    r.index = s.number;
    if (s.direction_known) r.direction = s.media_received ? "received" : "sent";
    r.devices = stream_devices(s);
    r.codec = stream_codec_name(s);
    // A stream found by content has no configuration to name a rate, so its timing or --rate does;
    // 0 means not known either way.
    const int32_t named = s.found_by_content ? rate.rate : configured_rate(s.capability);
    // This tests whether a rate is set, not its value: a 0 that take_decode stored stays.
    if (named != 0 && !r.rate) r.rate = named;
    const RateFrom from = rate.from != RateFrom::none
                              ? rate.from
                              : (s.found_by_content ? RateFrom::none : RateFrom::capability);
    // A codec that is not aptX and whose rate could not be read gets no source either, since there
    // is no rate to explain.
    if (!r.rate_from && (named != 0 || s.aptx) && from != RateFrom::none)
        r.rate_from = rate_from_name(from);
    r.found_by = s.found_by_content ? "content" : "signalling";
    r.packets = s.packets;
    if (!s.capability.empty()) r.capability = hex_bytes(s.capability);
}

// Sequence numbers count lost packets without a clock, so that count is stored even for an untimed
// stream; the seconds and the jitter stay unset rather than 0.
void take_timing(StreamReport &r, const StreamTiming &t, bool timed) {
    r.lost_packets = t.lost_packets;
    if (!timed) return;
    r.lost_seconds = t.lost_seconds;
    r.jitter_ms = t.jitter_ms;
}

void take_decode(StreamReport &r, const DecodeResult &d) {
    r.rate = d.rate;
    // The samples of both channels are counted together, hence the half: 441000 samples at 44100
    // Hz are 5 s. At rate 0 the length stays unset, which also avoids dividing by zero.
    if (d.rate > 0) r.audio_seconds = double(d.stats.samples) / 2 / d.rate;
    r.resyncs = d.stats.payloads_with_loss;
    if (d.output_kept) r.output = d.path;
}

void take_result(StreamReport &r, const CaptureStream &s, Skipped skipped, int only_stream,
                 bool started) {
    // The first reason that holds wins, so an SBC stream reads "not aptX" even under --list. Where
    // none holds, the result that the decode left in the record stands.
    if (!s.aptx) {
        r.result = aptx_cut_short(s.capability)         ? "capability cut short: skipped"
                   : configured_rate(s.capability) != 0 ? "not aptX: skipped"
                                                        : "not aptX: skipped (rate not read)";
    } else if (skipped == Skipped::list) {
        r.result = "not decoded (--list)";
    } else if (skipped == Skipped::stream && s.number != only_stream) {
        r.result = "not decoded (--stream)";
    } else if (mostly_cut(s)) {
        // This replaces even the result of a decode that ran, and so drops its output below.
        r.result = "media cut short when captured";
    } else if (!started) {
        r.result = s.found_by_content && !r.rate ? "rate not known (--stream N --rate HZ)"
                                                 : "no media packets";
    }
    if (r.result != kDecoded) r.output.reset();
}

std::string describe_time(const StreamReport &r, double silence_seconds) {
    const double lost_seconds = r.lost_seconds.value_or(0);
    char text[160];
    int n = snprintf(text, sizeof text, "%.2f s of audio, ", r.audio_seconds.value_or(0));
    // Either figure alone reports a loss: one packet with no measured time gives "0.00 s lost (1
    // packet)", and time lost without a packet count leaves out the brackets.
    if (lost_seconds > 0 || r.lost_packets.value_or(0) > 0) {
        n += snprintf(text + n, sizeof text - size_t(n), "%.2f s lost", lost_seconds);
        if (r.lost_packets)
            n += snprintf(text + n, sizeof text - size_t(n), " (%s)",
                          count_of(*r.lost_packets, "packet", "packets").c_str());
    } else {
        n += snprintf(text + n, sizeof text - size_t(n), "nothing lost");
    }
    n += snprintf(text + n, sizeof text - size_t(n), ", jitter %.2f ms", r.jitter_ms.value_or(0));
    if (silence_seconds > 0)
        snprintf(text + n, sizeof text - size_t(n), "; %.2f s of silence in the gaps",
                 silence_seconds);
    return text;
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
        take_decode(r, decoded);
        // A raw stream has no clock to measure time lost by: only what the plug-in left out to
        // resynchronise shows.
        const SessionStats &stats = decoded.stats;
        // Guarded because the counts are unsigned and the difference would wrap. With 882000
        // samples expected and 881118 decoded, 882 are missing, which is 441 a channel or 0.01 s
        // at 44100 Hz.
        const uint64_t missing =
            stats.expected_samples > stats.samples ? stats.expected_samples - stats.samples : 0;
        r.lost_seconds = double(missing) / 2 / decoded.rate;
    }
    r.result = decoded.failure.exit_code == kExitOk ? kDecoded : decoded.failure.message;
    return r;
}

} // namespace aptx_host
