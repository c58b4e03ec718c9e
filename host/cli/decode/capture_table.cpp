#include "capture_table.h"

#include <stdio.h>

namespace aptx_host {
std::string stream_devices(const CaptureStream &s) {
    const std::string local = s.local_address.empty() ? "this device" : s.local_address;
    const std::string remote = s.remote_address.empty() ? handle_name(s.handle) : s.remote_address;
    if (!s.direction_known) return local + " - " + remote;
    return s.media_received ? remote + " > " + local : local + " > " + remote;
}

void print_capture_table(const CaptureAnalyzer &a, const std::vector<StreamResult> &results,
                         Skipped skipped, int only_stream) {
    printf("%-3s %-9s %-39s %-8s %6s %8s %9s %8s %9s %7s  %s\n", "#", "direction", "devices",
           "codec", "rate", "packets", "audio", "lost", "lost-pkts", "resync",
           "capability / result");
    for (const CaptureStream &s : a.streams()) {
        const StreamResult *out =
            size_t(s.number) <= results.size() ? &results[size_t(s.number) - 1] : nullptr;
        // The rate the configuration names; the plug-in's, once it opened the stream.
        const int32_t named = configured_rate(s.capability);
        std::string rate = named != 0 ? std::to_string(named) : "?", audio = "-", resync = "-";
        std::string result, lost = "-", lost_packets = "-";
        if (out != nullptr && s.aptx && s.packets > 0) {
            char text[32];
            snprintf(text, sizeof text, "%.2f s", out->lost_seconds);
            lost = text;
        }
        if (out != nullptr && out->lost_packets) lost_packets = std::to_string(*out->lost_packets);
        if (!s.aptx) {
            result = named != 0 ? "not aptX: skipped" : "not aptX: skipped (rate not read)";
        } else if (skipped == Skipped::list) {
            result = "not decoded (--list)";
        } else if (skipped == Skipped::stream && s.number != only_stream) {
            result = "not decoded (--stream)";
        } else if (out == nullptr || !out->started) {
            result = "no media packets";
        } else if (out->status != APTX_STATUS_ACCEPTED) {
            result = "refused: " + out->problem;
        } else {
            rate = std::to_string(out->rate);
            char text[32];
            snprintf(text, sizeof text, "%.2f s", out->audio_seconds);
            audio = text;
            resync = std::to_string(out->stats.payloads_with_loss);
            result = out->problem.empty() ? "-> " + out->path : out->problem;
        }
        printf("%-3d %-9s %-39s %-8s %6s %8llu %9s %8s %9s %7s  %s\n", s.number,
               !s.direction_known ? "-"
               : s.media_received ? "received"
                                  : "sent",
               stream_devices(s).c_str(), codec_name(s.capability).c_str(), rate.c_str(),
               (unsigned long long)s.packets, audio.c_str(), lost.c_str(), lost_packets.c_str(),
               resync.c_str(), (hex_bytes(s.capability) + "  " + result).c_str());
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
