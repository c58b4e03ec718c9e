#include "capture_table.h"

#include <stdio.h>

#include "capability.h"
#include "undecoded_streams.h"

namespace aptx_host {
std::string stream_devices(const CaptureStream &s) {
    const std::string local = s.local_address.empty() ? "this device" : s.local_address;
    const std::string remote = s.remote_address.empty() ? handle_name(s.handle) : s.remote_address;
    if (!s.direction_known) return local + " - " + remote;
    return s.media_received ? remote + " > " + local : local + " > " + remote;
}

std::string stream_codec_name(const CaptureStream &s) {
    return s.found_by_content ? variant_name(s.hd) : codec_name(s.capability);
}

namespace {

// How a stream and its rate were found, where that was not by its signalling and its
// capability (whose bytes the row shows): "found by content (no signalling seen), rate from
// timing; ".
std::string found_by(const CaptureStream &s, const StreamResult *out) {
    std::string text = s.found_by_content ? "found by content (no signalling seen)" : "";
    const RateFrom from = out != nullptr ? out->rate_from : RateFrom::none;
    if (from == RateFrom::timing || from == RateFrom::option)
        text += std::string(text.empty() ? "" : ", ") +
                (from == RateFrom::timing ? "rate from timing" : "rate given");
    return text.empty() ? text : text + "; ";
}

// The result column: what became of the stream, after how it was found.
std::string result_of(const CaptureStream &s, const StreamResult *out, Skipped skipped,
                      int only_stream) {
    const std::string found = found_by(s, out);
    if (!s.aptx) {
        return configured_rate(s.capability) != 0 ? "not aptX: skipped"
                                                  : "not aptX: skipped (rate not read)";
    }
    if (skipped == Skipped::list) return found + "not decoded (--list)";
    if (skipped == Skipped::stream && s.number != only_stream)
        return found + "not decoded (--stream)";
    if (mostly_cut(s)) return found + "media cut short when captured";
    if (out == nullptr || !out->started) {
        if (s.found_by_content && (out == nullptr || out->rate == 0))
            return found + "rate not known (--stream N --rate HZ)";
        return found + "no media packets";
    }
    if (out->status != APTX_STATUS_ACCEPTED) return found + "refused: " + out->problem;
    return found + (out->problem.empty() ? "-> " + out->path : out->problem);
}

} // namespace

void print_capture_table(const CaptureAnalyzer &a, const std::vector<StreamResult> &results,
                         Skipped skipped, int only_stream) {
    printf("%-3s %-9s %-39s %-8s %6s %8s %9s %8s %7s  %s\n", "#", "direction", "devices", "codec",
           "rate", "packets", "audio", "rtp-lost", "resync", "capability / result");
    for (const CaptureStream &s : a.streams()) {
        const StreamResult *out =
            size_t(s.number) <= results.size() ? &results[size_t(s.number) - 1] : nullptr;
        // The rate the configuration names, or the timing gives; the plug-in's, once it opened
        // the stream.
        int32_t named = configured_rate(s.capability);
        if (s.found_by_content) named = out != nullptr ? out->rate : 0;
        std::string rate = named != 0 ? std::to_string(named) : "?", audio = "-", resync = "-";
        const std::string result = result_of(s, out, skipped, only_stream);
        if (s.aptx && out != nullptr && out->started && out->status == APTX_STATUS_ACCEPTED &&
            skipped != Skipped::list) {
            rate = std::to_string(out->rate);
            char text[32];
            snprintf(text, sizeof text, "%.2f s", double(out->stats.samples) / 2 / out->rate);
            audio = text;
            resync = std::to_string(out->stats.payloads_with_loss);
        }
        printf("%-3d %-9s %-39s %-8s %6s %8llu %9s %8s %7s  %s\n", s.number,
               !s.direction_known ? "-"
               : s.media_received ? "received"
                                  : "sent",
               stream_devices(s).c_str(), stream_codec_name(s).c_str(), rate.c_str(),
               (unsigned long long)s.packets, audio.c_str(),
               s.has_rtp ? std::to_string(s.rtp_lost).c_str() : "-", resync.c_str(),
               ((s.capability.empty() ? "-" : hex_bytes(s.capability)) + "  " + result).c_str());
    }
    for (const OfferedCodec &c : a.offered()) {
        printf("offered by %s (handle 0x%03x, SEID %u): %s: %s\n",
               !c.direction_known      ? "a device (direction not captured)"
               : c.offered_by_received ? "the remote device"
                                       : "the local device",
               c.handle, c.seid, codec_name(c.capability).c_str(), hex_bytes(c.capability).c_str());
    }
}

} // namespace aptx_host
