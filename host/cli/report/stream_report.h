// What aptx-decode reports of an input: one record per stream, worked out once, that both the
// table and the JSON print, so that the two can never disagree.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "capture/capture_analyzer.h"
#include "capture/stream_events.h"
#include "capture/stream_timing.h"
#include "decode/decode_session.h"
#include "decode/stream_decoder.h"
#include "decode/stream_rate.h"
#include "report/capture_table.h"
#include "report/timing_report.h"
#include "stream_format.h"

namespace aptx_host {

// One stream. An unset field is one that this input cannot tell (JSON null, "-" or "?" in the
// table). It is the stream's one outcome; what it is filled from stays each layer's own, since
// capture/ and decode/ sit below report/: the CaptureStream (its StreamStats, the capture's
// working counts), the timer's StreamTiming, and the decode unit's DecodeResult (which holds the
// SessionStats of its plug-in sessions, summed over restarts).
struct StreamReport {
    int index = 0;
    std::optional<std::string> direction; // "received" or "sent"
    std::optional<std::string> devices;   // "60:BE:B5:68:25:F5 > 00:18:6B:64:BC:A5"
    std::string codec;                    // "aptX", "aptX HD", "SBC", ...
    std::optional<int32_t> rate;          // Hz
    std::optional<std::string> rate_from; // "capability", "timing" or "option"
    std::string found_by;                 // "signalling" or "content"
    uint64_t packets = 0;                 // media packets, or a raw file's payloads
    std::optional<double> audio_seconds;  // written, once decoded
    std::optional<uint64_t> lost_packets; // where a sequence counts them
    std::optional<double> lost_seconds;   // a capture's: by its clock, also with --list
    std::optional<uint64_t> resyncs;   // payloads in which samples were lost to resynchronisation
    std::optional<double> jitter_ms;   // RFC 3550, of a capture's aptX packets
    std::string capability;            // hex bytes, "07 09 00 ff 4f 00 00 00 01 00 f2"; "" for none
    std::optional<std::string> output; // the file written
    std::string result;                // kDecoded, or why not ("not aptX: skipped", ...)
    std::optional<TimingReport> timing; // where its packets were timed
    std::vector<StreamEvent> events;    // in capture order
};

inline constexpr const char *kDecoded = "decoded";

// A capability that a device offered.
struct OfferedReport {
    std::optional<std::string> by; // "remote" or "local"
    uint16_t handle = 0;
    uint8_t seid = 0;
    std::string codec, capability;
};

// Something in the input that could not be used, as it is said on standard error.
struct NoteReport {
    std::string text;
    std::optional<uint64_t> count, first_record, offset;
};

// One capture, or one raw file.
struct InputReport {
    std::string file;                  // as given
    std::optional<std::string> member; // inside an archive or a compressed file
    std::string format;                // "btsnoop datalink 1002", "raw aptX HD"
    std::optional<uint64_t> records;
    std::vector<StreamReport> streams;
    std::vector<OfferedReport> offered;
    std::vector<NoteReport> notes;
    // A member of an archive that could not be read at all: why (then nothing else is known).
    std::optional<std::string> error;
    // One that was not read, though nothing was wrong with it (packed deeper than is read).
    std::optional<std::string> skipped;
};

// A capture stream's report is filled where each fact is known. Its decode's first, from where
// it started (see take_decode and the runner). Then the capture's, once it is read: who sent the
// stream to whom, its codec, configuration and packets, how it was found, and its rate where its
// decode did not name one: the one its configuration names or, for a stream found by content,
// `rate` (the one its timing gave it, or --rate); `rate.from`, how a rate was found.
void take_capture(StreamReport &report, const CaptureStream &stream, const StreamRate &rate);

// Its timing's, from its packets against the capture's clock: the losses its RTP sequence
// counts, and where its packets could be `timed`, the time lost and the jitter.
void take_timing(StreamReport &report, const StreamTiming &timing, bool timed);

// Its decode's, once the plug-in opened the stream (also a raw file's): the rate it opened at,
// the audio and resynchronisations, and the output where it was kept.
void take_decode(StreamReport &report, const DecodeResult &decoded);

// What became of it: kDecoded, or why not. The capture's own reasons come first; then, where
// its decode `started`, what the decode said (the record's result, kDecoded where it decoded).
// The output is the file written only where the stream decoded.
void take_result(StreamReport &report, const CaptureStream &stream, Skipped skipped,
                 int only_stream, bool started);

// "4.99 s of audio, 0.02 s lost (1 packet), jitter 0.31 ms; 0.02 s of silence in the gaps":
// one decoded stream's report for the summary, with the silence its output holds for the gaps.
std::string describe_time(const StreamReport &report, double silence_seconds);

std::vector<OfferedReport> offered_reports(const CaptureAnalyzer &analyzer);

// A raw file's one stream: the variant, the capability handed to the plug-in (from --config, or
// made from --hd and --rate), and how its decode ended.
StreamReport raw_stream_report(const StreamFormat &format, const std::vector<uint8_t> &capability,
                               const DecodeResult &decoded);

} // namespace aptx_host
