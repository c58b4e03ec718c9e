/*
 * Turns finished reports into JSON, either as one indented document for all captures or as one
 * line per event. reports_json goes down from input_json to stream_json to event_json, and
 * events_json_lines reuses event_json, so an event has the same fields in both outputs. Strings
 * taken from a report go through text() on their way in.
 */
#include "report/report_json.h"

#include <nlohmann/json.hpp>

#include "text/utf8_text.h"

#ifndef APTX_TOOL_VERSION
// Used when the build does not define a version.
#define APTX_TOOL_VERSION "unknown"
#endif

namespace aptx_host {
namespace {

// Ordered: the fields come out in the order that the README lists them.
using json = nlohmann::ordered_json;

// dump() throws on a string that is not valid UTF-8, and file names or device text can hold any
// bytes, so a string from a report must not be put into a json value directly.
json text(const std::string &bytes) { return utf8_text(bytes); }

template <typename T> json maybe(const std::optional<T> &v) { return v ? json(*v) : json(nullptr); }

// Overload resolution prefers this plain function to the template for an optional string, which is
// what sends such strings through text().
json maybe(const std::optional<std::string> &v) { return v ? text(*v) : json(nullptr); }

// 1500000 becomes 1.5. For present-day times a double still tells neighbouring microseconds apart.
double epoch_seconds(uint64_t us) { return double(us) / 1e6; }

json timing_json(const std::optional<TimingReport> &t) {
    if (!t) return nullptr;
    const PaceFigures &p = t->pace;
    // With no interval between packets the pace figures become null, so a reader cannot take them
    // for measured zeros.
    const bool paced = p.intervals > 0;
    auto ms = [paced](double v) { return paced ? json(v) : json(nullptr); };
    // The library makes an object of a braced list only if each element is a pair that begins with
    // a string; one element of another shape would turn the whole into an array.
    return {
        {"start_time", epoch_seconds(t->start_us)},
        {"end_time", epoch_seconds(t->end_us)},
        {"ssrc", maybe(t->ssrc)},
        {"payload_type", maybe(t->payload_type)},
        {"min_delta_ms", ms(p.min_delta_ms)},
        {"mean_delta_ms", ms(p.mean_delta_ms)},
        {"max_delta_ms", ms(p.max_delta_ms)},
        {"max_delta_frame", paced ? json(t->max_delta_frame) : json(nullptr)},
        {"min_jitter_ms", ms(p.min_jitter_ms)},
        {"mean_jitter_ms", ms(p.mean_jitter_ms)},
        {"max_jitter_ms", ms(p.max_jitter_ms)},
        {"sequence_errors", t->ssrc ? json(p.sequence_errors) : json(nullptr)},
        {"duplicates", t->duplicates},
        {"clock_drift_ppm", paced ? json(p.clock_drift_ppm) : json(nullptr)},
    };
}

json event_json(const StreamEvent &e, int stream) {
    json out = {
        {"event", event_kind_name(e.kind)},
        {"stream", stream},
        {"frame", e.frame},
        {"time_epoch", epoch_seconds(e.capture_us)},
        {"stream_seconds", e.stream_seconds},
        {"position", e.position},
    };
    // Optional fields are left out of an event when absent, unlike those of a stream, which stay
    // as null. A value of zero that is present is still written.
    if (e.lost_seconds) out["lost_ms"] = *e.lost_seconds * 1000;
    if (e.lost_packets) out["lost_packets"] = *e.lost_packets;
    if (e.known_by) out["known_by"] = *e.known_by;
    if (e.interval_ms) out["interval_ms"] = *e.interval_ms;
    if (e.clock_seconds) out["clock_seconds"] = *e.clock_seconds;
    if (e.samples) out["resync_samples"] = *e.samples;
    if (!e.detail.empty()) out["detail"] = text(e.detail);
    return out;
}

json stream_json(const StreamReport &r) {
    // Made an array explicitly, so that a stream without events gives [] and not null.
    json events = json::array();
    for (const StreamEvent &e : r.events)
        events.push_back(event_json(e, r.index));
    return {
        {"index", r.index},
        {"direction", maybe(r.direction)},
        {"devices", maybe(r.devices)},
        {"codec", text(r.codec)},
        {"rate", maybe(r.rate)},
        {"rate_from", maybe(r.rate_from)},
        {"found_by", text(r.found_by)},
        {"packets", r.packets},
        {"audio_seconds", maybe(r.audio_seconds)},
        {"lost_packets", maybe(r.lost_packets)},
        {"lost_seconds", maybe(r.lost_seconds)},
        {"resyncs", maybe(r.resyncs)},
        {"jitter_ms", maybe(r.jitter_ms)},
        {"capability", r.capability.empty() ? json(nullptr) : text(r.capability)},
        {"output", maybe(r.output)},
        {"result", text(r.result)},
        {"timing", timing_json(r.timing)},
        {"events", std::move(events)},
    };
}

json input_json(const InputReport &report) {
    json streams = json::array(), offered = json::array(), notes = json::array();
    for (const StreamReport &s : report.streams)
        streams.push_back(stream_json(s));
    for (const OfferedReport &c : report.offered) {
        offered.push_back({{"by", maybe(c.by)},
                           {"handle", c.handle},
                           {"seid", c.seid},
                           {"codec", text(c.codec)},
                           {"capability", text(c.capability)}});
    }
    for (const NoteReport &n : report.notes) {
        notes.push_back({{"text", text(n.text)},
                         {"count", maybe(n.count)},
                         {"first_record", maybe(n.first_record)},
                         {"offset", maybe(n.offset)}});
    }
    // Fields are added one by one to keep their order, with error and skipped present only when
    // they are set. In either of those cases format is null.
    json out = {{"file", text(report.file)}};
    out["member"] = maybe(report.member);
    out["format"] = report.error || report.skipped ? json(nullptr) : text(report.format);
    out["records"] = maybe(report.records);
    out["streams"] = std::move(streams);
    out["offered"] = std::move(offered);
    out["notes"] = std::move(notes);
    if (report.error) out["error"] = text(*report.error);
    if (report.skipped) out["skipped"] = text(*report.skipped);
    return out;
}

} // namespace

std::string reports_json(const std::vector<InputReport> &reports) {
    json captures = json::array();
    for (const InputReport &r : reports)
        captures.push_back(input_json(r));
    const json out = {{"schema_version", kJsonSchemaVersion},
                      {"program", "aptx-decode"},
                      {"version", APTX_TOOL_VERSION},
                      {"captures", std::move(captures)}};
    return out.dump(2) + "\n";
}

std::string events_json_lines(const InputReport &report) {
    std::string lines;
    for (const StreamReport &s : report.streams) {
        for (const StreamEvent &e : s.events) {
            // The file and member come first, so each line can be understood alone; update() then
            // appends the event's fields after them.
            json line = {{"file", text(report.file)}, {"member", maybe(report.member)}};
            line.update(event_json(e, s.index));
            // dump() without an indent writes no line breaks and escapes those inside strings,
            // which keeps each event on one line.
            lines += line.dump() + "\n";
        }
    }
    return lines;
}

} // namespace aptx_host
