/*
 * Turns a finished report into fixed-width text: one row for each stream, then one line for each
 * capability offered. The small helpers choose the wording for a stream's devices, codec and
 * durations, and put a placeholder where a value is missing, so a row keeps its columns however
 * little the capture showed.
 */
#include "capture_table.h"

#include <stdio.h>

#include "capability.h"
#include "shown_text.h"
#include "stream_report.h"

namespace aptx_host {
std::string stream_devices(const CaptureStream &s) {
    const std::string local = s.local_address.empty() ? "this device" : s.local_address;
    const std::string remote = s.remote_address.empty() ? handle_name(s.handle) : s.remote_address;
    // The arrow points from sender to receiver, so an unknown direction gets a plain dash, with
    // the local side first.
    if (!s.direction_known) return local + " - " + remote;
    return s.media_received ? remote + " > " + local : local + " > " + remote;
}

std::string stream_codec_name(const CaptureStream &s) {
    return s.found_by_content ? variant_name(s.hd) : codec_name(s.capability);
}

namespace {

// Keeps a measured zero apart from no measurement: 0 prints as "0", an empty optional as "-".
template <typename T> std::string or_dash(const std::optional<T> &v) {
    return v ? std::to_string(*v) : "-";
}

} // namespace

std::string seconds_column(const std::optional<double> &seconds) {
    if (!seconds) return "-";
    char text[32];
    snprintf(text, sizeof text, "%.2f s", *seconds);
    return text;
}

void print_capture_table(const InputReport &report) {
    printf("%-3s %-9s %-39s %-8s %6s %-10s %8s %9s %8s %9s %7s  %s\n", "#", "direction", "devices",
           "codec", "rate", "rate-from", "packets", "audio", "lost", "lost-pkts", "resync",
           "capability / result");
    for (const StreamReport &r : report.streams) {
        // How it was found, where that was not by its signalling, then what became of it.
        const std::string result =
            (r.found_by == "content" ? "found by content (no signalling seen); " : "") +
            (r.result == kDecoded && r.output ? "-> " + *r.output : r.result);
        // The widths repeat those of the heading above, so change both together. An unknown rate
        // shows as "?" rather than "-". The temporary strings behind each c_str() live until
        // printf returns.
        printf("%-3d %-9s %-39s %-8s %6s %-10s %8llu %9s %8s %9s %7s  %s\n", r.index,
               r.direction.value_or("-").c_str(), shown_line(r.devices.value_or("-")).c_str(),
               r.codec.c_str(), r.rate ? std::to_string(*r.rate).c_str() : "?",
               r.rate_from.value_or("-").c_str(), (unsigned long long)r.packets,
               seconds_column(r.audio_seconds).c_str(), seconds_column(r.lost_seconds).c_str(),
               or_dash(r.lost_packets).c_str(), or_dash(r.resyncs).c_str(),
               shown_line((r.capability.empty() ? "-" : r.capability) + "  " + result).c_str());
    }
    for (const OfferedReport &c : report.offered) {
        // The empty case must be tested first, since the next test dereferences the optional.
        printf("offered by %s (handle 0x%03x, SEID %u): %s: %s\n",
               !c.by               ? "a device (direction not captured)"
               : *c.by == "remote" ? "the remote device"
                                   : "the local device",
               c.handle, c.seid, c.codec.c_str(), c.capability.c_str());
    }
}

} // namespace aptx_host
