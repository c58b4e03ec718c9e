/*
 * Reads a capture through an analyzer without decoding it, collecting the arrival time, frame
 * count and RTP fields of each media packet. Once the records end, measure_capture_timing turns
 * these into per-stream results held in parallel vectors, where one index means the same stream
 * throughout. clock_notes and add_timing look results up by that index, and describe_time puts a
 * stream's figures into words.
 */
#include "capture_timing.h"

#include <stdio.h>

#include "capture_analyzer.h"
#include "messages.h"
#include "variant.h"

namespace aptx_host {
namespace {

struct Gathered {
    std::vector<std::vector<TimedPacket>> packets; // by stream number less one
    const CaptureAnalyzer *analyzer = nullptr;
};

void on_media(void *user, CaptureStream &s, const uint8_t *, size_t size, uint64_t ts) {
    auto &g = *static_cast<Gathered *>(user);
    // Grows to the highest stream number that has carried media, so streams without any may have
    // an empty entry or none at all.
    if (g.packets.size() < size_t(s.number)) g.packets.resize(size_t(s.number));
    TimedPacket p;
    p.capture_us = ts;
    // Four frames to a codeword group in both variants; a partial group decodes to nothing.
    p.frames = uint32_t(size / aptx::group_bytes(aptx::variant_of(s.hd)) * 4);
    p.rtp = s.has_rtp;
    p.seq = s.last_seq;
    p.rtp_timestamp = s.last_rtp_timestamp;
    p.new_segment = s.segment_start;
    const HciRecord *record = g.analyzer->current_record();
    // Record number 0 stands for no current record.
    p.record = record != nullptr ? record->number : 0;
    g.packets[size_t(s.number) - 1].push_back(p);
}

} // namespace

CaptureTiming measure_capture_timing(HciRecordSource &records, const Options &o) {
    Gathered g;
    CaptureAnalyzer analyzer(on_media, nullptr, &g);
    // Must be set before the first feed, because on_media follows this pointer for each packet. It
    // cannot be set earlier, as the analyzer itself takes the address of g.
    g.analyzer = &analyzer;
    HciRecord record;
    Failure ignored; // the decode's own pass reports it
    // A read error ends the loop just as the end of the capture does, so the records before it are
    // still measured.
    while (records.next(record, ignored))
        analyzer.feed(record);
    analyzer.finish();
    const std::vector<CaptureStream> &streams = analyzer.streams();
    CaptureTiming out;
    out.streams.resize(streams.size());
    out.frames.resize(streams.size());
    out.payloads.resize(streams.size());
    out.rates.resize(streams.size());
    out.clock_records.resize(streams.size());
    for (size_t i = 0; i < streams.size(); ++i) {
        // The analyzer may list more streams than g.packets has entries, hence the bounds check
        // before the look-up.
        const bool timed = i < g.packets.size() && !g.packets[i].empty();
        if (timed) {
            // The rate the signalling or the command line gives, for the gaps; else the timing's.
            out.streams[i] = measure_stream_timing(
                g.packets[i], stream_rate(streams[i], o, nullptr).rate, o.max_gap);
            // An event's `at` is an index into this stream's packets. Saving the record number
            // here keeps clock_records in step with the clock events, which clock_notes relies on
            // when it reads both with one index.
            for (const ClockEvent &c : out.streams[i].clock)
                out.clock_records[i].push_back(g.packets[i][c.at].record);
            out.payloads[i] = g.packets[i].size();
            for (const TimedPacket &p : g.packets[i])
                out.frames[i] += p.frames;
        }
        out.rates[i] = stream_rate(streams[i], o, timed ? &out.streams[i] : nullptr);
    }
    return out;
}

std::vector<ClockNote> clock_notes(const CaptureTiming &timing, size_t index) {
    static const char *const kKinds[] = {"clock_step", "clock_step_back", "stray_timestamp",
                                         "spliced_gap"}; // by ClockEvent::Kind
    std::vector<ClockNote> notes;
    if (index >= timing.streams.size()) return notes;
    const std::vector<ClockEvent> &clock = timing.streams[index].clock;
    for (size_t i = 0; i < clock.size(); ++i) {
        const uint64_t record = timing.clock_records[index][i];
        notes.push_back({kKinds[clock[i].kind], record, clock[i].seconds,
                         describe_clock_event(clock[i], record)});
    }
    return notes;
}

void add_timing(StreamResult &r, const CaptureTiming &timing, size_t index) {
    if (index >= timing.streams.size()) return;
    const StreamTiming &t = timing.streams[index];
    r.lost_seconds = t.lost_seconds;
    r.lost_packets = t.lost_packets;
    r.jitter_ms = t.jitter_ms;
    r.clock = clock_notes(timing, index);
    // Decoded output gives the exact length: samples count both channels, so 192000 samples at
    // 48000 Hz are 192000 / 2 / 48000 = 2 s. Without it, the length is estimated from the frames
    // received and the timing's rate; if that is 0 too, audio_seconds is left as it was.
    if (r.started && r.rate > 0 && r.status == APTX_STATUS_ACCEPTED)
        r.audio_seconds = double(r.stats.samples) / 2 / r.rate;
    else if (t.rate > 0)
        r.audio_seconds = double(timing.frames[index]) / t.rate;
}

std::string describe_time(const StreamResult &r) {
    char text[160];
    int n = snprintf(text, sizeof text, "%.2f s of audio, ", r.audio_seconds);
    // Either figure is enough to report a loss, so one missing packet with no measurable time
    // reads "0.00 s lost (1 packet)".
    if (r.lost_seconds > 0 || r.lost_packets.value_or(0) > 0) {
        // n is the end of the text so far; each piece overwrites the previous terminator and gets
        // only the space that remains.
        n += snprintf(text + n, sizeof text - size_t(n), "%.2f s lost", r.lost_seconds);
        if (r.lost_packets)
            n += snprintf(text + n, sizeof text - size_t(n), " (%s)",
                          count_of(*r.lost_packets, "packet", "packets").c_str());
    } else {
        n += snprintf(text + n, sizeof text - size_t(n), "nothing lost");
    }
    n += snprintf(text + n, sizeof text - size_t(n), ", jitter %.2f ms", r.jitter_ms);
    if (r.silence_seconds > 0)
        snprintf(text + n, sizeof text - size_t(n), "; %.2f s of silence in the gaps",
                 r.silence_seconds);
    return text;
}

} // namespace aptx_host
