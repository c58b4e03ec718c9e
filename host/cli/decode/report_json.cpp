/*
 * Builds one JSON tree per input report and prints it with an indent of two. input_json gathers
 * the stream, offered and note objects into arrays and sets them in an ordered object, so the
 * order of the assignments is the order of the output. Values that are not known become null,
 * while member, error and skipped are left out when unset.
 */
#include "report_json.h"

#include <nlohmann/json.hpp>

#include "utf8_text.h"

namespace aptx_host {
namespace {

// Ordered: the fields come out in the order that the README lists them.
using json = nlohmann::ordered_json;

// The library's dump() throws on invalid UTF-8 by default, so report text is converted before it
// enters the tree.
json text(const std::string &bytes) { return utf8_text(bytes); }

template <typename T> json maybe(const std::optional<T> &v) { return v ? json(*v) : json(nullptr); }

// Overload resolution prefers this non-template form for an optional string; through the template,
// its bytes would skip text().
json maybe(const std::optional<std::string> &v) { return v ? text(*v) : json(nullptr); }

json stream_json(const StreamReport &r) {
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
    // Both pairs of braces matter: a list of name and value pairs becomes an object, while a
    // single pair alone would become a two-element array.
    json out = {{"file", text(report.file)}};
    if (report.member) out["member"] = text(*report.member);
    // The condition is the whole of error || skipped, as || binds tighter than the conditional
    // operator.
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

std::string report_json(const InputReport &report) { return input_json(report).dump(2) + "\n"; }

std::string reports_json(const std::vector<InputReport> &reports) {
    json out = json::array();
    for (const InputReport &r : reports)
        out.push_back(input_json(r));
    return out.dump(2) + "\n";
}

} // namespace aptx_host
