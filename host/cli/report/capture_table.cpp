/*
 * Prints a capture's streams, their packet timing and the capabilities offered, in one of two
 * layouts. print_capture_table builds both tables first, because their widths decide the layout:
 * print_wide prints them as they are, print_blocks prints the same report as key and value lines.
 * Both layouts share the small formatters here, so a change to one of those shows in both. Values
 * that are not known come out as a dash or a question mark, or their line is left out.
 */
#include "report/capture_table.h"

#include <stdio.h>
#include <time.h>

#include <map>

#include "capability.h"
#include "platform/terminal_width.h"
#include "report/stream_report.h"
#include "text/shown_text.h"
#include "text/text_table.h"

namespace aptx_host {
// An arrow is drawn only where the direction is known, from sender to receiver: received media
// reads "remote > local", sent media "local > remote". Otherwise a plain dash joins the two. A
// missing remote address falls back to the name made from the connection handle.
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

// A known zero prints as "0"; only a value that is absent becomes a dash.
template <typename T> std::string or_dash(const std::optional<T> &v) {
    return v ? std::to_string(*v) : "-";
}

std::string fixed(double v, int digits, const char *unit = "") {
    // snprintf cuts a longer number off at 47 characters and still ends the string, so an extreme
    // value cannot overrun the buffer.
    char text[48];
    snprintf(text, sizeof text, "%.*f%s", digits, v, unit);
    return text;
}

// The time of day on the capture's own clock, as the picture's axis shows it.
std::string time_of_day(uint64_t us) {
    // Whole seconds go to the calendar conversion and the remainder is printed as six digits:
    // 3723000450 gives "01:02:03.000450". The date is dropped, so a stream that runs past midnight
    // shows an end smaller than its start.
    const time_t seconds = time_t(us / 1000000);
    struct tm t;
#ifdef _WIN32
    // The two functions take their arguments in opposite order. Both convert without applying the
    // local time zone.
    gmtime_s(&t, &seconds);
#else
    gmtime_r(&seconds, &t);
#endif
    char text[32];
    snprintf(text, sizeof text, "%02d:%02d:%02d.%06u", t.tm_hour, t.tm_min, t.tm_sec,
             unsigned(us % 1000000));
    return text;
}

// "3 loss, 12 late": each kind of event with its count, in the order of the kinds.
std::string event_counts(const std::vector<StreamEvent> &events) {
    // Keyed by the enum's number, the map walks the kinds in their declared order, whatever the
    // order of the events. A kind that did not occur has no entry and is not mentioned.
    std::map<int, size_t> counts;
    for (const StreamEvent &e : events)
        ++counts[int(e.kind)];
    std::string out;
    for (const auto &[kind, n] : counts)
        out +=
            (out.empty() ? "" : ", ") + std::to_string(n) + " " + event_kind_name(EventKind(kind));
    return out.empty() ? "none" : out;
}

// The output's name replaces the result only when the stream was decoded and has an output; in
// every other case the result text itself is shown.
std::string result_text(const StreamReport &r) {
    // How it was found, where that was not by its signalling, then what became of it.
    return (r.found_by == "content" ? "found by content (no signalling seen); " : "") +
           (r.result == kDecoded && r.output ? "-> " + *r.output : r.result);
}

std::string offered_by(const OfferedReport &c) {
    // An absent value means the direction is unknown, and anything present other than "remote"
    // reads as the local device.
    return !c.by               ? "a device (direction not captured)"
           : *c.by == "remote" ? "the remote device"
                               : "the local device";
}

TextTable stream_table(const InputReport &report) {
    // At least as wide as the columns always were, wider where a value needs it.
    const std::vector<TableColumn> columns = {
        {"#", false, 3},        {"direction"},       {"devices", false, 39},
        {"codec", false, 8},    {"rate", true, 6},   {"rate-from", false, 10},
        {"packets", true, 8},   {"audio", true, 9},  {"lost", true, 8},
        {"lost-pkts", true},    {"resync", true, 7}, {"jitter", true, 9},
        {"capability / result"}};
    TextTable t(columns);
    for (const StreamReport &r : report.streams) {
        // The cells are matched to the columns by position, thirteen of each, so a column added
        // above needs its cell at the same place here.
        t.add({std::to_string(r.index), r.direction.value_or("-"),
               shown_line(r.devices.value_or("-")), r.codec, r.rate ? std::to_string(*r.rate) : "?",
               r.rate_from.value_or("-"), std::to_string(r.packets),
               seconds_column(r.audio_seconds), seconds_column(r.lost_seconds),
               or_dash(r.lost_packets), or_dash(r.resyncs),
               r.jitter_ms ? fixed(*r.jitter_ms, 2, " ms") : "-",
               shown_line((r.capability.empty() ? "-" : r.capability) + "  " + result_text(r))});
    }
    return t;
}

// Each stream's timing, as tshark -z rtp,streams lays out its figures.
TextTable timing_table(const InputReport &report) {
    const std::vector<TableColumn> columns = {{"#", false, 3},
                                              {"start"},
                                              {"end"},
                                              {"ssrc", true},
                                              {"pt", true},
                                              {"min-delta", true},
                                              {"mean-delta", true},
                                              {"max-delta", true},
                                              {"at-frame", true},
                                              {"min-jitter", true},
                                              {"mean-jitter", true},
                                              {"max-jitter", true},
                                              {"seq-err", true},
                                              {"dups", true},
                                              {"drift-ppm", true},
                                              {"events"}};
    TextTable t(columns);
    for (const StreamReport &r : report.streams) {
        // Streams without timing get no row, so rows here need not line up with the first table's;
        // the index in the first column ties them together.
        if (!r.timing) continue;
        const TimingReport &g = *r.timing;
        const PaceFigures &p = g.pace;
        // Deltas, jitter and drift need at least one interval between packets. With none, the
        // figures mean nothing and are shown as dashes instead of zeros.
        const bool paced = p.intervals > 0;
        auto ms = [paced](double v) { return paced ? fixed(v, 3) : std::string("-"); };
        // Starts as a dash and is overwritten only when there is an SSRC. "0x" and eight digits
        // with the terminator take 11 of the 16 bytes.
        char ssrc[16] = "-";
        if (g.ssrc) snprintf(ssrc, sizeof ssrc, "0x%08x", unsigned(*g.ssrc));
        t.add({std::to_string(r.index), time_of_day(g.start_us), time_of_day(g.end_us), ssrc,
               g.payload_type ? std::to_string(*g.payload_type) : "-", ms(p.min_delta_ms),
               ms(p.mean_delta_ms), ms(p.max_delta_ms),
               paced ? std::to_string(g.max_delta_frame) : "-", ms(p.min_jitter_ms),
               ms(p.mean_jitter_ms), ms(p.max_jitter_ms),
               g.ssrc ? std::to_string(p.sequence_errors) : "-", std::to_string(g.duplicates),
               paced ? fixed(p.clock_drift_ppm, 1) : "-", event_counts(r.events)});
    }
    return t;
}

// Where a stream's clock and pace disagreed, in the words of the JSON's events and the picture.
void print_clock_lines(const StreamReport &r, const char *prefix) {
    for (const StreamEvent &e : r.events) {
        if (is_clock_event(e.kind)) printf("%s%d: %s\n", prefix, r.index, e.detail.c_str());
    }
}

void print_wide(const InputReport &report, const TextTable &streams, const TextTable &timing) {
    fputs(streams.text().c_str(), stdout);
    for (const StreamReport &r : report.streams)
        print_clock_lines(r, "stream ");
    for (const OfferedReport &c : report.offered) {
        printf("offered by %s (handle 0x%03x, SEID %u): %s: %s\n", offered_by(c).c_str(), c.handle,
               c.seid, c.codec.c_str(), c.capability.c_str());
    }
    // Without this test, a report in which no stream has timing would still print the heading and
    // an empty table.
    bool any = false;
    for (const StreamReport &r : report.streams)
        any |= r.timing.has_value();
    if (!any) return;
    printf("packet timing (ms, as tshark -z rtp,streams), on the capture's clock:\n");
    fputs(timing.text().c_str(), stdout);
}

void field(const char *key, const std::string &value) { printf("  %s: %s\n", key, value.c_str()); }

// The figures under tshark's names, where it has them.
void timing_block(const StreamReport &r) {
    // r.timing must be set: it is dereferenced unchecked here, and print_blocks tests it before
    // calling.
    const TimingReport &g = *r.timing;
    const PaceFigures &p = g.pace;
    field("Start time", time_of_day(g.start_us));
    field("End time", time_of_day(g.end_us));
    // The payload type is read on the strength of the SSRC alone, so whoever fills a TimingReport
    // must set the two together.
    if (g.ssrc) {
        char ssrc[16];
        snprintf(ssrc, sizeof ssrc, "0x%08x", unsigned(*g.ssrc));
        field("SSRC", ssrc);
        field("Payload", std::to_string(*g.payload_type));
        field("Sequence errors", std::to_string(p.sequence_errors));
    }
    // Where the table shows dashes for a stream with no interval, the block leaves these lines
    // out.
    if (p.intervals > 0) {
        field("Min Delta", fixed(p.min_delta_ms, 3, " ms"));
        field("Mean Delta", fixed(p.mean_delta_ms, 3, " ms"));
        field("Max Delta",
              fixed(p.max_delta_ms, 3, " ms") + " at frame " + std::to_string(g.max_delta_frame));
        field("Min Jitter", fixed(p.min_jitter_ms, 3, " ms"));
        field("Mean Jitter", fixed(p.mean_jitter_ms, 3, " ms"));
        field("Max Jitter", fixed(p.max_jitter_ms, 3, " ms"));
        field("Clock drift", fixed(p.clock_drift_ppm, 1, " ppm"));
    }
    field("Duplicates", std::to_string(g.duplicates));
    field("Events", event_counts(r.events));
}

// One block of `key: value` lines per stream, as ffprobe and tshark -z print, for a terminal
// narrower than the table.
void print_blocks(const InputReport &report) {
    for (const StreamReport &r : report.streams) {
        printf("Stream %d\n", r.index);
        field("Direction", r.direction.value_or("-"));
        field("Devices", shown_line(r.devices.value_or("-")));
        field("Codec", r.codec);
        // The source of the rate follows in parentheses when it is known. An unknown rate prints
        // "?", as in the table.
        field("Rate", (r.rate ? std::to_string(*r.rate) : "?") +
                          (r.rate_from ? " (" + *r.rate_from + ")" : ""));
        field("Packets", std::to_string(r.packets));
        field("Audio", seconds_column(r.audio_seconds));
        field("Lost", seconds_column(r.lost_seconds));
        field("Lost packets", or_dash(r.lost_packets));
        field("Resync", or_dash(r.resyncs));
        field("Jitter", r.jitter_ms ? fixed(*r.jitter_ms, 2, " ms") : "-");
        if (r.timing) timing_block(r);
        field("Capability", r.capability.empty() ? "-" : r.capability);
        field("Result", shown_line(result_text(r)));
        for (const StreamEvent &e : r.events) {
            if (is_clock_event(e.kind)) field("Clock", e.detail);
        }
    }
    for (const OfferedReport &c : report.offered) {
        printf("Offered by %s\n", offered_by(c).c_str());
        char handle[16];
        snprintf(handle, sizeof handle, "0x%03x", c.handle);
        field("Handle", handle);
        field("SEID", std::to_string(c.seid));
        field("Codec", c.codec);
        field("Capability", c.capability);
    }
}

} // namespace

std::string seconds_column(const std::optional<double> &seconds) {
    if (!seconds) return "-";
    char text[32];
    snprintf(text, sizeof text, "%.2f s", *seconds);
    return text;
}

void print_capture_table(const InputReport &report) {
    const TextTable streams = stream_table(report), timing = timing_table(report);
    const std::optional<size_t> room = output_width(stdout);
    size_t widest = std::max(streams.width(), timing.width());
    // The 40 allows for the fixed text of the line that print_wide prints for an offer: its words
    // and punctuation take 34 characters, a three-digit handle 3 and a two-digit SEID 2, which
    // makes 39.
    for (const OfferedReport &c : report.offered)
        widest = std::max(widest, 40 + offered_by(c).size() + c.codec.size() + c.capability.size());
    // Blocks are used only when a width is known and is exceeded. Output with no known width gets
    // the tables, and so does a line that fits exactly, such as 80 characters in 80.
    if (room && widest > *room) return print_blocks(report);
    print_wide(report, streams, timing);
}

} // namespace aptx_host
